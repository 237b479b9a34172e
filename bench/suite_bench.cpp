// The whole suite, warm, of two revisions side by side.
//
//   build/bench/suite_bench [--runs N] [--cores N] [--work DIR] [--out FILE] --old REV
//
// The new side is this project's tree as it is; the old one a clone of it
// at REV in DIR/old (default build/suite_bench/old), made once and kept
// from run to run, with DIR/shared linked to the project's ../shared, so
// that its tests find what the project's find beside it (the library's
// history bundle).  Each round runs tests/run_all.sh in one tree, then in
// the other, the side that goes first turned each round, under taskset on
// CPUs 0 to N-1 (--cores, default all), so that nproc, CTest's jobs and the
// matrix's legs at once are N; first one round that builds both trees and
// warms the machine's caches, not counted, then N rounds (--runs, default
// 5).  A run is timed from the start to the end of the process, its build
// check included, as a person waits for it.
//
// Prints a Markdown table of each side's runs, their medians and the median
// of the ratio new / old of each round's pair, and every run that failed
// with the tests CTest named (a failing run's time is no figure of a
// passing suite: it is shown, and the exit status says so); with --out,
// writes the table into FILE too.  The logs are in DIR/logs.  Exit status
// 0 when every run passed, 1 when one failed, 2 when one could not be run.

#include <unistd.h>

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
#include <vector>

#include "bench_runs.h"
#include "bench_stats.h"
#include "build_tree.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

struct Side {
  std::string name, revision;
  fs::path tree;
  std::vector<double> seconds;
  std::vector<std::string> failures;  // "round K: TESTS"
};

const char kUsage[] =
    "usage: build/bench/suite_bench [--runs N] [--cores N] [--work DIR] [--out FILE] --old REV\n";

// The environment of every run: no display, nothing built or judged for a
// command that ran before.
std::map<std::string, std::optional<std::string>> run_environment() {
  return {{"DISPLAY", std::nullopt}, {"ENSURE_BUILD_DONE", std::nullopt}, {"PROJECT_BUILD_CURRENT", std::nullopt}};
}

std::string read_all(const fs::path &file) {
  std::ifstream in(file);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tests CTest's summary names as failed ("  12 - NAME (Failed)"), by
// comma; empty when none.
std::string failed_tests(const std::string &log) {
  std::string names;
  std::istringstream in(log);
  bool in_list = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("The following tests FAILED:", 0) == 0) {
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) break;
    const size_t end = line.find(" (", dash + 3);
    names += (names.empty() ? "" : ", ") + line.substr(dash + 3, end == std::string::npos ? end : end - dash - 3);
  }
  return names;
}

// Runs argv in `cwd`, its output into `log`; false (said on stderr) when it
// could not be run to its end within the bound.
bool run(const std::vector<std::string> &argv, const fs::path &cwd, const fs::path &log, ExitStatus *status,
         double *seconds) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ended = run_to_end({argv, cwd.string(), run_environment(), log.string(), log.string()}, 3600000,
                                status, &error);
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!ended) std::cerr << "suite_bench: " << argv[0] << " in " << cwd.string() << ": " << error << "\n";
  return ended;
}

// The old tree: a clone at its revision, made when DIR/old is not one yet.
bool make_old_tree(Side &old_side, const fs::path &work, const std::string &repo) {
  const fs::path log = work / "logs" / "clone.log";
  std::error_code ec;
  fs::create_symlink(fs::path(repo).parent_path() / "shared", work / "shared", ec);
  return clone_revision("suite_bench", repo, old_side.revision, old_side.tree, log.string());
}

// One run of the suite on `side`; false when it could not be run.
bool round_of(Side &side, const fs::path &work, const std::string &cpus, int round) {
  const fs::path log = work / "logs" / (side.name + "-" + (round < 0 ? "warm" : std::to_string(round + 1)) + ".log");
  ExitStatus status;
  double seconds;
  if (!run({"taskset", "-c", cpus, "bash", "tests/run_all.sh"}, side.tree, log, &status, &seconds)) return false;
  const bool passed = status.exited && status.code == 0;
  std::cerr << "suite_bench: " << side.name << (round < 0 ? " warm-up" : " round " + std::to_string(round + 1))
            << ": " << seconds << " s" << (passed ? "" : ", " + status.describe()) << "\n";
  if (round < 0) return true;
  side.seconds.push_back(seconds);
  if (!passed) {
    const std::string failed = failed_tests(read_all(log));
    side.failures.push_back("round " + std::to_string(round + 1) + ": " +
                            (failed.empty() ? status.describe() + ", no test named" : failed) + " (" + log.string() +
                            ")");
  }
  return true;
}

std::string seconds_list(const std::vector<double> &v) {
  std::string s;
  char one[32];
  for (double x : v) {
    std::snprintf(one, sizeof one, "%.1f", x);
    s += (s.empty() ? "" : ", ") + std::string(one);
  }
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const long all_cores = cores;
  const std::string repo = fs::weakly_canonical(project_file(".")).string();
  std::string work_arg = (fs::path(repo) / "build" / "suite_bench").string(), out;
  Side old_side{"old", "", {}, {}, {}}, new_side{"new", "the tree as it is", repo, {}, {}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string *value = a == "--old" ? &old_side.revision : a == "--work" ? &work_arg : a == "--out" ? &out : nullptr;
    if (value && i + 1 < argc) {
      *value = argv[++i];
      continue;
    }
    if (a == "--runs" && i + 1 < argc && (runs = std::atoi(argv[++i])) > 0) continue;
    if (a == "--cores" && i + 1 < argc && (cores = std::atol(argv[++i])) > 0 && cores <= all_cores) continue;
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  }
  if (old_side.revision.empty()) {
    std::cerr << "suite_bench: give --old REV, the revision to compare with\n" << kUsage;
    return 2;
  }
  const fs::path work = fs::absolute(work_arg).lexically_normal();
  old_side.tree = work / "old";
  fs::create_directories(work / "logs");
  if (!make_old_tree(old_side, work, repo)) {
    std::cerr << "suite_bench: cannot make the old tree at " << old_side.revision << " in " << old_side.tree.string()
              << "; see " << (work / "logs" / "clone.log").string() << "\n";
    return 2;
  }
  const std::string cpus = "0-" + std::to_string(cores - 1);
  for (int round = -1; round < runs; ++round) {  // round -1 builds and warms up
    Side *order[2] = {&old_side, &new_side};
    if (round % 2) std::swap(order[0], order[1]);
    for (Side *s : order)
      if (!round_of(*s, work, cpus, round)) return 2;
  }

  std::ostringstream t;
  char line[400];
  t << "| tests/run_all.sh, warm, on " << cores << " cores | old (" << old_side.revision << ") | new (" << new_side.revision
    << ") | new / old |\n|---|---:|---:|---:|\n";
  std::snprintf(line, sizeof line, "| median of %d runs, s | %.1f | %.1f | %.2f |\n", runs, median(old_side.seconds),
                median(new_side.seconds), median_ratio(new_side.seconds, old_side.seconds));
  t << line << "| each run, s | " << seconds_list(old_side.seconds) << " | " << seconds_list(new_side.seconds)
    << " | |\n";
  t << "\nEach ratio pairs the two runs of a round (the side that goes first turned each round), after one round "
       "not counted; under taskset -c "
    << cpus << ".\n";
  for (const Side *s : {&old_side, &new_side}) {
    t << "\n" << s->name << ": " << (s->failures.empty() ? "every run passed" : "runs that failed:") << "\n";
    for (const std::string &f : s->failures) t << "- " << f << "\n";
  }
  std::cout << t.str();
  if (!out.empty()) std::ofstream(out) << t.str();
  return old_side.failures.empty() && new_side.failures.empty() ? 0 : 1;
}
