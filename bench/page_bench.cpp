// The programs' own cost against the library's floor, and how it grows with
// the sheet.
//
//   build/bench/page_bench [--runs N] [--out FOLDER]
//
// On a private Xvfb, for sheets of the grid's size (the committed one, 224 x
// 56), 320 x 240 and 640 x 480, runs floor_page, sysbuf_test and membuf_test in turn, one
// warm-up round and then N rounds (default 15), each round in a different
// order.  Each run is timed from its start to the change of the window that
// completed its page (the page is checked pixel by pixel), and from the key
// to its end; its peak RSS comes from wait4.  Then the sheet check is timed
// on its own on files of about 1 MiB.
//
// Prints a Markdown table of the medians and the targets met or missed;
// with --out, also writes it as page_bench.md, with every run in
// page_bench_runs.tsv and the plot in page_bench.png beside it.  Exit status 0 when it measured everything, 2 when it could not; a
// missed target is reported, not failed.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "bench_plot.h"
#include "bench_report.h"
#include "bench_results.h"
#include "build_tree.h"
#include "expected_page.h"
#include "page_layout.h"
#include "page_run.h"
#include "png_file.h"
#include "process.h"
#include "sheet_check_timing.h"
#include "xvfb.h"

namespace {

int usage() {
  std::cerr << "usage: page_bench [--runs N] [--out FOLDER]\n";
  return 2;
}

int fail(const std::string &why) {
  std::cerr << "page_bench: " << why << "\n";
  return 2;
}

bool write_text(const std::string &path, const std::string &text) {
  FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

// The sheet for a block: the committed one, or one drawn to the size.
bool make_sheet(const std::string &dir, int w, int h, std::string *error) {
  std::error_code ec;
  if (w == sheet_grid().w && h == sheet_grid().h) {
    const std::string committed = project_file("data/sheet.bmp");
    std::filesystem::copy_file(committed, dir + "/sheet.bmp", std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) *error = "cannot copy " + committed + ": " + ec.message();
    return !ec;
  }
  ProcessSpec spec;
  spec.argv = {build_file(DRAW_SHEET), dir + "/sheet.bmp", std::to_string(w), std::to_string(h)};
  ExitStatus status;
  if (!run_to_end(spec, 10000, &status, error)) return false;
  if (!status.exited || status.code != 0) {
    *error = "cannot make the " + std::to_string(w) + " x " + std::to_string(h) + " sheet";
    return false;
  }
  return true;
}

// One measured run: the page it must show, from its start to the change
// that completed that page, from the key to its end, and its peak RSS.
bool measure(const std::string &program, const std::string &dir, const std::string &display,
             const Image &page, PageRunResult *run, std::string *problem) {
  PageRunOptions o;
  o.argv = {program};
  o.workdir = dir;
  o.display = display;
  o.window_title = std::filesystem::path(program).filename();
  o.expected = &page;
  o.page_timeout_ms = o.exit_timeout_ms = 20000;
  o.measure_peak_rss = true;
  *run = run_page(o);
  *problem = run->problem;
  if (problem->empty() && !run->page_seen) *problem = "no page";
  if (problem->empty() && run->page != page) *problem = "its page is not the expected one";
  if (problem->empty() && (!run->status.exited || run->status.code != 0))
    *problem = "ended with " + run->status.describe();
  if (problem->empty()) return true;
  std::string said = run->stderr_text;
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (!said.empty()) *problem += "; it wrote: " + said;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  BenchResults results;
  results.runs = 15;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      results.runs = std::atoi(argv[++i]);
      if (results.runs < 1) return usage();
    } else if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      return usage();
    }
  }

  Xvfb xvfb;
  if (xvfb.display().empty()) return fail(xvfb.error());
  std::string error;
  const TempDir work("page_bench");
  const std::string &dir = work.path();
  if (dir.empty()) return fail("cannot make a temporary folder");

  const Image floor_page = caption_page(FLOOR_CAPTION);
  const int sizes[][2] = {{sheet_grid().w, sheet_grid().h}, {320, 240}, {640, 480}};
  for (const auto &size : sizes) {
    SheetBlock block;
    block.sheet_w = size[0];
    block.sheet_h = size[1];
    if (!make_sheet(dir, size[0], size[1], &error)) return fail(error);
    const std::optional<Sheet> sheet = load_sheet(dir + "/sheet.bmp", &error);
    if (!sheet) return fail(error);
    Image pages[kProgramCount];
    struct Runner {
      std::string program, path;
      const Image *page;
    };
    std::vector<Runner> runners = {{"floor_page", build_file(FLOOR_PAGE), &floor_page}};
    for (Program p : kPrograms) {
      pages[program_index(p)] = expected_page(*sheet, p);
      runners.push_back({program_name(p), build_file(program_name(p)), &pages[program_index(p)]});
    }
    for (const Runner &r : runners) block.series.push_back(Series{r.program, {}, {}, {}});

    std::cerr << "sheet " << block.sheet_name() << ":";
    for (int round = -1; round < results.runs; ++round) {  // round -1 warms up
      const int n = static_cast<int>(runners.size());
      for (int k = 0; k < n; ++k) {
        const int i = (k + round + 1) % n;  // each round starts one further on
        PageRunResult run;
        if (!measure(runners[i].path, dir, xvfb.display(), *runners[i].page, &run, &error))
          return fail(runners[i].program + " on the " + block.sheet_name() + " sheet: " + error);
        if (round < 0) continue;
        Series &s = block.series[i];
        s.ms_to_page.push_back(run.ms_to_page);
        s.ms_key_to_exit.push_back(run.ms_key_to_exit);
        s.rss_kib.push_back(static_cast<double>(run.peak_rss_kib));
      }
      std::cerr << " " << round + 1 << std::flush;
    }
    std::cerr << "\n";
    results.sheets.push_back(block);
  }

  if (!time_sheet_checks(dir, std::max(results.runs, 101), &results.checks, &error))
    return fail("the sheet check: " + error);

  const std::string report = bench_report(results);
  std::cout << report;
  if (!out.empty()) {
    mkdir(out.c_str(), 0755);
    if (!write_text(out + "/page_bench.md", report)) return fail("cannot write " + out + "/page_bench.md");
    if (!write_text(out + "/page_bench_runs.tsv", bench_runs_tsv(results)))
      return fail("cannot write " + out + "/page_bench_runs.tsv");
    if (!write_png(out + "/page_bench.png", bench_plot(results), &error)) return fail(error);
    std::cerr << "written: " << out << "/page_bench.md, page_bench_runs.tsv and page_bench.png\n";
  }
  return 0;
}
