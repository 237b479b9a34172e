// The benchmark's own measuring: rss_spawn charges a program only its own
// memory, and page_bench measures every program on every sheet and tells
// the page buffer apart from the floor.  No figure is judged against a
// target here; that is the benchmark's report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "png_file.h"
#include "process.h"
#include "test_support.h"

namespace {

// Runs a command to its end; its status.
ExitStatus run(const std::vector<std::string> &argv, const std::string &stdout_path = "") {
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdout_path = stdout_path;
  std::string error;
  ExitStatus status;
  EXPECT_TRUE(run_to_end(spec, 120000, &status, &error)) << error;
  return status;
}

struct SpawnCase {
  const char *name;
  std::vector<std::string> program;
  long min_kib, max_kib;  // the peak it must report
};

void PrintTo(const SpawnCase &c, std::ostream *os) { *os << c.name; }

class RssSpawn : public ::testing::TestWithParam<SpawnCase> {};

// The test process holds 256 MiB when it starts rss_spawn, which is what a
// program forked straight from it would be charged.
TEST_P(RssSpawn, ReportsTheProgramsOwnPeak) {
  std::vector<char> held(256 << 20);
  for (size_t i = 0; i < held.size(); i += 4096) held[i] = 1;
  TempDir dir;
  std::vector<std::string> argv{RSS_SPAWN, dir / "peak"};
  argv.insert(argv.end(), GetParam().program.begin(), GetParam().program.end());
  ExitStatus status = run(argv);
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  long kib = std::atol(read_file(dir / "peak").c_str());
  EXPECT_GE(kib, GetParam().min_kib);
  EXPECT_LE(kib, GetParam().max_kib);
  EXPECT_EQ(held[4096], 1);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, RssSpawn,
    ::testing::Values(SpawnCase{"small", {"true"}, 1, 16 << 10},
                      SpawnCase{"holding_64_MiB",
                                {"dd", "if=/dev/zero", "of=/dev/null", "bs=64M", "count=1", "status=none"},
                                64 << 10, 128 << 10}),
    [](const ::testing::TestParamInfo<SpawnCase> &info) { return std::string(info.param.name); });

TEST(RssSpawnStatus, IsTheProgramsStatusOrSignal) {
  TempDir dir;
  ExitStatus code = run({RSS_SPAWN, dir / "peak", "sh", "-c", "exit 3"});
  EXPECT_TRUE(code.exited && code.code == 3) << code.describe();
  ExitStatus signal = run({RSS_SPAWN, dir / "peak", "sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(!signal.exited && signal.signal == SIGTERM) << signal.describe();
  ExitStatus missing = run({RSS_SPAWN, dir / "peak", "/nonexistent/program"});
  EXPECT_TRUE(missing.exited && missing.code == 127) << missing.describe();
}

struct MeasuredRun {
  std::string sheet, program;
  int round;
  double ms_to_page, ms_key_to_exit, rss_kib;
};

std::vector<MeasuredRun> read_runs(const std::string &path) {
  std::vector<MeasuredRun> runs;
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream s(line);
    MeasuredRun r;
    s >> r.sheet >> r.program >> r.round >> r.ms_to_page >> r.ms_key_to_exit >> r.rss_kib;
    if (s) runs.push_back(r);
  }
  return runs;
}

TEST(PageBench, MeasuresEveryProgramOnEverySheet) {
  TempDir out;
  ExitStatus status = run({PAGE_BENCH, "--runs", "2", "--out", out.path()}, out / "stdout.txt");
  ASSERT_TRUE(status.exited && status.code == 0) << status.describe();

  std::vector<MeasuredRun> runs = read_runs(out / "page_bench_runs.tsv");
  const std::string grid = std::to_string(sheet_grid().w) + "x" + std::to_string(sheet_grid().h);
  std::vector<std::string> programs = {"floor_page"};
  for (Program p : kPrograms) programs.push_back(program_name(p));
  for (const std::string &sheet : {grid, std::string("320x240"), std::string("640x480")})
    for (const std::string &program : programs)
      for (int round : {1, 2}) {
        const MeasuredRun *found = nullptr;
        for (const MeasuredRun &r : runs)
          if (r.sheet == sheet && r.program == program && r.round == round) found = &r;
        ASSERT_NE(found, nullptr) << sheet << " " << program << " round " << round;
        EXPECT_GT(found->ms_to_page, 0);
        EXPECT_GT(found->ms_key_to_exit, 0);
        EXPECT_GT(found->rss_kib, 0);
      }
  // Each program holds a 640 x 480 x 4 page buffer (1200 KiB) that the floor
  // does not: a peak taken from the benchmark rather than the program, or
  // from the wrong program, would not show it.
  for (const MeasuredRun &p : runs) {
    if (p.program == "floor_page") continue;
    for (const MeasuredRun &f : runs) {
      if (f.program == "floor_page" && f.sheet == p.sheet && f.round == p.round) {
        EXPECT_GT(p.rss_kib - f.rss_kib, 600) << p.program << " on " << p.sheet;
      }
    }
  }

  std::string report = read_file(out / "stdout.txt");
  EXPECT_EQ(report, read_file(out / "page_bench.md"));
  EXPECT_NE(report.find("| 640 x 480 | membuf_test |"), std::string::npos) << report;
  EXPECT_NE(report.find("| RLE8, "), std::string::npos) << report;
  Image plot;
  EXPECT_TRUE(read_png(out / "page_bench.png", &plot));
  EXPECT_GT(plot.w, 0);
}

}  // namespace
