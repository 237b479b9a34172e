// The command lines of the matrix's tools (verdict/matrix/arguments.h):
// each takes its own options wherever they stand, and refuses an option it
// does not know, or one given without its value, with status 2 and why.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

// Runs the built tools as child processes, one table row to a test, and checks how each ends and a
// piece of what it prints. A row holds the whole command line, the status expected and the text to
// look for; the test body starts the command in a folder made for that test, with stdout and
// stderr sent to two files there, and then reads the one that the expected status picks. The rows
// share no state, so they can run in any order.
struct ToolCase {
  const char *name;
  std::vector<std::string> argv;
  int status;
  const char *said;  // on stdout for status 0, on stderr otherwise
};

// GoogleTest finds this by the type's namespace when it prints a parameter; without it a failed
// test would show the struct's raw bytes.
void PrintTo(const ToolCase &c, std::ostream *os) { *os << c.name; }

// The matrix_budget rows read the project's own table, so those that succeed look for a label, or
// for a figure that follows from the command line, and not for costs that change when the table is
// edited.
std::string leg_cost_file() { return project_file("tools/matrix/leg_cost.tsv"); }

class ToolArguments : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolArguments, TakeTheirOptionsAndSayWhatIsWrong) {
  TempDir dir;
  std::string error;
  ExitStatus status;
  // A command that could not be run ends the test here, since neither the status nor the output
  // files would then mean anything.
  ASSERT_TRUE(run_to_end({GetParam().argv, dir.path(), {}, dir / "out.txt", dir / "err.txt"}, 30000, &status,
                         &error))
      << error;
  const std::string said = read_file(dir / (GetParam().status == 0 ? "out.txt" : "err.txt"));
  // Both halves are needed: a tool killed by a signal has no exit code to compare.
  EXPECT_TRUE(status.exited && status.code == GetParam().status) << status.describe() << "\n" << said;
  // A part of the output is enough, but a line break in the expected text ties it to a line's
  // edge: "--lst\n" is not found in "--lstx", and "\nmemory\t" must begin a line after the first.
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
}

// The last argument names each test after its row, so a row's name must be unique and made of
// letters, digits and underscores, or GoogleTest refuses it.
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
                 "matrix_stress_tally: unknown option --oot\n"},
        // The matrix's own table on 2 cores: a line per system, then the memory.
        ToolCase{"matrix_budget_prints_the_systems_shares", {build_file(MATRIX_BUDGET), "--cores", "2", "--costs", leg_cost_file()}, 0,
                 "\nmemory\t"},
        ToolCase{"matrix_budget_busy_given", {build_file(MATRIX_BUDGET), "--cores", "2", "--busy", "0.5", "--costs", leg_cost_file()}, 0,
                 "\nbusy\t500\n"},
        ToolCase{"matrix_budget_busy_checked", {build_file(MATRIX_BUDGET), "--cores", "2", "--busy", "half", "--costs", leg_cost_file()}, 2,
                 "matrix_budget: --busy: a number of cores, not half\n"},
        ToolCase{"matrix_budget_no_costs", {build_file(MATRIX_BUDGET), "--cores", "2"}, 2, "matrix_budget: give --costs\n"},
        ToolCase{"matrix_budget_cores_checked", {build_file(MATRIX_BUDGET), "--costs", leg_cost_file(), "--cores", "0"}, 2,
                 "matrix_budget: --cores: a number of cores above 0, not 0\n"},
        ToolCase{"matrix_budget_no_meminfo", {build_file(MATRIX_BUDGET), "--costs", leg_cost_file(), "--cores", "2",
                 "--meminfo", "/nonexistent"}, 2, "matrix_budget: /nonexistent: no MemAvailable\n"}),
    [](const ::testing::TestParamInfo<ToolCase> &info) { return std::string(info.param.name); });

}  // namespace
