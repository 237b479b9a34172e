/*
 * Picks the images a verdict holds and saves them as PNG files under names built from the program
 * and the kind of picture. The pickers return null for a picture that was not made, and
 * write_report_pictures skips those. Clearing and writing take their names from the same
 * functions, so a picture missing this time leaves no older one in its place.
 */
#include "report_pictures.h"

#include <filesystem>

#include "png_file.h"

const char *const kSheetFile = "sheet.png";
const char *const kReportFile = "report.html";

std::string picture_file(Program p, PictureKind kind) {
  const char *suffix = kind == PictureKind::page       ? "-page.png"
                       : kind == PictureKind::expected ? "-expected.png"
                                                       : "-diff.png";
  return program_name(p) + std::string(suffix);
}

std::string between_file() {
  return std::string(program_name(kPrograms[0])) + "-vs-" + program_name(kPrograms[1]) + ".png";
}

// The pointer leads into `p` itself, so it must not be used after the verdict is gone.
const Image *picture(const ProgramVerdict &p, PictureKind kind) {
  switch (kind) {
    // As the display shows them; the 32-bit expected page when there is no
    // visual to show it on.
    case PictureKind::page: return p.run.page_seen && p.model ? &p.page_shown : nullptr;
    case PictureKind::expected:
      return !p.have_expected ? nullptr : p.model ? &p.expected_shown : &p.expected;
    case PictureKind::diff: return p.judged ? &p.diff : nullptr;
  }
  return nullptr;
}

const Image *sheet_picture(const Verdict &v) { return v.decoded ? &v.decoded->pixels : nullptr; }

const Image *between_picture(const Verdict &v) {
  return v.compared && v.between.size_matches ? &v.between_diff : nullptr;
}

std::vector<std::string> report_file_names() {
  std::vector<std::string> names = {kReportFile, kSheetFile, between_file()};
  for (Program p : kPrograms)
    for (PictureKind kind : kPictureKinds) names.push_back(picture_file(p, kind));
  return names;
}

void write_report_pictures(const std::string &dir, const Verdict &v, OutputFiles *files) {
  std::error_code ec;
  // report.html goes too, though it is not written here. A file that was not there is no error,
  // and `ec` keeps remove from throwing.
  for (const std::string &name : report_file_names()) std::filesystem::remove(dir + "/" + name, ec);

  auto write = [&](const std::string &name, const Image *img) {
    if (img) files->write(dir + "/" + name, png_bytes(*img));
  };
  write(kSheetFile, sheet_picture(v));
  for (const ProgramVerdict &p : v.programs)
    for (PictureKind kind : kPictureKinds) write(picture_file(p.program, kind), picture(p, kind));
  write(between_file(), between_picture(v));
}
