// The first command a person runs on a fresh clone, and the same command
// again, of two revisions side by side.
//
//   build/bench/first_command_bench [--new REV] [--runs N] [--repo DIR] [--cache DIR] [--out FOLDER] --old REV
//
// Each round (N, default 5, after one that warms the machine's caches and
// is not counted) clones the repository (DIR, default this project's) once
// at each revision (--new: default HEAD), the side that goes first turned
// each round, and times in each clone, from the start to the end of the
// process:
//
//   fresh    tools/show_pages.sh: the packages installed, no build folder
//            and the clone's own compiler cache, empty (with --cache, DIR:
//            one cache for every clone, which the warm-up round fills)
//   warm     the same command again, nothing changed
//   verdict  build/verdict/verdict alone, as the command runs it; the warm
//            command's own time is warm less this
//
// Every run is without a display (the verdict's own private X server, the
// keys pressed for it) and must end with status 0.  Prints a Markdown table
// of the medians of each side and of the ratio new / old of each round's
// pair, the two runs of a pair made one after the other so that a drift of
// the machine falls on both; with --out, also writes it as
// first_command_bench.md.  Exit status 0 when every run ended right, 2
// otherwise.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_runs.h"
#include "bench_stats.h"
#include "build_tree.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

struct Side {
  std::string name, revision;
  std::vector<double> fresh, warm, verdict;
};

const char kUsage[] =
    "usage: build/bench/first_command_bench [--new REV] [--runs N] [--repo DIR] [--cache DIR] [--out FOLDER] "
    "--old REV\n";

// The environment of every run: no display, no build of another command,
// and the clone's own compiler cache unless one is shared.
std::map<std::string, std::optional<std::string>> run_environment(const std::string &cache) {
  std::map<std::string, std::optional<std::string>> env = {
      {"DISPLAY", std::nullopt}, {"ENSURE_BUILD_DONE", std::nullopt}, {"PROJECT_BUILD_CURRENT", std::nullopt}};
  env["COMPILER_CACHE_DIR"] = cache.empty() ? std::nullopt : std::optional<std::string>(cache);
  return env;
}

// Runs argv in `cwd`, its output into `log`; its seconds, or -1.
double timed(const std::vector<std::string> &argv, const std::string &cwd, const std::string &cache,
             const std::string &log, const std::string &what) {
  return timed_run("first_command_bench", argv, cwd, run_environment(cache), log, 900000, what);
}

// One round of a side into `work`: false when a run did not end right.
bool round_of(Side &s, const std::string &repo, const std::string &cache, const fs::path &work, bool counted) {
  const fs::path clone = work / s.name;
  fs::remove_all(clone);
  const std::string log = (work / (s.name + ".log")).string();
  if (!clone_revision("first_command_bench", repo, s.revision, clone, log)) return false;
  const std::vector<std::string> command = {"bash", "tools/show_pages.sh", (clone / "pages").string()};
  const double fresh = timed(command, clone.string(), cache, log, s.name + ": the first command");
  const double warm = timed(command, clone.string(), cache, log, s.name + ": the command again");
  const fs::path report = clone / "verdict-alone";
  const double verdict = timed({(clone / "build/verdict/verdict").string(), "--out", report.string(), "--results",
                                (report / "results.json").string()},
                               clone.string(), cache, log, s.name + ": the verdict alone");
  fs::remove_all(clone);
  if (fresh < 0 || warm < 0 || verdict < 0) return false;
  if (counted) {
    s.fresh.push_back(fresh);
    s.warm.push_back(warm);
    s.verdict.push_back(verdict);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  Side old_side{"old", "", {}, {}, {}}, new_side{"new", "HEAD", {}, {}, {}};
  std::string repo = project_file(""), cache, out;
  RevisionOptions o;
  o.repo = repo;
  o.cache = cache;
  if (const int status = read_revision_options(argc, argv, kUsage, &o); status >= 0) return status;
  old_side.revision = o.old_revision;
  new_side.revision = o.new_revision;
  repo = o.repo;
  cache = o.cache;
  out = o.out;
  runs = o.runs;
  if (old_side.revision.empty()) {
    std::cerr << "first_command_bench: give --old REV, the revision to compare with\n" << kUsage;
    return 2;
  }
  if (!cache.empty()) cache = fs::absolute(cache).lexically_normal().string();

  const fs::path work = fs::temp_directory_path() / ("first_command_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  bool all_right = true;
  for (int round = -1; round < runs && all_right; ++round) {  // round -1 warms up
    Side *order[2] = {&old_side, &new_side};
    if (round % 2) std::swap(order[0], order[1]);
    for (Side *s : order) all_right = all_right && round_of(*s, repo, cache, work, round >= 0);
  }
  if (all_right) fs::remove_all(work);
  if (!all_right) {
    std::cerr << "first_command_bench: the logs are in " << work.string() << "\n";
    return 2;
  }

  std::vector<double> old_own, new_own;
  for (size_t i = 0; i < old_side.warm.size(); ++i) {
    old_own.push_back(old_side.warm[i] - old_side.verdict[i]);
    new_own.push_back(new_side.warm[i] - new_side.verdict[i]);
  }
  std::ostringstream t;
  t << "| tools/show_pages.sh | old (" << old_side.revision << "), s | new (" << new_side.revision
    << "), s | new / old |\n|---|---:|---:|---:|\n"
    << ratio_row("a fresh clone: the first command, its build included", median(old_side.fresh), median(new_side.fresh),
           median_ratio(new_side.fresh, old_side.fresh))
    << ratio_row("the same command again, nothing changed", median(old_side.warm), median(new_side.warm),
           median_ratio(new_side.warm, old_side.warm))
    << ratio_row("the verdict alone", median(old_side.verdict), median(new_side.verdict),
           median_ratio(new_side.verdict, old_side.verdict))
    << ratio_row("the command's own, again: its time less the verdict's", median(old_own), median(new_own),
           median_ratio(new_own, old_own))
    << "\nMedians of " << runs << " rounds on " << std::thread::hardware_concurrency()
    << " cores; each ratio pairs the runs of one round; "
    << (cache.empty() ? "each clone with its own compiler cache, empty.\n"
                      : "one compiler cache for every clone, filled by a round not counted.\n");
  std::cout << t.str();
  if (!out.empty()) {
    fs::create_directories(out);
    std::ofstream(out + "/first_command_bench.md") << t.str();
  }
  return 0;
}
