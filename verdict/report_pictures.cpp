#include "report_pictures.h"

#include <filesystem>

#include "png_file.h"

namespace {

bool write(const std::string &dir, const std::string &name, const Image &img, std::string *to,
           std::string *error) {
  if (!write_png(dir + "/" + name, img, error)) return false;
  *to = name;
  return true;
}

}  // namespace

bool write_report_pictures(const std::string &dir, Verdict *v, std::string *error) {
  std::error_code ec;
  const std::string between = "sysbuf_test-vs-membuf_test.png";
  for (const char *name : {"report.html", "sheet.png", between.c_str()})
    std::filesystem::remove(dir + "/" + name, ec);
  for (ProgramVerdict &p : v->programs)
    for (const char *kind : {"-page.png", "-expected.png", "-diff.png"})
      std::filesystem::remove(dir + "/" + program_name(p.program) + kind, ec);

  if (v->have_sheet && !write(dir, "sheet.png", v->sheet_pixels, &v->sheet_png, error)) return false;
  for (ProgramVerdict &p : v->programs) {
    const std::string name = program_name(p.program);
    if (p.run.page_seen && !write(dir, name + "-page.png", p.run.page, &p.page_png, error))
      return false;
    if (p.have_expected && !write(dir, name + "-expected.png", p.expected, &p.expected_png, error))
      return false;
    if (p.run.page_seen && p.have_expected &&
        !write(dir, name + "-diff.png", difference_image(p.run.page, p.expected), &p.diff_png, error))
      return false;
  }
  if (v->compared && v->between.size_matches) {
    const Image &sys = v->programs[0].run.page, &mem = v->programs[1].run.page;
    if (!write(dir, between, difference_image(sys, mem), &v->between_png, error)) return false;
  }
  return true;
}
