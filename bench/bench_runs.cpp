/*
 * Runs commands as child processes under a time limit and turns each outcome into one number,
 * seconds or a negative failure mark. Cloning is built on that same timed call, so a git failure
 * is reported and logged like a failed benchmark run. Option reading and row formatting stand
 * apart and start no process.
 */
#include "bench_runs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "arguments.h"
#include "process.h"

namespace fs = std::filesystem;

double timed_run(const std::string &tool, const std::vector<std::string> &argv, const std::string &cwd,
                 const BenchEnvironment &env, const std::string &log, int bound_ms, const std::string &what) {
  ExitStatus status;
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  const bool ended = run_to_end({argv, cwd, env, log, log}, bound_ms, &status, &error);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // When the run did not end, status says nothing useful, so the message below takes error
  // instead.
  if (ended && status.exited && status.code == 0) return seconds;
  std::cerr << tool << ": " << what << " ended with " << (ended ? status.describe() : error) << "; see " << log
            << "\n";
  return -1;
}

bool clone_revision(const std::string &tool, const std::string &repo, const std::string &revision,
                    const fs::path &dest, const std::string &log) {
  // The && stops before checkout if cloning fails; an existing .git skips only the clone, and
  // checkout still runs. Each git step may take 600000 ms, ten minutes.
  return (fs::exists(dest / ".git") ||
          timed_run(tool, {"git", "clone", "-q", "--no-checkout", repo, dest.string()}, "", {}, log, 600000,
                    "git clone of " + repo) >= 0) &&
         timed_run(tool, {"git", "-C", dest.string(), "checkout", "-q", "--detach", revision}, "", {}, log, 600000,
                   "git checkout " + revision) >= 0;
}

std::string ratio_row(const std::string &what, double old_s, double new_s, double ratio, int decimals) {
  char line[600];
  // With decimals 1, times 4.0 and 2.0 and ratio 0.5 give "4.0 | 2.0 | 0.50".
  std::snprintf(line, sizeof line, "| %s | %.*f | %.*f | %.2f |\n", what.c_str(), decimals, old_s, decimals, new_s,
                ratio);
  return line;
}

int read_revision_options(int argc, char **argv, const char *usage, RevisionOptions *o) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv, {"--old", "--new", "--repo", "--cache", "--out", "--runs"}, {"-h", "--help"}, &given,
                       &why) ||
      !given.rest.empty()) {
    std::cerr << usage;
    return 2;
  }
  if (given.flags.count("-h") || given.flags.count("--help")) {
    std::cout << usage;
    return 0;
  }
  o->old_revision = given.value("--old");
  // The field's current value is the fallback, so callers set their defaults before the call.
  o->new_revision = given.value("--new", o->new_revision);
  o->repo = given.value("--repo", o->repo);
  o->cache = given.value("--cache", o->cache);
  o->out = given.value("--out");
  // atoi gives 0 for text without a leading number, so "abc" is refused like "0" or "-3".
  if ((o->runs = std::atoi(given.value("--runs", std::to_string(o->runs)).c_str())) <= 0) {
    std::cerr << usage;
    return 2;
  }
  return -1;
}
