// The whole default matrix, warm, of two revisions side by side: on every
// core of the machine and on two of them.
//
//   build/bench/matrix_speed_bench [--new REV] [--rounds N] [--rounds-2 N] [--alone-2]
//                                  [--repo DIR] [--work DIR] [--out FOLDER] --old REV
//
// Clones the repository (DIR, default this project's) at each revision
// (--new: default HEAD) into a scratch folder (--work DIR: that one, kept,
// its clones taken again by the next run), runs each clone's
// tools/matrix.sh once to build what it needs and warm the caches (not
// counted), then N rounds (default 5) on every core and N2 rounds (--rounds-2,
// default 2) on two (taskset -c 0,1, so that the matrix's nproc is 2), each
// round one run of each side, the side that goes first turned each round.
// Every run must end with the matrix's status 0, and every leg of a side
// must be judged the same in every run (its state in matrix.json), and the
// same as on the other side for the legs both have.  With --alone-2, the
// new side's matrix runs once more on two cores with --at-once 1, its legs
// one after another: the sum of its legs alone, which the matrix on two
// cores is compared with (at most half of it).  Prints a Markdown table of
// the medians of each side and of the ratio new / old of each round's
// pair; with --out, also writes it as matrix_speed_bench.md.  Exit status 0
// when every run ended right and judged alike, 2 otherwise.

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

#include <nlohmann/json.hpp>

#include "bench_runs.h"
#include "bench_stats.h"
#include "build_tree.h"
#include "process.h"

namespace fs = std::filesystem;

namespace {

struct Side {
  std::string name, revision;
  fs::path clone;
  std::vector<double> all_cores, two_cores;
  std::map<std::string, std::string> states;  // leg -> its state, the same in every run
  size_t legs = 0;
};

const char kUsage[] =
    "usage: build/bench/matrix_speed_bench [--new REV] [--rounds N] [--rounds-2 N] [--alone-2] [--repo DIR] "
    "[--work DIR] [--out FOLDER] --old REV\n";

// The environment of every run: no display, nothing built by a command
// before it; a clone's first Windows build takes this project's Wine
// prefix (WINDOWS_PREFIX_FROM) and compiles through its compiler cache.
std::map<std::string, std::optional<std::string>> run_environment() {
  return {{"DISPLAY", std::nullopt},
          {"ENSURE_BUILD_DONE", std::nullopt},
          {"PROJECT_BUILD_CURRENT", std::nullopt},
          {"WINDOWS_PREFIX_FROM", project_file("build/windows")},
          {"COMPILER_CACHE_DIR", project_file("build/ccache")}};
}

// The legs' states of a matrix's OUT, and each leg's seconds.
bool read_states(const fs::path &out, std::map<std::string, std::string> *states,
                 std::map<std::string, double> *seconds) {
  std::ifstream in(out / "matrix.json");
  const nlohmann::json run = nlohmann::json::parse(in, nullptr, false);
  if (run.is_discarded() || !run.contains("legs")) return false;
  for (const auto &leg : run["legs"]) {
    // Its state and the cells that differ: the same leg judged the same.
    std::string judged = leg.value("state", "");
    for (const auto &cell : leg.value("differing", nlohmann::json::array())) judged += " " + cell.dump();
    (*states)[leg.value("leg", "")] = judged;
    if (seconds) (*seconds)[leg.value("leg", "")] = leg.value("seconds", 0.0);
  }
  return true;
}

// One run of a side's matrix; false when it did not end right or judged a
// leg otherwise than its runs before.
bool matrix_run(Side &s, const fs::path &work, bool two_cores, std::vector<double> *into,
                const std::vector<std::string> &extra = {}, std::map<std::string, double> *seconds = nullptr) {
  const fs::path out = work / (s.name + "-matrix");
  const std::string log = (work / (s.name + ".log")).string();
  std::vector<std::string> argv;
  if (two_cores) argv = {"taskset", "-c", "0,1"};
  argv.insert(argv.end(), {"bash", "tools/matrix.sh"});
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(out.string());
  const double t = timed_run("matrix_speed_bench", argv, s.clone.string(), run_environment(), log, 3600000,
                             s.name + ": tools/matrix.sh" + (two_cores ? " on 2 cores" : ""));
  if (t < 0) return false;
  std::map<std::string, std::string> states;
  if (!read_states(out, &states, seconds)) {
    std::cerr << "matrix_speed_bench: " << s.name << ": no matrix.json in " << out.string() << "\n";
    return false;
  }
  if (s.states.empty()) s.states = states;
  for (const auto &[leg, state] : states)
    if (s.states[leg] != state) {
      std::cerr << "matrix_speed_bench: " << s.name << ": " << leg << " was \"" << s.states[leg] << "\", now \""
                << state << "\"\n";
      return false;
    }
  s.legs = states.size();
  std::fprintf(stderr, "matrix_speed_bench: %s%s: %.1f s, %zu legs%s\n", s.name.c_str(),
               two_cores ? " on 2 cores" : "", t, states.size(), into ? "" : " (not counted)");
  if (into) into->push_back(t);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 5, rounds_2 = 2;
  bool alone_2 = false;
  Side old_side{"old", "", {}, {}, {}, {}, 0}, new_side{"new", "HEAD", {}, {}, {}, {}, 0};
  std::string repo = project_file(""), out, work_given;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string *value = a == "--old"    ? &old_side.revision
                         : a == "--new"  ? &new_side.revision
                         : a == "--repo" ? &repo
                         : a == "--out"  ? &out
                         : a == "--work" ? &work_given
                                         : nullptr;
    if (value && i + 1 < argc) {
      *value = argv[++i];
      continue;
    }
    if (a == "--rounds" && i + 1 < argc && (rounds = std::atoi(argv[++i])) > 0) continue;
    if (a == "--rounds-2" && i + 1 < argc && (rounds_2 = std::atoi(argv[++i])) >= 0) continue;
    if (a == "--alone-2") {
      alone_2 = true;
      continue;
    }
    if (a == "-h" || a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  }
  if (old_side.revision.empty()) {
    std::cerr << "matrix_speed_bench: give --old REV, the revision to compare with\n" << kUsage;
    return 2;
  }
  const fs::path work =
      !work_given.empty() ? fs::absolute(work_given) : fs::temp_directory_path() / ("matrix_speed_bench." + std::to_string(getpid()));
  fs::create_directories(work);
  bool right = true;
  for (Side *s : {&old_side, &new_side}) {
    s->clone = work / s->name;
    const std::string log = (work / (s->name + ".log")).string();
    right = right && clone_revision("matrix_speed_bench", repo, s->revision, s->clone, log) &&
            matrix_run(*s, work, false, nullptr);  // builds, warms
  }
  for (int round = 0; round < rounds + rounds_2 && right; ++round) {
    Side *order[2] = {&old_side, &new_side};
    if (round % 2) std::swap(order[0], order[1]);
    const bool two = round >= rounds;
    for (Side *s : order) right = right && matrix_run(*s, work, two, two ? &s->two_cores : &s->all_cores);
  }
  // The legs both sides have are judged alike.
  for (const auto &[leg, state] : old_side.states)
    if (right && new_side.states.count(leg) && new_side.states[leg] != state) {
      std::cerr << "matrix_speed_bench: " << leg << ": old \"" << state << "\", new \"" << new_side.states[leg]
                << "\"\n";
      right = false;
    }
  double alone_sum = 0, alone_wall = -1;
  if (right && alone_2) {
    std::vector<double> wall;
    std::map<std::string, double> seconds;
    right = matrix_run(new_side, work, true, &wall, {"--at-once", "1"}, &seconds);
    for (const auto &[leg, s] : seconds) alone_sum += s;
    if (right) alone_wall = wall[0];
  }
  if (!right) {
    std::cerr << "matrix_speed_bench: the clones and logs are in " << work.string() << "\n";
    return 2;
  }
  if (work_given.empty()) fs::remove_all(work);

  const unsigned cores = std::thread::hardware_concurrency();
  std::ostringstream t;
  t << "| tools/matrix.sh, warm | old (" << old_side.revision << "), s | new (" << new_side.revision
    << "), s | new / old |\n|---|---:|---:|---:|\n"
    << ratio_row("every leg on " + std::to_string(cores) + " cores (old " + std::to_string(old_side.legs) + " legs, new " +
               std::to_string(new_side.legs) + ")",
           median(old_side.all_cores), median(new_side.all_cores),
           median_ratio(new_side.all_cores, old_side.all_cores), 1);
  if (rounds_2)
    t << ratio_row("every leg on 2 cores (taskset -c 0,1)", median(old_side.two_cores), median(new_side.two_cores),
             median_ratio(new_side.two_cores, old_side.two_cores), 1);
  t << "\nMedians of " << rounds << " rounds on " << cores << " cores" << (rounds_2 ? " and " : "")
    << (rounds_2 ? std::to_string(rounds_2) + " on 2" : "") << "; each ratio pairs the runs of one round; every leg "
    << "judged the same in every run, and alike on both sides where both have it.\n";
  if (alone_2) {
    char line[300];
    std::snprintf(line, sizeof line,
                  "\nOn 2 cores, the new side's legs one after another (--at-once 1): %.1f s, its legs' own times "
                  "summing to %.1f s; half of that, %.1f s, against the matrix's median %.1f s.\n",
                  alone_wall, alone_sum, alone_sum / 2, median(new_side.two_cores));
    t << line;
  }
  std::cout << t.str();
  if (!out.empty()) {
    fs::create_directories(out);
    std::ofstream(out + "/matrix_speed_bench.md") << t.str();
  }
  return 0;
}
