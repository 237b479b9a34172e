// The command lines of the matrix's tools (verdict/matrix/arguments.h):
// each takes its own options wherever they stand, and refuses an option it
// does not know, or one given without its value, with status 2 and why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

struct ToolCase {
  const char *name;
  std::vector<std::string> argv;
  int status;
  const char *said;  // on stdout for status 0, on stderr otherwise
};

void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

class ToolArguments : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArguments, TakeTheirOptionsAndSayWhatIsWrong) {
  TempDir dir;
  std::string error;
  ExitStatus status;
  ASSERT_TRUE(run_to_end({GetParam().argv, dir.path(), {}, dir / "out.txt", dir / "err.txt"}, 30000, &status,
                         &error))
      << error;
  const std::string said = read_file(dir / (GetParam().status == 0 ? "out.txt" : "err.txt"));
  EXPECT_TRUE(status.exited && status.code == GetParam().status) << status.describe() << "\n" << said;
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolArguments,
    ::testing::Values(
        ToolCase{"matrix_report_list_after_a_leg", {build_file(MATRIX_REPORT), "x11-24", "--list", "--legs", legs_file()}, 0,
                 "x11-24\tx11\tXWIN\t24"},
        ToolCase{"matrix_report_value_missing", {build_file(MATRIX_REPORT), "--list", "--legs"}, 2,
                 "matrix_report: --legs needs a value\n"},
        ToolCase{"matrix_report_unknown_option", {build_file(MATRIX_REPORT), "--legs", legs_file(), "--lst"}, 2,
                 "matrix_report: unknown option --lst\n"},
        ToolCase{"matrix_report_no_legs_file", {build_file(MATRIX_REPORT), "--list"}, 2, "matrix_report: give --legs\n"},
        ToolCase{"matrix_report_runs_checked", {build_file(MATRIX_REPORT), "--legs", legs_file(), "--runs", "0", "--list"}, 2,
                 "matrix_report: --runs: a number of runs from 1 to 1000, not 0\n"},
        ToolCase{"compare_report_value_missing", {build_file(COMPARE_REPORT), "--legs", legs_file(), "--check"}, 2,
                 "compare_report: --check needs a value\n"},
        ToolCase{"compare_report_unknown_option", {build_file(COMPARE_REPORT), "--legs", legs_file(), "--chek", "x"}, 2,
                 "compare_report: unknown option --chek\n"},
        ToolCase{"history_report_value_missing", {build_file(HISTORY_REPORT), "--legs", legs_file(), "--out", "o", "--leg"}, 2,
                 "history_report: --leg needs a value\n"},
        ToolCase{"history_report_no_out", {build_file(HISTORY_REPORT), "--legs", legs_file(), "rev"}, 2,
                 "history_report: give --out\n"},
        ToolCase{"matrix_stress_tally_unknown_option", {build_file(MATRIX_STRESS_TALLY), "--legs", legs_file(), "--oot", "x"}, 2,
                 "matrix_stress_tally: unknown option --oot\n"}),
    [](const ::testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.name); });

}  // namespace
