// verdict: runs both test programs, captures their pages and judges every
// cell against the page computed from the sheet, with nobody at the screen.
//
//   verdict [--sheet BMP] [--out DIR] [--display current|NAME] [--timeout S]
//           [--depth BITS] [--converter x11|windows] [--client-window]
//           [--sysbuf-command 'CMD ARG...'] [--sysbuf-title TITLE]
//           [--membuf-command 'CMD ARG...'] [--membuf-title TITLE]
//           [--programs DIR] [--launcher PATH] [--env NAME=VALUE]... [--driver ID]
//           [--library-description TEXT] [--library-file PATH] [--results FILE]
//   verdict --frames
//
// (verdict --help says what each option does.)  Each page is compared
// exactly, as the pixel values the window's visual must hold for the
// expected page (lib/page/display_model.h).  Into DIR (default
// ./page-report) go, per program, the page as captured (NAME-page.png), the
// expected page (NAME-expected.png) and the difference (NAME-diff.png); the
// sheet (sheet.png); where the two pages differ
// (sysbuf_test-vs-membuf_test.png); and report.html, which shows them all
// with the table of cells.  The table is printed too; with --results FILE
// the same verdict goes into FILE as JSON (doc/verdict.md), written last,
// so that it is there only when the report is.
//
// Exit status: 0 when every cell of both pages is right, 1 when any differs,
// 2 when a program could not be run, its page never appeared or it did not
// end normally, or the report could not be written.

#include <cstdio>
#include <filesystem>
#include <string>

#include "report_html.h"
#include "report_json.h"
#include "report_pictures.h"
#include "report_text.h"
#include "options.h"
#include "run.h"

namespace {

// driver.txt: per program the driver the library set, as the probe said.
bool write_driver_file(const std::string &path, const Verdict &v, std::string *error) {
  std::FILE *f = std::fopen(path.c_str(), "w");
  bool ok = f != nullptr;
  for (const ProgramVerdict &p : v.programs)
    ok = ok && std::fprintf(f, "%s: %s\n", program_name(p.program),
                            p.driver.empty() ? "no driver recorded" : p.driver.c_str()) > 0;
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) *error = path + ": cannot write";
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  VerdictOptions o;
  std::string error;
  if (!parse_verdict_options(argc, argv, VERDICT_DEFAULT_SHEET, &o, &error)) {
    std::fprintf(stderr, "verdict: %s\n%s", error.c_str(), verdict_usage(argv[0]).c_str());
    return 2;
  }
  if (o.help) {
    std::fputs(verdict_usage(argv[0]).c_str(), stdout);
    return 0;
  }
  if (o.frames) {
    std::fputs(frames_list().c_str(), stdout);
    return 0;
  }
  std::error_code ec;
  std::filesystem::create_directories(o.out, ec);
  if (!std::filesystem::is_directory(o.out)) {
    std::fprintf(stderr, "verdict: cannot make the folder %s: %s\n", o.out.c_str(),
                 ec.message().c_str());
    return 2;
  }

  Verdict v = run_verdict(o, VERDICT_PROGRAM_DIR);
  print_text_report(stdout, v);
  const std::string report = o.out + "/" + kReportFile;
  if (!write_report_pictures(o.out, v, &error) || !write_html_report(report, v, &error)) {
    std::fprintf(stderr, "verdict: %s\n", error.c_str());
    return 2;
  }
  if (!o.driver.empty() && !write_driver_file(o.out + "/driver.txt", v, &error)) {
    std::fprintf(stderr, "verdict: %s\n", error.c_str());
    return 2;
  }
  // Last, so that a results file is there only when everything else is.
  if (!o.results.empty() && !write_json_report(o.results, v, &error)) {
    std::fprintf(stderr, "verdict: %s\n", error.c_str());
    return 2;
  }
  std::printf("report: %s\n", report.c_str());
  std::fflush(stdout);
  return v.exit_status();
}
