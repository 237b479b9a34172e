// child_group: how the shell's commands (tools/child_groups.sh) end what
// they started, by the code the verdict tool ends its own children with
// (process.h): one grace period, one mark, one sweep.
//
//   child_group mark PID            prints the mark of process PID,
//                                   STARTED_BY_PID=START, for the command
//                                   to put into its environment
//   child_group end MARK [PGID...]  ends each process group (SIGTERM, then
//                                   SIGKILL after end_grace_ms), then kills
//                                   every process that carries MARK
//   child_group sweep MARK          kills every process that carries MARK,
//                                   again until none is left
//   child_group hold NAME           the tests' hold point NAME: when
//                                   TEST_HOLD_POINT is NAME, writes NAME into
//                                   TEST_HOLD_FILE and waits as long as that
//                                   file is there
//
// Exit status 0; 1 when there is no process PID to give the mark of; 2 a bad
// command line (a MARK not of that form, a PGID that is not a number above
// 1, which kill(2) would take for every process or the caller's).  The
// caller's own group is not ended (it would end the caller), saying so.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "process.h"

namespace {

int usage() {
  std::fputs("usage: child_group mark PID | end MARK [PGID...] | sweep MARK | hold NAME\n", stderr);
  return 2;
}

// A pid or a group's id as the command line gives it: digits only, above 1.
pid_t number(const char *text) {
  if (!*text || std::strspn(text, "0123456789") != std::strlen(text) || std::strlen(text) > 9) return 0;
  const long n = std::atol(text);
  return n > 1 ? static_cast<pid_t>(n) : 0;
}

// A mark as process_mark makes it: STARTED_BY_PID=START.
bool is_mark(const std::string &mark) {
  const size_t value = mark.find('=');
  return mark.rfind("STARTED_BY_", 0) == 0 && value != std::string::npos && value + 1 < mark.size();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) return usage();
  const std::string command = argv[1];
  if (command == "mark" && argc == 3) {
    const pid_t pid = number(argv[2]);
    if (!pid) return usage();
    const std::string mark = process_mark(pid);
    if (mark.empty()) {
      std::fprintf(stderr, "child_group: no process %s\n", argv[2]);
      return 1;
    }
    std::printf("%s\n", mark.c_str());
    return 0;
  }
  if ((command == "end" || command == "sweep") && is_mark(argv[2])) {
    if (command == "sweep" && argc != 3) return usage();
    std::set<pid_t> groups;
    for (int i = 3; i < argc; ++i) {
      const pid_t group = number(argv[i]);
      if (!group) {
        std::fprintf(stderr, "child_group: %s is no process group to end\n", argv[i]);
        return 2;
      }
      // The caller's own: ended, it would take the caller with it.
      if (group == getpgrp())
        std::fprintf(stderr, "child_group: %s is the caller's own process group; not ended\n", argv[i]);
      else
        groups.insert(group);
    }
    end_groups(groups);
    end_marked(argv[2]);
    return 0;
  }
  if (command == "hold" && argc == 3) {
    hold_point(argv[2]);
    return 0;
  }
  return usage();
}
