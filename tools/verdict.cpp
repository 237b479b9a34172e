// verdict: runs both test programs, captures their pages and judges every
// cell against the page computed from the sheet, with nobody at the screen.
//
//   verdict [--sheet BMP] [--out DIR] [--display current]
//
// Each program runs in a fresh temporary folder holding a copy of the sheet
// (default: the project's data/sheet.bmp), on a private virtual X server that
// the tool starts and stops itself, or with --display current on $DISPLAY.
// The tool waits for the page, captures the window, presses a key and
// records how the program ended.
//
// Into DIR (default ./page-report) go, per program, the page as captured
// (NAME-page.png), the expected page (NAME-expected.png) and the difference
// (NAME-diff.png: wrong pixels in red over the dimmed expected page).
//
// Exit status: 0 when every cell of both pages is right, 1 when any differs,
// 2 when a program could not be run or its page never appeared.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "expected_page.h"
#include "page_compare.h"
#include "page_layout.h"
#include "page_run.h"
#include "png_file.h"
#include "xvfb.h"

namespace {

struct Options {
  std::string sheet = VERDICT_DEFAULT_SHEET;
  std::string out = "page-report";
  bool current_display = false;
};

int usage(const char *argv0) {
  std::fprintf(stderr, "usage: %s [--sheet BMP] [--out DIR] [--display current]\n", argv0);
  return 2;
}

std::string make_temp_dir() {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/verdict.XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : "";
}

bool copy_file(const std::string &from, const std::string &to) {
  std::string data = read_file(from);
  std::FILE *f = std::fopen(to.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

void remove_tree(const std::string &dir) {
  std::string cmd = "rm -rf '" + dir + "'";
  if (dir.find('\'') == std::string::npos) (void)!std::system(cmd.c_str());
}

struct ProgramVerdict {
  Program program = Program::sysbuf;
  PageRunResult run;
  Image expected;
  Comparison cmp;
  bool judged = false;
};

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--sheet" && i + 1 < argc)
      o.sheet = argv[++i];
    else if (a == "--out" && i + 1 < argc)
      o.out = argv[++i];
    else if (a == "--display" && i + 1 < argc && std::strcmp(argv[i + 1], "current") == 0)
      o.current_display = (++i, true);
    else
      return usage(argv[0]);
  }
  mkdir(o.out.c_str(), 0755);

  std::unique_ptr<Xvfb> xvfb;
  std::string display;
  if (o.current_display) {
    const char *d = std::getenv("DISPLAY");
    if (!d || !*d) {
      std::fprintf(stderr, "verdict: --display current, but DISPLAY is not set\n");
      return 2;
    }
    display = d;
  } else {
    xvfb = std::make_unique<Xvfb>();
    if (xvfb->display().empty()) {
      std::fprintf(stderr, "verdict: %s\n", xvfb->error().c_str());
      return 2;
    }
    display = xvfb->display();
  }

  int status = 0;
  ProgramVerdict verdicts[2];
  verdicts[0].program = Program::sysbuf;
  verdicts[1].program = Program::membuf;
  for (ProgramVerdict &v : verdicts) {
    const std::string name = program_name(v.program);
    std::string error;
    if (!expected_page(o.sheet, v.program, &v.expected, &error)) {
      std::fprintf(stderr, "verdict: %s\n", error.c_str());
      return 2;
    }
    std::string dir = make_temp_dir();
    if (dir.empty() || !copy_file(o.sheet, dir + "/sheet.bmp")) {
      std::fprintf(stderr, "verdict: cannot copy %s into a temporary folder\n", o.sheet.c_str());
      return 2;
    }
    PageRunOptions ro;
    ro.argv = {std::string(VERDICT_PROGRAM_DIR) + "/" + name};
    ro.workdir = dir;
    ro.display = display;
    ro.window_title = name;
    ro.expected = &v.expected;
    v.run = run_page(ro);
    remove_tree(dir);

    std::printf("%s: ", name.c_str());
    if (!v.run.page_seen) {
      std::printf("no page: %s", v.run.problem.c_str());
      if (v.run.ended) std::printf(" (%s)", v.run.status.describe().c_str());
      std::printf("\n");
      if (!v.run.stderr_text.empty()) std::printf("  stderr: %s", v.run.stderr_text.c_str());
      status = 2;
      continue;
    }
    std::printf("page after %.0f ms, %s\n", v.run.ms_to_page,
                v.run.ended ? v.run.status.describe().c_str() : v.run.problem.c_str());
    v.cmp = compare_pages(v.run.page, v.expected);
    v.judged = true;
    write_png(o.out + "/" + name + "-page.png", v.run.page);
    write_png(o.out + "/" + name + "-expected.png", v.expected);
    write_png(o.out + "/" + name + "-diff.png", difference_image(v.run.page, v.expected));
    for (const RegionResult &r : v.cmp.regions) {
      if (!r.wrong) {
        std::printf("  %-22s ok\n", r.region.c_str());
      } else {
        std::printf("  %-22s differs: %d pixels, first at (%d, %d): expected %s, got %s\n",
                    r.region.c_str(), r.wrong, r.first_x, r.first_y, hex_colour(r.expected).c_str(),
                    hex_colour(r.actual).c_str());
      }
    }
    if (!v.cmp.same() && status == 0) status = 1;
    if (!v.run.ended || !v.run.status.exited || v.run.status.code != 0) status = 2;
  }
  if (verdicts[0].judged && verdicts[1].judged) {
    // The two pages against each other: alike but for caption 1.
    Comparison both = compare_pages(verdicts[0].run.page, verdicts[1].run.page);
    int apart = 0;
    for (const RegionResult &r : both.regions)
      if (r.region != "caption 1" && r.wrong) {
        std::printf("sysbuf_test vs membuf_test: %s differs: %d pixels\n", r.region.c_str(), r.wrong);
        ++apart;
      }
    if (!apart) std::printf("sysbuf_test vs membuf_test: alike but for caption 1\n");
  }
  std::printf("pictures in %s\n", o.out.c_str());
  return status;
}
