// verdict: runs both test programs, captures their pages and judges every
// cell against the page computed from the sheet, with nobody at the screen.
//
//   verdict [--sheet BMP] [--out DIR] [--display current|NAME] [--timeout S]
//           [--depth BITS] [--converter x11|windows] [--client-window | --client-area]
//           [--keys-by-person]
//           [--sysbuf-command 'CMD ARG...'] [--sysbuf-title TITLE]
//           [--membuf-command 'CMD ARG...'] [--membuf-title TITLE]
//           [--programs DIR] [--launcher PATH] [--env NAME=VALUE]... [--driver ID]
//           [--library-description TEXT] [--library-file PATH] [--results FILE]
//           [--junit FILE]
//   verdict --frames
//
// (verdict --help says what each option does.)  Each page is compared
// exactly, as the pixel values the window's visual must hold for the
// expected page (lib/page/display_model.h).  Into DIR (default
// ./page-report) go, per program, the page as captured (NAME-page.png), the
// expected page (NAME-expected.png) and the difference (NAME-diff.png); the
// sheet (sheet.png); where the two pages differ
// (sysbuf_test-vs-membuf_test.png); and report.html, which shows them all
// with the table of cells.  The table is printed too, each program's lines
// as soon as it is judged (and on stderr, as each program starts, that its
// page is waited for, and about every 10 s that it still is); with --results FILE
// the same verdict goes into FILE as JSON (doc/verdict.md), written last,
// so that it is there only when the report is; with --junit FILE, as JUnit
// XML for a CI system.  Every one of them says when and where it ran, from
// which commit of the project and how long it took.
//
// Exit status: 0 when every cell of both pages is right, 1 when any differs,
// 2 when a program could not be run, its page never appeared or it did not
// end normally, or a file of the report (or the text on stdout) could not
// be written.  SIGINT, SIGTERM and SIGHUP end every process the tool
// started and remove its temporary folders; it then exits with 128 + the
// signal.

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <string>

#include "build_tree.h"
#include "output_files.h"
#include "process.h"
#include "report_html.h"
#include "report_json.h"
#include "report_junit.h"
#include "report_pictures.h"
#include "report_text.h"
#include "options.h"
#include "run.h"

namespace {

// driver.txt: per program the driver the library set, as the probe said.
const char *const kDriverFile = "driver.txt";
std::string driver_file(const Verdict &v) {
  std::string text;
  for (const ProgramVerdict &p : v.programs)
    text += std::string(program_name(p.program)) + ": " +
            (p.driver.empty() ? "no driver recorded" : p.driver) + "\n";
  return text;
}

int verdict_main(int argc, char **argv) {
  VerdictOptions o;
  std::string error;
  if (!parse_verdict_options(argc, argv, project_file("data/sheet.bmp"), &o, &error)) {
    std::fprintf(stderr, "verdict: %s\n%s", error.c_str(), verdict_usage_pointer(argv[0]).c_str());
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
  // Nothing of anyone else's is replaced: as results and JUnit only earlier
  // files of those, in the report's folder only files of the report's names.
  if (!o.results.empty() && !may_replace(o.results, is_results_file, &error)) {
    std::fprintf(stderr, "verdict: --results: %s\n", error.c_str());
    return 2;
  }
  if (!o.junit.empty() && !may_replace(o.junit, is_junit_file, &error)) {
    std::fprintf(stderr, "verdict: --junit: %s\n", error.c_str());
    return 2;
  }
  // A folder that cannot hold the report is refused before anything is run.
  size_t longest = 0;
  for (const std::string &name : report_file_names()) longest = std::max(longest, name.size());
  if (!prepare_output_folder(o.out, longest, &error)) {
    std::fprintf(stderr, "verdict: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> written = report_file_names();
  if (!o.driver.empty()) written.push_back(kDriverFile);
  for (const std::string &name : written)
    if (!may_replace(o.out + "/" + name, nullptr, &error)) {
      std::fprintf(stderr, "verdict: --out: %s\n", error.c_str());
      return 2;
    }
  // A results file of an earlier run must not pass for this one's, whatever
  // becomes of this one.
  for (const auto &[option, path] : {std::pair{"--results", o.results}, std::pair{"--junit", o.junit}}) {
    std::error_code ec;
    if (!path.empty() && !std::filesystem::remove(path, ec) && ec) {
      std::fprintf(stderr, "verdict: %s %s: %s\n", option, shown_path(path).c_str(), ec.message().c_str());
      return 2;
    }
  }

  // Each program's lines as soon as it is judged, after the lines of the
  // display; on stderr what is waited for, and that it still is.
  bool head_printed = false;
  auto head = [&head_printed](const Verdict &v) {
    if (!head_printed) print_text_head(stdout, v);
    head_printed = true;
  };
  VerdictProgress progress;
  progress.waiting = [&head](const Verdict &v, const char *program) {
    head(v);
    std::fflush(stdout);
    std::fprintf(stderr, "verdict: %s: started, waiting for its page\n", program);
  };
  progress.still_waiting = [](const char *program, const std::string &what, int seconds) {
    std::fprintf(stderr, "verdict: %s: still waiting for %s (%d s)\n", program, what.c_str(), seconds);
  };
  // A program ended by a signal that ends the verdict was not judged,
  // whatever its end looked like: nothing more is said of it, or of the
  // program after it (the clean-up says how the run ended).
  progress.judged = [&head](const Verdict &v, const ProgramVerdict &p) {
    if (ending_on_signal()) return;
    head(v);
    print_text_program(stdout, p);
    std::fflush(stdout);
  };
  // What the run says of itself, its commit asked of git while the
  // programs run.
  std::future<RunInfo> run = std::async(std::launch::async, run_info_now);
  const auto start = std::chrono::steady_clock::now();
  // The programs as built are at the build's top (src/CMakeLists.txt).
  std::unique_ptr<Xvfb> server;  // ending while the report is written
  Verdict v = run_verdict(o, build_file(""), progress, &server);
  // A signal ended the run: nothing was judged to its end, and the clean-up
  // says so and sets the exit status (128 + the signal), which the end of
  // main waits for.  No report, no verdict line.
  if (ending_on_signal()) return 2;
  v.run = run.get();
  v.run.seconds = seconds_since(start);
  // The files first: the verdict printed is the one they hold, and says so
  // when one could not be written.
  OutputFiles files;
  write_report_pictures(o.out, v, &files);
  v.unwritten = files.failures();
  const std::string report = o.out + "/" + kReportFile;
  files.write(report, html_report(v));
  if (!o.driver.empty()) files.write(o.out + "/" + kDriverFile, driver_file(v));
  v.unwritten = files.failures();
  if (!o.junit.empty()) {
    files.write(o.junit, junit_report(v));
    v.unwritten = files.failures();
  }
  // Last, so that a results file is there only when everything else is.
  if (!o.results.empty() && v.unwritten.empty()) {
    files.write(o.results, json_report(v));
    v.unwritten = files.failures();
  }
  server.reset();
  head(v);
  print_text_end(stdout, v);
  if (v.unwritten.empty()) std::printf("report: %s\n", report.c_str());
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "verdict: the verdict could not be written to the standard output: %s (exit status 2)\n",
                 std::strerror(errno));
    return 2;
  }
  for (const std::string &file : v.unwritten) std::fprintf(stderr, "verdict: not written: %s\n", file.c_str());
  return v.exit_status();
}

}  // namespace

int main(int argc, char **argv) {
  end_on_signals();
  try {
    return verdict_main(argc, argv);
  } catch (const std::exception &e) {
    // Never a crash: whatever was not foreseen is a verdict not reached.
    std::fprintf(stderr, "verdict: cannot go on: %s (exit status 2)\n", e.what());
    return 2;
  }
}
