// The verdict on X11, both programs with its report, of this build against
// another revision's, side by side.
//
//   build/bench/verdict_bench [--runs N] [--repo DIR] [--out FOLDER] --old REV
//
// Clones the repository (DIR, default this project's) at REV into a scratch
// folder and builds there the verdict and the two programs it runs (Ninja,
// through the project's compiler cache).  Then, after one pair that warms
// the machine's caches and is not counted, N pairs (default 7): in each,
// build/verdict/verdict of the old side and of this build, the side that
// goes first turned each pair, each as tools/show_pages.sh runs it without
// a display (its private Xvfb, the keys pressed for it; --out and
// --results) on this project's sheet, timed from the start of the process to its end.  Every run
// must end with status 0, and say what the old side says: its text, every
// line but the run's own times (the run's line, each program's time and
// time to its page, the display's number and the paths), must be the old
// side's.
//
// Prints a Markdown table of the medians of each side and the median of
// the ratio new / old over the pairs; with --out, also writes it as
// FOLDER/verdict_bench.md.  Exit status 0 when every run ended right and
// said the same, 2 otherwise (the logs are kept then).

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "bench_stats.h"
#include "build_tree.h"
#include "process.h"
#include "text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] = "usage: build/bench/verdict_bench [--runs N] [--repo DIR] [--out FOLDER] --old REV\n";

struct Side {
  std::string name, tool;
  std::vector<double> seconds;
  std::string said;  // the text of its last run, its own times left out
};

// Runs argv, its output into `log`; false (said on stderr) unless it ended
// with status 0 within `bound_s`.
bool ran(const std::vector<std::string> &argv, const std::string &log, int bound_s, const std::string &what,
         std::map<std::string, std::optional<std::string>> env = {}) {
  ExitStatus status;
  std::string error;
  if (run_to_end({argv, "", env, log, log}, bound_s * 1000, &status, &error) && status.exited && status.code == 0)
    return true;
  std::cerr << "verdict_bench: " << what << " ended with " << (error.empty() ? status.describe() : error)
            << "; see " << log << "\n";
  return false;
}

// The verdict's text without what differs from run to run or from side to
// side: the run's line (when, how long), each program's time and its time to
// the page, the display's number, the programs' and the report's paths.
std::string said_of(const std::string &text) {
  static const std::regex times(R"((page after )\d+( ms)|(  took: )[0-9.]+( s)|(display: :)\d+)");
  std::istringstream in(text);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("run: ", 0) != 0 && line.rfind("report: ", 0) != 0 && line.rfind("  command: ", 0) != 0)
      out += std::regex_replace(line, times, "$1$3$5N$2$4") + "\n";
  return out;
}

// One timed run of a side's verdict into `work`: its seconds, or -1.
double run_verdict(Side &s, const fs::path &work) {
  const fs::path out = work / ("report-" + s.name), stdout_file = work / ("verdict-" + s.name + ".txt");
  const std::vector<std::string> argv = {s.tool, "--sheet", project_file("data/sheet.bmp"), "--out", out.string(),
                                         "--results", (out / "results.json").string()};
  ExitStatus status;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ended =
      run_to_end({argv, "", {{"DISPLAY", std::nullopt}}, stdout_file, work / ("stderr-" + s.name + ".txt")}, 120000,
                 &status, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ended || !status.exited || status.code != 0) {
    std::cerr << "verdict_bench: " << s.name << ": the verdict ended with " << (ended ? status.describe() : error)
              << "; see " << stdout_file.string() << "\n";
    return -1;
  }
  s.said = said_of(read_file(stdout_file));
  return seconds;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 7;
  std::string old_revision, repo = project_file(""), out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string *value = a == "--old" ? &old_revision : a == "--repo" ? &repo : a == "--out" ? &out : nullptr;
    if (value && i + 1 < argc) {
      *value = argv[++i];
      continue;
    }
    if (a == "--runs" && i + 1 < argc && (runs = std::atoi(argv[++i])) > 0) continue;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  }
  if (old_revision.empty()) {
    std::cerr << "verdict_bench: give --old REV, the revision to compare with\n" << kUsage;
    return 2;
  }

  const fs::path work = fs::temp_directory_path() / ("verdict_bench." + std::to_string(getpid()));
  const fs::path clone = work / "old";
  fs::create_directories(work);
  const std::string log = (work / "build.log").string();
  // The old side's build: its verdict and programs alone, through the
  // project's compiler cache (tools/compiler_cache.sh).
  const std::string launcher = project_file("tools/compiler_cache.sh") + ";" + clone.string();
  std::cerr << "verdict_bench: building " << old_revision << "'s verdict in " << clone.string() << "\n";
  const bool built =
      clone_revision("verdict_bench", repo, old_revision, clone, log) &&
      ran({"cmake", "-G", "Ninja", "-S", clone.string(), "-B", (clone / "build").string(),
           "-DCMAKE_C_COMPILER_LAUNCHER=" + launcher, "-DCMAKE_CXX_COMPILER_LAUNCHER=" + launcher},
          log, 600, "cmake (configure)", {{"COMPILER_CACHE_DIR", project_file("build/ccache")}}) &&
      ran({"cmake", "--build", (clone / "build").string(), "-j", std::to_string(std::thread::hardware_concurrency()),
           "--target", "verdict", "sysbuf_test", "membuf_test"},
          log, 1800, "cmake --build", {{"COMPILER_CACHE_DIR", project_file("build/ccache")}});
  if (!built) {
    std::cerr << "verdict_bench: the logs are in " << work.string() << "\n";
    return 2;
  }

  Side old_side{"old", (clone / "build/verdict/verdict").string(), {}, ""};
  Side new_side{"new", build_file("verdict/verdict"), {}, ""};
  bool all_right = true;
  for (int pair = -1; pair < runs && all_right; ++pair) {  // pair -1 warms up
    Side *order[2] = {&old_side, &new_side};
    if (pair % 2) std::swap(order[0], order[1]);
    for (Side *s : order) {
      const double seconds = run_verdict(*s, work);
      if (seconds < 0) {
        all_right = false;
        break;
      }
      if (pair >= 0) s->seconds.push_back(seconds);
    }
    if (all_right && new_side.said != old_side.said) {
      std::cerr << "verdict_bench: the two verdicts do not say the same; see " << work.string()
                << "/verdict-old.txt and verdict-new.txt\n";
      all_right = false;
    }
  }
  if (!all_right) {
    std::cerr << "verdict_bench: the logs are in " << work.string() << "\n";
    return 2;
  }
  fs::remove_all(work);

  std::ostringstream t;
  t << "| build/verdict/verdict | old (" << old_revision << "), s | new (this build), s | new / old |\n"
    << "|---|---:|---:|---:|\n"
    << ratio_row("both programs on a private Xvfb, with the report", median(old_side.seconds),
                 median(new_side.seconds), median_ratio(new_side.seconds, old_side.seconds), 3)
    << "\nMedians of " << runs << " pairs on " << std::thread::hardware_concurrency()
    << " cores; the ratio is the median over the pairs, each pair run one after the other; both say the same.\n";
  std::cout << t.str();
  if (!out.empty()) {
    fs::create_directories(out);
    std::ofstream(out + "/verdict_bench.md") << t.str();
  }
  return 0;
}
