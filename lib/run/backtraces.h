// Where the threads of a program that did not end are waiting, taken before
// it is killed, so that a hang is reported with its evidence.
#pragma once

#include <string>

#include <sys/types.h>

// For the process and every process below it, each with a heading line:
// every thread's kernel state and wait channel, then its backtraces.  A
// Windows program under Wine gets Wine's debugger's backtrace of each of its
// Windows threads (winedbg; the frames in the program itself named with
// x86_64-w64-mingw32-addr2line when that is installed), any other program
// gdb's of all its threads; a shell only its state.  Each debugger call is
// bounded; what is missing or fails is said in the text.  `program`, when
// given, is the program's own process (the one whose window showed its
// page): should it not be below `root` (a launcher that started it as a
// process of its own, or that has lost it), it and the processes below it
// come after root's.
std::string thread_backtraces(pid_t root, pid_t program = 0);

// Wine's frames as winedbg gives them, each source path the Windows path of
// the tree Wine was built in ("[Z:\\src\\wine\\dlls\\user32\\message.c:123]"),
// made the path in Wine's own tree ("[dlls/user32/message.c:123]"); the
// other lines as they are.
std::string wine_source_paths(const std::string &trace);
