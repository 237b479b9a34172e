// build_prune: what build/ keeps of the library's builds and of the Windows
// runs' folders (prune.h), for the shell.
//
//   build_prune builds ROOT --keep N --keep-programs M [--spare DIR]...
//               [--say WHO] [--limit TEXT]
//       keeps the N builds of ROOT used last, and in each the M newest
//       programs/KEY/, and removes the rest that no command holds (nor
//       --spare names); says what it removed and kept in one line on
//       stderr, when it removed anything
//   build_prune runs ROOT [--grace SECONDS] [--say WHO]
//       prints the folders of runs in ROOT (leg.*) that are gone, one a
//       line, for the caller to end and remove (default grace 600 s for a
//       folder without an owner file), and the one line on stderr
//
// Exit status: 0; 2 a bad command line.

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "prune.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "build_prune: %s\n"
               "usage: build_prune builds ROOT --keep N --keep-programs M [--spare DIR]... [--say WHO] [--limit TEXT]\n"
               "       build_prune runs ROOT [--grace SECONDS] [--say WHO]\n",
               why.c_str());
  return 2;
}

// A whole number of at most 9 digits, or -1.
long number(const std::string &s) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::strtol(s.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage("give what to prune (builds or runs) and its folder");
  const std::string kind = argv[1], root = argv[2];
  if (kind != "builds" && kind != "runs") return usage("builds or runs, not " + kind);
  long keep = -1, keep_programs = -1, grace = 600;
  std::set<std::string> spare;
  std::string who = "build_prune", limit;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return usage(option + " needs a value");
    const std::string value = argv[i + 1];
    if (option == "--keep" && kind == "builds") keep = number(value);
    else if (option == "--keep-programs" && kind == "builds") keep_programs = number(value);
    else if (option == "--spare" && kind == "builds") spare.insert(value);
    else if (option == "--grace" && kind == "runs") grace = number(value);
    else if (option == "--say") who = value;
    else if (option == "--limit") limit = value;
    else return usage("unknown option " + option + " for " + kind);
  }
  if (kind == "builds") {
    if (keep < 1 || keep_programs < 1) return usage("--keep and --keep-programs take a number from 1");
    const Pruned p = prune_builds(root, keep, keep_programs, spare);
    const std::string line = pruned_line(who, root, "build", "builds", p, limit);
    if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
    return 0;
  }
  if (grace < 0) return usage("--grace takes a number of seconds");
  const Pruned p = stale_runs(root, grace);
  for (const std::string &run : p.removed) std::printf("%s\n", run.c_str());
  const std::string line =
      pruned_line(who, root, "folder of a run that is gone", "folders of runs that are gone", p, limit, false);
  if (!line.empty()) std::fprintf(stderr, "%s\n", line.c_str());
  return 0;
}
