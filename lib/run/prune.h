// What build/ keeps of the folders the commands make again and again: the
// library's builds (tools/build_library.sh's BUILD_ROOT, one folder per
// system, tree and patches, each with its programs/KEY/) and the Windows
// runs' own folders (windows/verdict.sh's build/windows/legs/, each a copy
// of the programs and the Wine prefix).  A folder in use is never removed:
//
//   a build    its lock, or the lock of one of its programs/KEY/, is held
//              (the build holds its folder's while it builds; a command
//              holds the programs it runs, tools/library_options.sh)
//   a run's    its owner file names a process that is still there (its pid
//   folder     and its start time, which no later process shares), or,
//              without one, it is younger than the grace given
//
// build_prune (build_prune_main.cpp) is the command the shell calls.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Whether another open file holds a lock (shared or not, flock) on `file`;
// false for a file that is not there.
bool lock_held(const std::string &file);

// Whether the process an owner file names ("PID STARTTIME", STARTTIME field
// 22 of /proc/PID/stat) is still there.
bool owner_alive(const std::string &owner_file);

// The bytes `path` takes on disk, each file counted once however many hard
// links it has (a run's Wine prefix is mostly links to the built one).
uint64_t disk_bytes(const std::string &path);
// "1.2 GB", "340 MB", "12 KB".
std::string bytes_text(uint64_t bytes);

struct Pruned {
  std::vector<std::string> removed, kept;  // the folders of `root`
  std::vector<std::string> removed_inner;  // of the folders kept, older parts removed (programs/KEY/)
  std::vector<std::string> in_use;         // kept beyond the limit, or past their time: in use
  uint64_t removed_bytes = 0, kept_bytes = 0;
};

// The builds in `root`: the `keep` used last (by their stamp's time, else
// the folder's) are kept, and in each of them the `keep_programs` newest
// programs/KEY/; the others are removed unless in use or spared (`spare`:
// the folders a caller is using, such as the build it just made).  A folder
// is removed while every lock of it is held here, so that no command takes
// it meanwhile.
Pruned prune_builds(const std::string &root, size_t keep, size_t keep_programs, const std::set<std::string> &spare);

// The runs' folders in `root` (leg.*) whose run is gone: an owner file that
// names no process, or none and older than `grace_seconds`.  The caller ends
// what each still runs (its wineserver) and removes it.
Pruned stale_runs(const std::string &root, double grace_seconds);

// The line a command says when it prunes: "build_library.sh: build/library:
// removed 3 builds (1.1 GB), kept 8 (420 MB; at most 8, LIBRARY_BUILDS_KEPT)";
// "" when nothing was removed.  `one` and `many` name the folders, `limit`
// the limit and where it is set; "removing" when not `done` yet.
std::string pruned_line(const std::string &who, const std::string &root, const std::string &one,
                        const std::string &many, const Pruned &p, const std::string &limit, bool done = true);
