// The backtraces of a program that did not end (lib/run/backtraces.h): Wine's
// frames named by Wine's own source paths, from lines as winedbg writes them.

#include <gtest/gtest.h>

#include <string>

#include "backtraces.h"

namespace {

struct SourcePathCase {
  const char *name;
  const char *given, *shown;
};

const SourcePathCase kSourcePathCases[] = {
    // The tree Wine was built in is left out, whatever its depth and drive.
    {"ADll", "  3 0x0000007b075c4e WaitForSingleObject+0x26(handle=1) [Z:\\work\\wt-faults\\dlls\\kernelbase\\sync.c:299] in kernelbase (0x0)",
     "  3 0x0000007b075c4e WaitForSingleObject+0x26(handle=1) [dlls/kernelbase/sync.c:299] in kernelbase (0x0)"},
    {"AHeader", "  1 0x1 _InterlockedCompareExchange(addr=0) [Z:\\work\\wt-faults\\include\\winnt.h:6630] in ntdll (0x2)",
     "  1 0x1 _InterlockedCompareExchange(addr=0) [include/winnt.h:6630] in ntdll (0x2)"},
    {"AnInnerHeader", "  5 0x1 __wine_pop_frame(entry=0) [c:\\src\\wine-9.0\\include\\wine\\exception.h:277] in ntdll (0x0)",
     "  5 0x1 __wine_pop_frame(entry=0) [include/wine/exception.h:277] in ntdll (0x0)"},
    // The first of Wine's top folders: an "include" inside a dll stays.
    {"AHeaderOfADll", "  2 0x1 f() [Z:\\b\\dlls\\d3d\\include\\x.h:4] in d3d (0x0)",
     "  2 0x1 f() [dlls/d3d/include/x.h:4] in d3d (0x0)"},
    {"AProgram", "  4 0x1 main+0x10() [Z:\\wine\\programs\\winedbg\\main.c:9] in winedbg (0x0)",
     "  4 0x1 main+0x10() [programs/winedbg/main.c:9] in winedbg (0x0)"},
    // What is no path of Wine's tree stays as it is: the program's own
    // frames, a path without Wine's top, a line without a path.
    {"TheProgramsFrame", "  7 0x0000014001abf0 in sysbuf_test (+0x1abf0) (0x0)  -> remove_timer_int at src/timer.c:463",
     "  7 0x0000014001abf0 in sysbuf_test (+0x1abf0) (0x0)  -> remove_timer_int at src/timer.c:463"},
    {"NoTopFolder", "  1 0x1 f() [Z:\\somewhere\\else\\x.c:1] in x (0x0)", "  1 0x1 f() [Z:\\somewhere\\else\\x.c:1] in x (0x0)"},
    {"NoPath", "Windows thread 0x00000024 of Windows process 0x00000020:",
     "Windows thread 0x00000024 of Windows process 0x00000020:"},
};

class WineSourcePaths : public ::testing::TestWithParam<SourcePathCase> {};

TEST_P(WineSourcePaths, AreWinesOwn) {
  const SourcePathCase &c = GetParam();
  EXPECT_EQ(wine_source_paths(std::string(c.given) + "\n"), std::string(c.shown) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, WineSourcePaths, ::testing::ValuesIn(kSourcePathCases),
                         [](const ::testing::TestParamInfo<SourcePathCase> &i) { return i.param.name; });

// Every line of a backtrace, in order.
TEST(WineSourcePaths, EveryLineInOrder) {
  EXPECT_EQ(wine_source_paths("a [Z:\\w\\dlls\\x\\y.c:1] in x (0)\nb\nc [Z:\\w\\server\\fd.c:2] in s (0)\n"),
            "a [dlls/x/y.c:1] in x (0)\nb\nc [server/fd.c:2] in s (0)\n");
}

}  // namespace
