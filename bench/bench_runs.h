// What the benchmarks that set two revisions side by side share: a run
// timed as a whole, a revision cloned to run, and the row of the figures'
// table.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

using BenchEnvironment = std::map<std::string, std::optional<std::string>>;

// Runs argv in `cwd` (the caller's folder when empty) with `env` changed,
// its output into `log`, bounded by `bound_ms`: its wall-clock seconds, or
// -1 when it did not end with status 0, said on stderr as `tool: what
// ended with ...` with the log's path.
double timed_run(const std::string &tool, const std::vector<std::string> &argv, const std::string &cwd,
                 const BenchEnvironment &env, const std::string &log, int bound_ms, const std::string &what);

// Clones `repo` into `dest`, unless `dest` is a clone already (one made
// before is taken again, with its builds), and checks out `revision`
// detached, git's output into `log`: false, said on stderr, when git fails.
bool clone_revision(const std::string &tool, const std::string &repo, const std::string &revision,
                    const std::filesystem::path &dest, const std::string &log);

// "| what | old | new | ratio |", the seconds with `decimals` decimals, the
// ratio with two.
std::string ratio_row(const std::string &what, double old_s, double new_s, double ratio, int decimals = 2);

// The options of a benchmark of two revisions: --old REV, --new REV, --repo
// DIR, --cache DIR, --out FOLDER, --runs N (above 0); the fields hold their
// defaults until given.
struct RevisionOptions {
  std::string old_revision, new_revision = "HEAD", repo, cache, out;
  int runs = 5;
};

// Reads them: -1 to go on; else the exit status, 0 after the usage on
// stdout for -h or --help, 2 after it on stderr for anything else.
int read_revision_options(int argc, char **argv, const char *usage, RevisionOptions *o);
