// The warm Windows leg of two revisions side by side: the leg a person
// waits for, on Wine's GL renderer and on its GDI one.
//
//   build/bench/windows_leg_bench [--new REV] [--runs N] [--repo DIR] [--cache DIR] [--out FOLDER] --old REV
//
// Clones the repository (DIR, default this project's) once at each
// revision (--new: default HEAD) and runs each leg there once, not counted,
// which makes its builds with the project's own tools: the project, the
// library and the programs for Windows and the Wine prefix, its compiles
// through the compiler cache of this build (build/ccache, or DIR with
// --cache) and its prefix copied from this build's (WINDOWS_PREFIX_FROM).
// Then, in each of N rounds (default 5), it times each leg at each
// revision, one right after the other, the side that goes first turned
// each round, from the start to the end of the process, nothing changed
// since the run before (warm):
//
//   dxwn-32-gl   windows/verdict.sh --driver DXWN OUT
//   dxwn-32-gdi  windows/verdict.sh --driver DXWN --renderer gdi OUT
//
// Every run must end with status 0 (both pages right).  Prints a Markdown
// table of the medians of each side and of the ratio new / old of each
// round's pair, so that a drift of the machine falls on both; with --out,
// also writes it as windows_leg_bench.md.  Exit status 0 when every run
// ended right, 2 otherwise (the logs kept, and named).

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

struct Leg {
  const char *name;
  std::vector<std::string> options;
};

const Leg kLegs[] = {
    {"dxwn-32-gl", {"--driver", "DXWN"}},
    {"dxwn-32-gdi", {"--driver", "DXWN", "--renderer", "gdi"}},
};
constexpr size_t kLegCount = sizeof kLegs / sizeof kLegs[0];

struct Side {
  std::string name, revision;
  fs::path clone;
  std::vector<double> seconds[kLegCount];
};

const char kUsage[] =
    "usage: build/bench/windows_leg_bench [--new REV] [--runs N] [--repo DIR] [--cache DIR] [--out FOLDER] "
    "--old REV\n";

// The environment of every run: no display, no build of another command
// taken as done, one compiler cache and the prefix of this build.
std::map<std::string, std::optional<std::string>> run_environment(const std::string &cache) {
  return {{"DISPLAY", std::nullopt},
          {"ENSURE_BUILD_DONE", std::nullopt},
          {"PROJECT_BUILD_CURRENT", std::nullopt},
          {"COMPILER_CACHE_DIR", cache},
          {"WINDOWS_PREFIX_FROM", project_file("build/windows")}};
}

// The leg's run in the side's clone: its seconds, or -1.
double leg_run(const Side &s, size_t leg, const std::string &cache, const fs::path &work) {
  std::vector<std::string> argv = {"bash", "windows/verdict.sh"};
  argv.insert(argv.end(), kLegs[leg].options.begin(), kLegs[leg].options.end());
  argv.push_back((s.clone / "out" / kLegs[leg].name).string());
  const std::string log = (work / (s.name + "-" + kLegs[leg].name + ".log")).string();
  return timed_run("windows_leg_bench", argv, s.clone.string(), run_environment(cache), log, 1800000,
                   s.name + " (" + s.revision + "): " + kLegs[leg].name);
}

bool clone_side(Side &s, const std::string &repo, const fs::path &work) {
  s.clone = work / s.name;
  return clone_revision("windows_leg_bench", repo, s.revision, s.clone, (work / (s.name + ".log")).string());
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 5;
  Side old_side{"old", "", {}, {}}, new_side{"new", "HEAD", {}, {}};
  std::string repo = project_file(""), cache = project_file("build/ccache"), out;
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
    std::cerr << "windows_leg_bench: give --old REV, the revision to compare with\n" << kUsage;
    return 2;
  }
  cache = fs::absolute(cache).lexically_normal().string();

  const fs::path work = fs::temp_directory_path() / ("windows_leg_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  bool all_right = clone_side(old_side, repo, work) && clone_side(new_side, repo, work);
  // Round -1 makes the builds and warms the machine's caches.
  for (int round = -1; round < runs && all_right; ++round) {
    for (size_t leg = 0; leg < kLegCount && all_right; ++leg) {
      Side *order[2] = {&old_side, &new_side};
      if (round % 2) std::swap(order[0], order[1]);
      for (Side *s : order) {
        const double seconds = leg_run(*s, leg, cache, work);
        all_right = all_right && seconds >= 0;
        if (all_right && round >= 0) s->seconds[leg].push_back(seconds);
      }
    }
  }
  if (!all_right) {
    std::cerr << "windows_leg_bench: the logs and clones are in " << work.string() << "\n";
    return 2;
  }
  fs::remove_all(work);

  std::ostringstream t;
  t << "| the warm leg, windows/verdict.sh | old (" << old_side.revision << "), s | new (" << new_side.revision
    << "), s | new / old |\n|---|---:|---:|---:|\n";
  for (size_t leg = 0; leg < kLegCount; ++leg) {
    std::string options;
    for (const std::string &o : kLegs[leg].options) options += " " + o;
    t << ratio_row(std::string(kLegs[leg].name) + " (`" + options.substr(1) + "`)", median(old_side.seconds[leg]),
             median(new_side.seconds[leg]), median_ratio(new_side.seconds[leg], old_side.seconds[leg]));
  }
  t << "\nMedians of " << runs << " rounds on " << std::thread::hardware_concurrency()
    << " cores; each ratio pairs the runs of one round, made one right after the other.\n";
  std::cout << t.str();
  if (!out.empty()) {
    fs::create_directories(out);
    std::ofstream(out + "/windows_leg_bench.md") << t.str();
  }
  return 0;
}
