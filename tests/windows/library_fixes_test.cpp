// The library's fixes of its DirectDraw path (tools/fixes/windows/,
// doc/library-faults.md), proven on the shipped programs and the real
// library under the strict DirectDraw (doc/strict_ddraw.md), each library
// built by windows/build.sh and run by windows/verdict.sh:
//
//   SpriteRead  video-sprite-unlocked-read.patch: without it membuf_test's
//               draw_sprite reads the video sub-bitmap after its unlock (in
//               _linear_draw_sprite32, src/c/cspr.h); with the series both
//               programs lock as often as they unlock, touch nothing after
//               an unlock, and draw right pages.
//   LostBlt     lost-blt-retry.patch: a surface lost at a Blt of
//               sysbuf_test's is dropped without it (never restored before
//               the next call) and restored and the Blt made again with it.
//   LossSweep   tools/loss_sweep.sh on the first calls of each kind.
//
// Each run has its own X server and copy of the Wine prefix (verdict.sh).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "strict_log.h"
#include "test_support.h"

namespace {

constexpr int kBuildMs = 900000;    // a library and the programs from nothing
constexpr int kVerdictMs = 420000;  // both programs judged
constexpr int kSweepMs = 840000;    // a sweep of a few losses, the build included

struct Command {
  bool ran = false;
  ExitStatus status;
  std::string output;
  std::string error;
};

Command run_command(const std::vector<std::string> &argv, const std::map<std::string, std::optional<std::string>> &env,
                    int timeout_ms) {
  TempDir dir("fixes_command");
  Command c;
  ProcessSpec spec{argv, "", env, dir / "out.txt", dir / "out.txt"};
  c.ran = run_to_end(spec, timeout_ms, &c.status, &c.error);
  c.output = read_file(dir / "out.txt");
  return c;
}

// The fixes of tools/fixes/windows/series, each line's first file (the one
// for 4.4.3 and later, the tree built here).
std::vector<std::string> series_fixes() {
  std::ifstream in(project_file("tools/fixes/windows/series"));
  std::vector<std::string> fixes;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    fixes.push_back(line.substr(0, line.find('|')));
  }
  return fixes;
}

// windows/build.sh's options for the library with the series but `left_out`
// ("" for the whole series, as the suite's other Windows tests build it).
std::vector<std::string> library_options(const std::string &left_out) {
  if (left_out.empty()) return {};
  std::vector<std::string> options{"--as-released"};
  bool found = false;
  for (const std::string &fix : series_fixes()) {
    if (fix == left_out) {
      found = true;
      continue;
    }
    options.push_back("--fix");
    options.push_back(project_file("tools/fixes/windows/" + fix));
  }
  EXPECT_TRUE(found) << left_out << " is not in tools/fixes/windows/series";
  return options;
}

struct Build {
  std::string programs, dll, error;
};

// One build a set of options, made once per test program.
const Build &windows_build(const std::string &left_out) {
  static std::map<std::string, Build> builds;
  auto known = builds.find(left_out);
  if (known != builds.end()) return known->second;
  Build b;
  const std::string build_dir = project_file("build/windows");
  std::vector<std::string> argv{"bash", project_file("windows/build.sh")};
  for (const std::string &o : library_options(left_out)) argv.push_back(o);
  argv.push_back(build_dir);
  Command c = run_command(argv, {}, kBuildMs);
  const std::string done = "build.sh: done: ";
  const size_t at = c.output.rfind(done);
  if (!c.ran || !c.status.exited || c.status.code != 0 || at == std::string::npos) {
    b.error = "windows/build.sh failed (" + (c.ran ? c.status.describe() : c.error) + "):\n" + c.output;
  } else {
    b.programs = c.output.substr(at + done.size());
    b.programs.erase(b.programs.find_last_not_of("\n") + 1);
    b.dll = build_dir + "/strict_ddraw/x86_64/ddraw.dll";
  }
  return builds[left_out] = b;
}

struct Judged {
  Command verdict;
  nlohmann::json results;
  std::map<std::string, strict_log::Log> logs;  // by program
  std::string error;
};

// Both programs of `build` judged on the strict DirectDraw in `mode`, with
// the loss `lose` ("" for none), their logs read and their frames named.
Judged judge(const Build &build, const std::string &mode, const std::string &lose, const TempDir &out) {
  Judged j;
  j.verdict = run_command({"bash", project_file("windows/verdict.sh"), "--programs", build.programs, out / "report"},
                          {{"WINDOWS_RUN_STRICT", mode},
                           {"WINDOWS_RUN_STRICT_DLL", build.dll},
                           {"WINDOWS_RUN_STRICT_LOG_DIR", out.path()},
                           {"WINDOWS_RUN_STRICT_LOSE", lose}},
                          kVerdictMs);
  if (!j.verdict.ran) {
    j.error = j.verdict.error;
    return j;
  }
  try {
    j.results = nlohmann::json::parse(read_file(out / "report/results.json"));
  } catch (const std::exception &e) {
    j.error = std::string("no results (") + e.what() + "); the verdict said:\n" + j.verdict.output;
    return j;
  }
  std::map<std::string, std::string> modules;
  for (const char *p : {"sysbuf_test", "membuf_test"}) modules[std::string(p) + ".exe"] = build.programs + "/" + p + ".exe";
  for (const char *p : {"sysbuf_test", "membuf_test"}) {
    std::string error;
    std::optional<strict_log::Log> log = strict_log::read(out / (std::string(p) + ".strict.jsonl"), &error);
    if (!log || !strict_log::name_frames(&*log, modules, 20000, &error)) {
      j.error = std::string(p) + ": " + error;
      return j;
    }
    j.logs[p] = *log;
  }
  return j;
}

std::string page_state(const nlohmann::json &results, const std::string &program) {
  for (const nlohmann::json &p : results.at("programs"))
    if (p.at("name") == program) return p.at("state").get<std::string>();
  return "(not in the results)";
}

// --- the stale read of a video sprite ----------------------------------------------

struct SpriteCase {
  const char *name;
  const char *left_out;  // the fix left out of the series, or "" for the whole series
  const char *mode;
  bool breaches;         // membuf_test's draw_sprite reads after an unlock
};

const SpriteCase kSpriteCases[] = {
    {"without_fix_stopped", "video-sprite-unlocked-read.patch", "stop", true},
    {"without_fix_recorded", "video-sprite-unlocked-read.patch", "record", true},
    {"fixed_stopped", "", "stop", false},
    {"fixed_recorded", "", "record", false},
};

void PrintTo(const SpriteCase &c, std::ostream *os) { *os << c.name; }

class SpriteRead : public ::testing::TestWithParam<SpriteCase> {};

TEST_P(SpriteRead, Judged) {
  const SpriteCase &c = GetParam();
  const Build &build = windows_build(c.left_out);
  ASSERT_TRUE(build.error.empty()) << build.error;
  TempDir out("sprite_read");
  Judged j = judge(build, c.mode, "", out);
  ASSERT_TRUE(j.error.empty()) << j.error;
  for (const char *program : {"sysbuf_test", "membuf_test"}) {
    const strict_log::Log &log = j.logs.at(program);
    ASSERT_TRUE(log.loaded && log.counts) << program << ": the strict DirectDraw did not see it through:\n"
                                          << read_file(out / (std::string(program) + ".strict.jsonl"));
    EXPECT_EQ(log.loaded->mode, c.mode);
    EXPECT_GT(log.counts->locks, 0) << program;
    EXPECT_EQ(log.counts->copies, log.counts->locks) << program;
    if (c.breaches && std::string(program) == "membuf_test") {
      ASSERT_FALSE(log.breaches.empty()) << program;
      for (const strict_log::Breach &b : log.breaches) {
        EXPECT_EQ(b.access, "read");
        EXPECT_EQ(b.surface.kind, "video");
        ASSERT_FALSE(b.at.empty());
        EXPECT_TRUE(b.at.front().in_function("_linear_draw_sprite32") && b.at.front().in_file("src/c/cspr.h"))
            << "breach " << b.n << " is not in _linear_draw_sprite32";
      }
      if (std::string(c.mode) == "stop") {
        EXPECT_EQ(log.breaches.size(), 1u);
        EXPECT_NE(page_state(j.results, program), "right");
      } else {
        // One lock read after its unlock for each frame's draw_sprite.
        EXPECT_EQ(log.counts->touched_locks, static_cast<long long>(sheet_frames().size()));
      }
      continue;
    }
    EXPECT_TRUE(log.breaches.empty()) << program << ":\n" << read_file(out / (std::string(program) + ".strict.jsonl"));
    EXPECT_EQ(log.counts->breaches, 0) << program;
    EXPECT_EQ(log.counts->touched_locks, 0) << program;
    EXPECT_EQ(log.counts->unlocks, log.counts->locks) << program;
    EXPECT_TRUE(log.held.empty()) << program << ": a lock held";
    EXPECT_EQ(page_state(j.results, program), "right") << j.verdict.output;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SpriteRead, ::testing::ValuesIn(kSpriteCases),
                         [](const ::testing::TestParamInfo<SpriteCase> &info) { return info.param.name; });

// --- a surface lost at a Blt -------------------------------------------------------

struct BltCase {
  const char *name;
  const char *left_out;
  int n;         // the Blt of the run the surface is lost at
  bool retried;  // restored, and the Blt made again; else dropped
};

// sysbuf_test's Blts onto its page buffer (a system surface): its
// clear_to_color and its 22 colour-keyed masked_blit and draw_sprite
// calls, the 4th to the 26th Blt of the run or thereabouts (the window's
// updates, Blts onto the primary surface, come in between as the window
// thread makes them); the 12th and the 20th are among them in any order.
const BltCase kBltCases[] = {
    {"dropped_12", "lost-blt-retry.patch", 12, false},
    {"retried_12", "", 12, true},
    {"dropped_20", "lost-blt-retry.patch", 20, false},
    {"retried_20", "", 20, true},
};

void PrintTo(const BltCase &c, std::ostream *os) { *os << c.name; }

class LostBlt : public ::testing::TestWithParam<BltCase> {};

TEST_P(LostBlt, Judged) {
  const BltCase &c = GetParam();
  const Build &build = windows_build(c.left_out);
  ASSERT_TRUE(build.error.empty()) << build.error;
  TempDir out("lost_blt");
  Judged j = judge(build, "record", "blt:" + std::to_string(c.n), out);
  ASSERT_TRUE(j.error.empty()) << j.error;
  const strict_log::Log &log = j.logs.at("sysbuf_test");
  const std::string all = read_file(out / "sysbuf_test.strict.jsonl");
  ASSERT_EQ(log.lost.size(), 1u) << all;
  EXPECT_EQ(log.lost.front().call, "Blt");
  EXPECT_EQ(log.lost.front().n, c.n);
  EXPECT_EQ(log.lost.front().surface.kind, "system") << all;
  ASSERT_EQ(log.after_loss.size(), 1u) << all;
  const strict_log::AfterLoss &a = log.after_loss.front();
  EXPECT_EQ(a.retried, c.retried) << all;
  EXPECT_EQ(a.dropped, !c.retried) << all;
  EXPECT_TRUE(log.breaches.empty()) << all;
  if (c.retried) {
    // The next call is that Blt again, and the program runs to its end.
    EXPECT_EQ(a.next.value_or(""), "Blt");
    ASSERT_TRUE(log.counts) << all;
    EXPECT_GE(log.counts->restores, 1);
  } else {
    // Every later Blt onto the page buffer finds it still lost (only a
    // Lock restores it, and the program's calls left are Blts), the blit of
    // the page to the screen among them: no page is ever shown.
    EXPECT_NE(page_state(j.results, "sysbuf_test"), "right") << j.verdict.output;
  }
  // membuf_test makes fewer Blts: the loss never comes.
  EXPECT_TRUE(j.logs.at("membuf_test").lost.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LostBlt, ::testing::ValuesIn(kBltCases),
                         [](const ::testing::TestParamInfo<BltCase> &info) { return info.param.name; });

// --- the loss sweep ----------------------------------------------------------------

struct SweepCase {
  const char *name;
  const char *left_out;
  bool blts_retried;  // every lost Blt made again (the sweep then exits 0)
};

const SweepCase kSweepCases[] = {
    {"without_blt_fix", "lost-blt-retry.patch", false},
    {"fixed", "", true},
};

void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

class LossSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(LossSweep, Outcomes) {
  const SweepCase &c = GetParam();
  const Build &build = windows_build(c.left_out);
  ASSERT_TRUE(build.error.empty()) << build.error;
  TempDir out("loss_sweep");
  const int most = 2;
  Command sweep = run_command({"bash", project_file("tools/loss_sweep.sh"), "--programs", build.programs, "--max",
                               std::to_string(most), out / "sweep"},
                              {}, kSweepMs);
  ASSERT_TRUE(sweep.ran) << sweep.error;
  if (c.blts_retried)
    EXPECT_TRUE(sweep.status.exited && sweep.status.code == 0) << sweep.status.describe() << "\n" << sweep.output;
  nlohmann::json rows;
  try {
    rows = nlohmann::json::parse(read_file(out / "sweep/loss_sweep.json")).at("rows");
  } catch (const std::exception &e) {
    FAIL() << "no loss_sweep.json (" << e.what() << "):\n" << sweep.output;
  }
  std::map<std::string, const nlohmann::json *> by_key;
  for (const nlohmann::json &r : rows)
    by_key[r.at("program").get<std::string>() + " " + r.at("call").get<std::string>() + ":" +
           std::to_string(r.at("n").get<int>())] = &r;
  // Both programs make more than `most` Locks, Unlocks and Blts: every loss
  // happens.  The library restores and locks (unlocks) again at a lost Lock
  // (Unlock) whatever the fix (gfx_directx_lock, gfx_directx_unlock); with
  // lost-blt-retry.patch a lost Blt is made again too.  A row is a fault
  // exactly when the loss was dropped.
  for (const char *program : {"sysbuf_test", "membuf_test"})
    for (const char *call : {"lock", "unlock", "blt"})
      for (int n = 1; n <= most; ++n) {
        const std::string key = std::string(program) + " " + call + ":" + std::to_string(n);
        ASSERT_TRUE(by_key.count(key)) << key << " is not in the sweep:\n" << sweep.output;
        const nlohmann::json &r = *by_key[key];
        ASSERT_FALSE(r.contains("error")) << key << ": " << r.dump();
        EXPECT_TRUE(r.at("lost").get<bool>()) << key;
        if (std::string(call) != "blt" || c.blts_retried) {
          EXPECT_TRUE(r.at("ended").get<bool>()) << key << ": " << r.dump();
          EXPECT_EQ(r.at("library"), "retried") << key << ":\n" << sweep.output;
        }
        EXPECT_EQ(r.at("fault").get<bool>(), r.at("library") == "dropped") << key;
      }
}

INSTANTIATE_TEST_SUITE_P(Cases, LossSweep, ::testing::ValuesIn(kSweepCases),
                         [](const ::testing::TestParamInfo<SweepCase> &info) { return info.param.name; });

}  // namespace
