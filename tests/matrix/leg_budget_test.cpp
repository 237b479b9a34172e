// How many legs the matrix runs at once (verdict/matrix/leg_budget.h): the
// table of what a leg uses read or refused with its line, a leg's share on
// a machine of so many cores, and the machine's memory available.

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "leg_budget.h"
#include "process.h"

namespace {

std::string table_file(const TempDir &dir, const std::string &text) {
  const std::string path = dir / "leg_cost.tsv";
  std::ofstream(path) << text;
  return path;
}

TEST(LegBudget, ReadsEveryRowPastTheComments) {
  TempDir dir;
  std::vector<LegCost> costs;
  std::string error;
  ASSERT_TRUE(read_leg_costs(table_file(dir, "# a comment\n#system\twall_s\tcores\tpeak_mib\tbound_s\tstep_s\n"
                                             "x11\t4\t0.9\t126\t10\t0.5\nwindows\t16\t1.6\t371\t20\t2.5\n"),
                             &costs, &error))
      << error;
  ASSERT_EQ(costs.size(), 2u);
  EXPECT_EQ(costs[1].system, "windows");
  EXPECT_DOUBLE_EQ(costs[1].wall_s, 16);
  EXPECT_DOUBLE_EQ(costs[1].cores, 1.6);
  EXPECT_DOUBLE_EQ(costs[1].peak_mib, 371);
  EXPECT_DOUBLE_EQ(costs[1].bound_s, 20);
  EXPECT_DOUBLE_EQ(costs[1].step_s, 2.5);
}

struct BadTable {
  const char *name, *text, *said;
};
void PrintTo(const BadTable &c, std::ostream *os) { *os << c.name; }
class LegBudgetRefuses : public ::testing::TestWithParam<BadTable> {};

TEST_P(LegBudgetRefuses, ATableThatIsNotRightWithItsLine) {
  TempDir dir;
  std::vector<LegCost> costs;
  std::string error;
  EXPECT_FALSE(read_leg_costs(table_file(dir, GetParam().text), &costs, &error));
  EXPECT_NE(error.find(GetParam().said), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Tables, LegBudgetRefuses,
    ::testing::Values(BadTable{"FieldMissing", "x11\t4\t0.9\t126\t10\n", "line 1: 6 fields"},
                      BadTable{"UnknownSystem", "#\nmac\t4\t0.9\t126\t10\t0.5\n", "line 2: the system is x11 or windows"},
                      BadTable{"ZeroCores", "x11\t4\t0\t126\t10\t0.5\n", "cores is a number above 0, not 0"},
                      BadTable{"NotANumber", "x11\t4\t0.9\t126MiB\t10\t0.5\n", "peak_mib is a number above 0"},
                      BadTable{"NegativeStep", "x11\t4\t0.9\t126\t10\t-1\n", "step_s is a number above 0"},
                      BadTable{"Twice", "x11\t4\t0.9\t126\t10\t0.5\nx11\t4\t0.9\t126\t10\t0.5\n",
                               "line 2: x11 is given twice"}),
    [](const ::testing::TestParamInfo<BadTable> &i) { return std::string(i.param.name); });

TEST(LegBudget, ANoTableIsRefused) {
  std::vector<LegCost> costs;
  std::string error;
  EXPECT_FALSE(read_leg_costs("/nonexistent/leg_cost.tsv", &costs, &error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
}

struct ShareCase {
  const char *name;
  LegCost cost;
  int cores;
  double busy;
  long demand, limit, memory, wall;
};
void PrintTo(const ShareCase &c, std::ostream *os) { *os << c.name; }
class LegShares : public ::testing::TestWithParam<ShareCase> {};

// The demand a leg may run with is the cores free times the slowdown that
// keeps its bounded step within half its bound.
TEST_P(LegShares, AreTheCoresTimesTheSlowdownItsBoundLeaves) {
  const ShareCase &c = GetParam();
  const LegShare s = leg_share(c.cost, c.cores, c.busy);
  EXPECT_EQ(s.system, c.cost.system);
  EXPECT_EQ(s.demand_millicores, c.demand);
  EXPECT_EQ(s.limit_millicores, c.limit);
  EXPECT_EQ(s.memory_kib, c.memory);
  EXPECT_EQ(s.wall_ms, c.wall);
}

INSTANTIATE_TEST_SUITE_P(
    Machines, LegShares,
    ::testing::Values(
        // 20 s over twice 2.5 s: a slowdown of 4, on 15 cores 60 cores of demand.
        ShareCase{"WindowsOn15", {"windows", 16, 1.6, 371, 20, 2.5}, 15, 0, 1600, 60000, 379904, 16000},
        ShareCase{"WindowsOn2", {"windows", 16, 1.6, 371, 20, 2.5}, 2, 0, 1600, 8000, 379904, 16000},
        // 10.5 of 15 cores busy with other work: 4.5 free.
        ShareCase{"WindowsOn15Busy", {"windows", 16, 1.6, 371, 20, 2.5}, 15, 10.5, 1600, 18000, 379904, 16000},
        // Every core busy: the legs have one.
        ShareCase{"WindowsAllBusy", {"windows", 16, 1.6, 371, 20, 2.5}, 15, 17, 1600, 4000, 379904, 16000},
        // A step that takes more than half its bound alone: the leg still runs, alone.
        ShareCase{"SlowStepRunsAlone", {"windows", 16, 1.6, 371, 20, 15}, 2, 0, 1600, 1600, 379904, 16000},
        ShareCase{"X11On1", {"x11", 4, 0.9, 126, 10, 0.5}, 1, 0, 900, 10000, 129024, 4000}),
    [](const ::testing::TestParamInfo<ShareCase> &i) { return std::string(i.param.name); });

// Two readings of /proc/stat: cpu0 idle throughout, cpu1 busy 3 ticks of
// 4, cpu2 busy throughout but not asked about; the line of all the CPUs
// is no CPU of its own.
TEST(LegBudget, BusyCoresAreTheCpusTimeNotIdle) {
  const std::string before =
      "cpu  100 0 100 1000 0 0 0 0 0 0\ncpu0 0 0 0 500 0 0 0 0 0 0\ncpu1 10 0 10 100 10 0 0 0 0 0\n"
      "cpu2 50 0 50 0 0 0 0 0 0 0\nintr 5\n";
  const std::string after =
      "cpu  200 0 200 2000 0 0 0 0 0 0\ncpu0 0 0 0 600 0 0 0 0 0 0\ncpu1 60 0 40 120 20 0 0 0 0 0\n"
      "cpu2 150 0 150 0 0 0 0 0 0 0\nintr 9\n";
  EXPECT_DOUBLE_EQ(busy_cores(before, after, {0, 1}), 80.0 / 110.0);
  EXPECT_DOUBLE_EQ(busy_cores(before, after, {0, 1, 2}), 80.0 / 110.0 + 1);
  EXPECT_DOUBLE_EQ(busy_cores(before, after, {7}), 0);
}

TEST(LegBudget, MemoryAvailableIsMeminfosField) {
  EXPECT_EQ(memory_available_kib("MemTotal:       24000000 kB\nMemFree:  100 kB\nMemAvailable:   21000000 kB\n"),
            21000000);
  EXPECT_EQ(memory_available_kib("MemTotal:       24000000 kB\nMemFree:  100 kB\n"), -1);
}

}  // namespace
