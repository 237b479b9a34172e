// Normal runs under valgrind's memcheck: no invalid read or write, and no
// block of memory left unreachable at the end.  A sheet of exactly the grid,
// and one cut off at x = 200, which leaves the last ufo frame clipped: the
// case where a frame made past the sheet's edge would read and write outside
// it.
//
// The leak check needs no suppressions: a normal run of these programs on
// this library and X server leaves no definite leak at all, so any one that
// appears is new, whether the program's or the library's.

#include <gtest/gtest.h>

#include <regex>

#include "expected_page.h"
#include "page_run.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

struct SheetCase {
  const char *name;
  int w, h;
};

void PrintTo(const SheetCase &c, std::ostream *os) { *os << c.name << " sheet"; }

class Memcheck : public ::testing::TestWithParam<std::tuple<Program, SheetCase>> {};

TEST_P(Memcheck, NormalRunHasNoMemoryErrorsAndLeaksNothing) {
  const Program program_kind = std::get<0>(GetParam());
  const SheetCase sheet = std::get<1>(GetParam());
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir work, out;
  draw_sheet(work / "sheet.bmp", sheet.w, sheet.h);
  Sheet sheet_read_back;
  ASSERT_TRUE(sheet_read(work / "sheet.bmp", &sheet_read_back));
  const Image expected = expected_page(sheet_read_back, program_kind);

  PageRunOptions o;
  std::string program = unprofiled_program(program_kind);
  // A definite leak counts as an error, and so in the exit status too.
  o.argv = {"valgrind", "--error-exitcode=99", "--leak-check=full", "--errors-for-leak-kinds=definite",
            "--log-file=" + (out / "memcheck.txt"), program};
  o.workdir = work.path();
  o.display = xvfb.display();
  o.window_title = program.substr(program.rfind('/') + 1);
  o.expected = &expected;
  o.page_timeout_ms = 60000;
  o.exit_timeout_ms = 60000;
  PageRunResult r = run_page(o);

  std::string log = read_file(out / "memcheck.txt");
  ASSERT_TRUE(r.page_seen) << r.problem << "\n" << log;
  EXPECT_TRUE(pages_equal(r.page, expected, "memcheck"));
  ASSERT_TRUE(r.ended) << r.problem;
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe() << "\n" << log;
  EXPECT_TRUE(std::regex_search(log, std::regex("ERROR SUMMARY: 0 errors"))) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("definitely lost: 0 bytes in 0 blocks|All heap blocks were freed")))
      << log;
}

const SheetCase kSheets[] = {{"grid", sheet_grid().w, sheet_grid().h}, {"clipped", 200, 56}};

INSTANTIATE_TEST_SUITE_P(
    Programs, Memcheck,
    ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kSheets)),
    [](const auto &info) {
      return std::string(program_short_name(std::get<0>(info.param))) + "_" +
             std::get<1>(info.param).name;
    });

}  // namespace
