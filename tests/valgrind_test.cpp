// A run under valgrind's memcheck: the sheet cut off at x = 200 leaves the
// last ufo frame clipped, the case where a frame made past the sheet's edge
// would read and write outside it.

#include <gtest/gtest.h>

#include <regex>

#include "expected_page.h"
#include "page_run.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

class Memcheck : public ::testing::TestWithParam<Program> {};

TEST_P(Memcheck, ClippedSheetRunsWithoutMemoryErrors) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir work, out;
  draw_sheet(work / "sheet.bmp", 200, 56);
  Image expected;
  std::string error;
  ASSERT_TRUE(expected_page(work / "sheet.bmp", GetParam(), &expected, &error)) << error;

  PageRunOptions o;
  std::string program = unprofiled_program(GetParam());
  o.argv = {"valgrind", "--error-exitcode=99", "--log-file=" + (out / "memcheck.txt"), program};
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
}

INSTANTIATE_TEST_SUITE_P(Programs, Memcheck, ::testing::Values(Program::sysbuf, Program::membuf),
                         [](const auto &info) {
                           return std::string(info.param == Program::sysbuf ? "sysbuf" : "membuf");
                         });

}  // namespace
