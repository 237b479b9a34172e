// The benchmark's own measuring: rss_spawn charges a program only its own
// memory, page_bench measures every program on every sheet and tells the
// page buffer apart from the floor, and matrix_stress_tally counts what
// runs of the matrix came to.  No figure is judged against a
// target here; that is the benchmark's report.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "page_layout.h"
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
  std::vector<std::string> argv{build_file(RSS_SPAWN), dir / "peak"};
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
  ExitStatus code = run({build_file(RSS_SPAWN), dir / "peak", "sh", "-c", "exit 3"});
  EXPECT_TRUE(code.exited && code.code == 3) << code.describe();
  ExitStatus signal = run({build_file(RSS_SPAWN), dir / "peak", "sh", "-c", "kill -TERM $$"});
  EXPECT_TRUE(!signal.exited && signal.signal == SIGTERM) << signal.describe();
  ExitStatus missing = run({build_file(RSS_SPAWN), dir / "peak", "/nonexistent/program"});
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
  ExitStatus status = run({build_file(PAGE_BENCH), "--runs", "2", "--out", out.path()}, out / "stdout.txt");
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

// A leg folder of one matrix run as the matrix leaves it: the verdict's
// results with the given exit status, each program's retry lines, its page
// seen or not (and why not), and the status and driver files.
struct FakeProgram {
  bool page_seen = true;
  std::vector<std::string> retries;
  std::string problem;  // when no page was seen
};

void write_leg(const std::string &dir, int status, int wrong, const std::vector<FakeProgram> &programs) {
  using nlohmann::json;
  std::filesystem::create_directories(dir);
  json r = {{"format", 1}, {"exit_status", status}, {"headline", "the verdict's headline"}, {"problem", ""}};
  r["programs"] = json::array();
  for (size_t i = 0; i < programs.size(); ++i) {
    const FakeProgram &fp = programs[i];
    json program = {{"name", program_name(kPrograms[i])},
                    {"page_seen", fp.page_seen},
                    {"ms_to_page", fp.page_seen ? json(900.0) : json()},
                    {"retries", fp.retries},
                    {"visual", fp.page_seen ? json("depth 24 TrueColor") : json()},
                    {"problems", fp.page_seen ? json::array() : json::array({fp.problem})},
                    {"stderr", ""}};
    program["regions"] = json::array();
    for (const std::string &region : page_regions()) {
      json c = {{"region", region}, {"state", fp.page_seen ? "ok" : "not judged"}};
      if (fp.page_seen) c["wrong"] = 0;
      if (fp.page_seen && wrong && region == "caption 1")
        c = {{"region", region}, {"state", "differs"}, {"wrong", wrong}, {"first", {{"x", 0}, {"y", 0}}},
             {"expected", {{"pixel", 0}, {"rgb", "#000000"}, {"said", "#000000"}}},
             {"actual", {{"pixel", 0xff00ff}, {"rgb", "#ff00ff"}, {"said", "#ff00ff"}}}};
      program["regions"].push_back(c);
    }
    r["programs"].push_back(program);
  }
  std::ofstream(dir + "/results.json") << r.dump();
  std::ofstream(dir + "/status") << status << "\n";
  std::ofstream(dir + "/driver.txt") << "sysbuf_test: driver DXWN DirectDraw window\n"
                                     << "membuf_test: driver DXWN DirectDraw window\n";
}

void write_run(const std::string &dir, int status, const std::string &log) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir + "/matrix.status") << status << "\n";
  std::ofstream(dir + "/matrix.log") << log;
}

// Four runs of one leg: right after a start that hung; a wrong page after a
// start that ended early and a key pressed again; a black window; and a run
// whose build failed before any leg.  Each is counted once, in its column,
// and every run that failed is named with the first line of its failure.
TEST(MatrixStressTally, CountsEachRunOfEachLeg) {
  TempDir out;
  const std::string leg = "dxwn-32-gdi";
  const std::string hung =
      "run.sh: retry: sysbuf_test no window after 20s; started it again (retry 1 of at most 2)";
  const std::string early =
      "run.sh: retry: membuf_test ended with status 3 before its window appeared; started it again (retry 1 of at "
      "most 2)";
  write_run(out / "run-0001", 0, "matrix: index.html (exit status 0)\n");
  write_leg(out / ("run-0001/" + leg), 0, 0, {{true, {hung}, ""}, {}});
  write_run(out / "run-0002", 1, "matrix: index.html (exit status 1)\n");
  write_leg(out / ("run-0002/" + leg), 1, 255, {{}, {true, {early, "verdict: key: pressed again"}, ""}});
  write_run(out / "run-0003", 2, "matrix: index.html (exit status 2)\n");
  write_leg(out / ("run-0003/" + leg), 2, 0,
            {{false, {hung, hung}, "no page: no settled page within 20000 ms"}, {}});
  write_run(out / "run-0004", 2, "matrix.sh: building for Windows\nmatrix.sh: the Windows build failed\n");

  ExitStatus status = run({build_file(MATRIX_STRESS_TALLY), "--legs", legs_file(), "--out", out / "tally.md",
                           out / "run-0001", out / "run-0002", out / "run-0003", out / "run-0004"},
                          out / "stdout.txt");
  ASSERT_TRUE(status.exited && status.code == 0) << status.describe();
  const std::string tally = read_file(out / "stdout.txt");
  EXPECT_EQ(tally, read_file(out / "tally.md"));
  // runs, then the states best first: right, fixed by, right with the
  // fix, not available, unjudgeable, known fault, XPASS, breach, differs,
  // did not end, not judged; starts hung (runs with one), other retries, black
  // windows (runs with one), no window.
  EXPECT_NE(tally.find("| leg | runs | right | fixed by | right with the fix | not available | unjudgeable | "
                       "known fault | XPASS | breach | differs | did not end | not judged |"),
            std::string::npos)
      << tally;
  EXPECT_NE(tally.find("| dxwn-32-gdi | 3 | 1 | · | · | · | · | · | · | · | 1 | · | 1 | 3 (2) | 2 | 1 (1) | · |\n"),
            std::string::npos)
      << tally;
  EXPECT_NE(tally.find("over 4 runs: 0: 1 run; 1: 1 run; 2: 2 runs\n"), std::string::npos) << tally;
  EXPECT_NE(tally.find("- run-0002 (exit 1): dxwn-32-gdi: differs\n"), std::string::npos) << tally;
  EXPECT_NE(tally.find("- run-0003 (exit 2): dxwn-32-gdi: not judged: the verdict's headline (exit status 2)\n"),
            std::string::npos)
      << tally;
  EXPECT_NE(tally.find("- run-0004 (exit 2): matrix.sh: the Windows build failed\n"), std::string::npos) << tally;
  EXPECT_EQ(tally.find("run-0001 ("), std::string::npos) << tally;
}

TEST(MatrixStressTally, RefusesWhatIsNoRun) {
  TempDir out;
  EXPECT_EQ(run({build_file(MATRIX_STRESS_TALLY), "--legs", legs_file(), out / "missing"}).code, 2);
  EXPECT_EQ(run({build_file(MATRIX_STRESS_TALLY), "--legs", legs_file()}).code, 2);
  EXPECT_EQ(run({build_file(MATRIX_STRESS_TALLY), "--legs", out / "no-legs.tsv", out.path()}).code, 2);
}

}  // namespace
