// The strict DirectDraw (windows/strict_ddraw/, doc/strict_ddraw.md) under
// Wine, through windows/run.sh's WINDOWS_RUN_STRICT, its log read and its
// frames named by verdict/strict_log.h:
//
//   StrictFixture   tests/windows/strict_fixture.c, a program that breaks the
//                   lock contract in one way each (a table of cases): the
//                   breach caught with its access and its site (the
//                   fixture's function and the line marked "contract: ...")
//                   named, a lock held at Blt, a surface lost at its first
//                   lock or blit and what the program did next; the forward
//                   control sees nothing.
//   StrictPrograms  the shipped programs, built for Windows, judged by
//                   windows/verdict.sh in each mode: membuf_test's
//                   draw_sprite reads a video sub-bitmap after its unlock
//                   (in _linear_draw_sprite32, src/c/cspr.h), sysbuf_test
//                   touches nothing outside a lock.
//
// Each test has its own X server and its own copy of the Wine prefix; the
// Windows build is the suite's (build/windows, as windows/verdict.sh makes
// it), made by the first test that needs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "page_layout.h"
#include "strict_log.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

constexpr int kBuildMs = 900000;    // the library and the programs from nothing
constexpr int kRunMs = 150000;      // a run of the fixture (run.sh's own bound is 120 s)
constexpr int kVerdictMs = 420000;  // both programs judged: two runs, each bounded by the verdict
constexpr int kNamesMs = 20000;     // addr2line

struct Command {
  bool ran = false;
  ExitStatus status;
  std::string output;
  std::string error;  // why it did not run to its end
};

Command run_command(const std::vector<std::string> &argv, const std::map<std::string, std::optional<std::string>> &env,
                    int timeout_ms, const std::string &cwd = "") {
  TempDir dir("strict_command");
  Command c;
  ProcessSpec spec{argv, cwd, env, dir / "out.txt", dir / "out.txt"};
  c.ran = run_to_end(spec, timeout_ms, &c.status, &c.error);
  c.output = read_file(dir / "out.txt");
  return c;
}

// The suite's Windows build of the library as released (its faults are
// what the strict DirectDraw must catch), made once per test program.
struct WindowsBuild {
  std::string programs;  // the programs' folder
  std::string dll;       // the strict DirectDraw, 64-bit
  std::string prefix;    // the Wine prefix beside the programs
  std::string error;
};

const WindowsBuild &windows_build() {
  static const WindowsBuild build = [] {
    WindowsBuild b;
    const std::string build_dir = project_file("build/windows");
    Command c = run_command({"bash", project_file("windows/build.sh"), "--as-released", build_dir}, {}, kBuildMs);
    const std::string done = "build.sh: done: ";
    const size_t at = c.output.rfind(done);
    if (!c.ran || !c.status.exited || c.status.code != 0 || at == std::string::npos) {
      b.error = "windows/build.sh --as-released " + build_dir + " failed (" + (c.ran ? c.status.describe() : c.error) + "):\n" +
                c.output;
      return b;
    }
    b.programs = c.output.substr(at + done.size());
    b.programs.erase(b.programs.find_last_not_of("\n") + 1);
    b.dll = build_dir + "/strict_ddraw/x86_64/ddraw.dll";
    std::error_code ignored;
    b.prefix = std::filesystem::canonical(b.programs + "/../wineprefix", ignored).string();
    return b;
  }();
  return build;
}

// A copy of the prefix for one test (hard links, as windows/verdict.sh makes
// its legs'), so that no two tests share a wineserver.
::testing::AssertionResult prefix_copy(const std::string &from, const std::string &to) {
  Command c = run_command({"bash", "-c", ". \"$1/tools/child_groups.sh\" && . \"$1/windows/wine.sh\" && wine_prefix_copy \"$2\" \"$3\"",
                           "prefix_copy", project_file(""), from, to},
                          {}, 120000);
  if (c.ran && c.status.exited && c.status.code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "cannot copy the prefix " << from << ": " << c.output << c.error;
}

// The 1-based number of the one line of `file` that holds `marker`.
int marked_line(const std::string &file, const std::string &marker) {
  std::ifstream in(file);
  std::string line;
  int found = 0;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(marker) != std::string::npos) {
      EXPECT_EQ(found, 0) << marker << " is on two lines of " << file;
      found = n;
    }
  EXPECT_NE(found, 0) << "no line of " << file << " holds " << marker;
  return found;
}

std::string describe(const strict_log::Frames &frames) {
  std::string out;
  for (const strict_log::Frame &f : frames) {
    out += "    " + f.module + "+0x" + ([&] {
             char hex[32];
             std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(f.rva));
             return std::string(hex);
           })();
    for (const SourceSite &s : f.sites) out += "  " + describe_site(s);
    out += "\n";
  }
  return out;
}

// Whether a frame is the function `function` at `file`:`line`.
bool has_site(const strict_log::Frames &frames, const std::string &function, const std::string &file, int line) {
  for (const strict_log::Frame &f : frames)
    for (const SourceSite &s : f.sites)
      if (s.function == function && s.line == line && s.file.size() >= file.size() &&
          s.file.compare(s.file.size() - file.size(), file.size(), file) == 0)
        return true;
  return false;
}

std::optional<strict_log::Log> read_named(const std::string &path, const std::map<std::string, std::string> &modules) {
  std::string error;
  std::optional<strict_log::Log> log = strict_log::read(path, &error);
  EXPECT_TRUE(log) << error;
  if (!log) return log;
  EXPECT_TRUE(log->unreadable.empty()) << log->unreadable.front();
  EXPECT_TRUE(strict_log::name_frames(&*log, modules, kNamesMs, &error)) << error;
  return log;
}

// --- the fixture ------------------------------------------------------------------

struct FixtureCase {
  const char *name;
  const char *scenario;  // the fixture's CASE, also the function that breaks the contract
  const char *mode;
  const char *lose;    // STRICT_DDRAW_LOSE, or ""
  int status;          // the fixture's exit status
  const char *marker;  // the line the breach or the held lock is at, or nullptr
  const char *breach;  // its access, or nullptr for none
  const char *held;    // when a lock is seen held (Blt, wait, sleep, exit) and at a call its role, or nullptr
  const char *held_role;
  const char *lost;  // the call the surface is lost at, or nullptr
  bool restored, retried;
  const char *next;  // the call after the loss
};

const FixtureCase kFixtureCases[] = {
    {"read_stopped", "read_after_unlock", "stop", "", 93, "contract: read after unlock", "read", nullptr, nullptr,
     nullptr, false, false, nullptr},
    {"write_recorded", "write_after_unlock", "record", "", 0, "contract: write after unlock", "write", nullptr,
     nullptr, nullptr, false, false, nullptr},
    {"read_forwarded", "read_after_unlock", "forward", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, false,
     false, nullptr},
    {"held_at_blt", "blt_while_locked", "record", "", 0, "contract: blt while locked", nullptr, "Blt", "destination",
     nullptr, false, false, nullptr},
    {"held_while_waiting", "held_while_waiting", "record", "", 0, nullptr, nullptr, "wait", nullptr, nullptr, false,
     false, nullptr},
    {"held_while_sleeping", "held_while_sleeping", "record", "", 0, "contract: sleep while locked", nullptr, "sleep",
     nullptr, nullptr, false, false, nullptr},
    {"held_at_exit", "locked_at_exit", "stop", "", 0, nullptr, nullptr, "exit", nullptr, nullptr, false, false,
     nullptr},
    {"lost_at_lock_retried", "retry_after_loss", "record", "lock:1", 0, nullptr, nullptr, nullptr, nullptr, "Lock",
     true, true, "Lock"},
    {"lost_at_blt_retried", "retry_after_loss", "record", "blt:1", 0, nullptr, nullptr, nullptr, nullptr, "Blt", true,
     true, "Blt"},
    {"lost_at_blt_dropped", "ignore_loss", "stop", "blt:1", 0, nullptr, nullptr, nullptr, nullptr, "Blt", false, false,
     "Lock"},
};

void PrintTo(const FixtureCase &c, std::ostream *os) { *os << c.name; }

class StrictFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(StrictFixture, Caught) {
  const FixtureCase &c = GetParam();
  const WindowsBuild &build = windows_build();
  ASSERT_TRUE(build.error.empty()) << build.error;
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir work("strict_fixture");
  ASSERT_TRUE(prefix_copy(build.prefix, work / "wineprefix"));
  const std::string fixture = build_file("tests/windows/strict_fixture.exe");
  const std::string source = project_file("tests/windows/strict_fixture.c");
  const std::string log_path = work / "strict.jsonl";
  Command run = run_command({"bash", project_file("windows/run.sh"), fixture, c.scenario},
                            {{"DISPLAY", xvfb.display()},
                             {"WINDOWS_RUN_PREFIX", work / "wineprefix"},
                             {"WINDOWS_RUN_STRICT", std::string(c.mode)},
                             {"WINDOWS_RUN_STRICT_DLL", build.dll},
                             {"WINDOWS_RUN_STRICT_LOG", log_path},
                             {"WINDOWS_RUN_STRICT_LOSE", std::string(c.lose)}},
                            kRunMs, work.path());
  ASSERT_TRUE(run.ran) << run.error;
  EXPECT_TRUE(run.status.exited && run.status.code == c.status)
      << "run.sh ended with " << run.status.describe() << ", not status " << c.status << ":\n"
      << run.output;
  std::optional<strict_log::Log> log = read_named(log_path, {{"strict_fixture.exe", fixture}});
  ASSERT_TRUE(log);
  const std::string all = read_file(log_path);
  ASSERT_TRUE(log->loaded) << all;
  EXPECT_EQ(log->loaded->mode, c.mode);
  EXPECT_EQ(log->loaded->bits, 64);
  ASSERT_TRUE(log->counts) << "no counts at the end:\n" << all;
  EXPECT_TRUE(log->errors.empty()) << all;
  EXPECT_EQ(log->counts->copies, std::string(c.mode) == "forward" ? 0 : log->counts->locks) << all;
  const int line = c.marker ? marked_line(source, c.marker) : 0;

  if (c.breach) {
    ASSERT_EQ(log->breaches.size(), 1u) << all;
    const strict_log::Breach &b = log->breaches.front();
    EXPECT_EQ(b.access, c.breach);
    EXPECT_EQ(log->counts->breaches, 1);
    ASSERT_FALSE(b.at.empty());
    EXPECT_TRUE(has_site({b.at.front()}, c.scenario, "strict_fixture.c", line))
        << "the faulting instruction is not " << c.scenario << " at strict_fixture.c:" << line << ":\n"
        << describe(b.at);
    EXPECT_FALSE(b.lock.unlocked_at.empty());
    EXPECT_EQ(b.surface.kind, "system");
  } else {
    EXPECT_TRUE(log->breaches.empty()) << all;
    EXPECT_EQ(log->counts->breaches, 0);
  }

  if (c.held) {
    ASSERT_EQ(log->held.size(), 1u) << all;
    const strict_log::Held &h = log->held.front();
    EXPECT_EQ(h.when, c.held);
    EXPECT_EQ(h.role.value_or(""), c.held_role ? c.held_role : "");
    if (c.marker) {
      EXPECT_TRUE(has_site(h.at, c.scenario, "strict_fixture.c", line))
          << "the blit is not seen at strict_fixture.c:" << line << ":\n"
          << describe(h.at);
    }
    if (h.when == "wait") {
      EXPECT_GE(h.held_ms.value_or(0), 1000);
    }
    EXPECT_TRUE(std::any_of(h.lock.locked_at.begin(), h.lock.locked_at.end(),
                            [&](const strict_log::Frame &f) { return f.in_function(c.scenario); }))
        << "the lock is not seen made in " << c.scenario << ":\n"
        << describe(h.lock.locked_at);
  } else {
    EXPECT_TRUE(log->held.empty()) << all;
  }

  if (c.lost) {
    ASSERT_EQ(log->lost.size(), 1u) << all;
    EXPECT_EQ(log->lost.front().call, c.lost);
    EXPECT_EQ(log->lost.front().n, 1);
    ASSERT_EQ(log->after_loss.size(), 1u) << all;
    const strict_log::AfterLoss &a = log->after_loss.front();
    EXPECT_EQ(a.call, c.lost);
    EXPECT_EQ(a.restored, c.restored) << all;
    EXPECT_EQ(a.retried, c.retried) << all;
    EXPECT_EQ(a.dropped, !c.restored) << all;
    EXPECT_EQ(a.next.value_or(""), c.next) << all;
    EXPECT_EQ(log->counts->restores, c.restored ? 1 : 0);
    EXPECT_TRUE(std::any_of(a.at.begin(), a.at.end(),
                            [&](const strict_log::Frame &f) { return f.in_function(c.scenario); }))
        << describe(a.at);
  } else {
    EXPECT_TRUE(log->lost.empty()) << all;
    EXPECT_EQ(log->counts->losses, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StrictFixture, ::testing::ValuesIn(kFixtureCases),
                         [](const ::testing::TestParamInfo<FixtureCase> &info) { return info.param.name; });

// --- the programs -------------------------------------------------------------------

class StrictPrograms : public ::testing::TestWithParam<const char *> {};

const nlohmann::json *program_in(const nlohmann::json &results, const std::string &name) {
  for (const nlohmann::json &p : results.at("programs"))
    if (p.at("name") == name) return &p;
  return nullptr;
}

bool site_is(const nlohmann::json &site, const std::string &function, const std::string &file) {
  return site.at("function") == function && site.at("file") == file;
}

bool has_line(const nlohmann::json &sites, const std::string &file, int line) {
  for (const nlohmann::json &site : sites)
    if (site.at("file") == file && site.at("line") == line) return true;
  return false;
}

// Both programs judged by the verdict on the strict DirectDraw
// (windows/verdict.sh --strict MODE): its state and sites come from the
// verdict's own results.
TEST_P(StrictPrograms, Judged) {
  const std::string mode = GetParam();
  const WindowsBuild &build = windows_build();
  ASSERT_TRUE(build.error.empty()) << build.error;
  TempDir out("strict_programs");
  Command verdict = run_command({"bash", project_file("windows/verdict.sh"), "--programs", build.programs,
                                 "--strict", mode, out / "report"},
                                {}, kVerdictMs);
  ASSERT_TRUE(verdict.ran) << verdict.error;
  nlohmann::json results;
  try {
    results = nlohmann::json::parse(read_file(out / "report/results.json"));
  } catch (const std::exception &e) {
    FAIL() << "no results (" << e.what() << "); the verdict said:\n" << verdict.output;
  }
  // A breach is a fault the verdict reports (1), never right (0).
  EXPECT_EQ(verdict.status.code, mode == "forward" ? 0 : 1) << verdict.output;
  EXPECT_EQ(results.at("exit_status"), mode == "forward" ? 0 : 1);

  // sysbuf_test: every lock copied, nothing touched outside one.
  const nlohmann::json *sysbuf = program_in(results, "sysbuf_test");
  ASSERT_TRUE(sysbuf && !sysbuf->at("strict").is_null()) << verdict.output;
  const nlohmann::json &ss = sysbuf->at("strict");
  EXPECT_EQ(ss.at("mode"), mode);
  ASSERT_TRUE(ss.at("loaded").get<bool>() && ss.at("counted").get<bool>()) << ss.dump(2);
  const nlohmann::json &sc = ss.at("counts");
  EXPECT_GT(sc.at("locks").get<int>(), 0);
  EXPECT_EQ(sc.at("unlocks"), sc.at("locks"));
  EXPECT_EQ(sc.at("copies").get<int>(), mode == "forward" ? 0 : sc.at("locks").get<int>());
  EXPECT_EQ(sc.at("breaches"), 0);
  EXPECT_TRUE(ss.at("breaches").empty() && ss.at("held").empty()) << ss.dump(2);
  EXPECT_EQ(sysbuf->at("state"), "right") << verdict.output;

  // membuf_test: each draw_sprite reads the sub-bitmap's parent through the
  // lines of the masked_blit's lock, after its unlock.
  const nlohmann::json *membuf = program_in(results, "membuf_test");
  ASSERT_TRUE(membuf && !membuf->at("strict").is_null()) << verdict.output;
  const nlohmann::json &ms = membuf->at("strict");
  ASSERT_TRUE(ms.at("loaded").get<bool>() && ms.at("counted").get<bool>()) << ms.dump(2);
  if (mode == "forward") {
    EXPECT_TRUE(ms.at("breaches").empty()) << ms.dump(2);
    EXPECT_EQ(ms.at("counts").at("copies"), 0);
    EXPECT_EQ(membuf->at("state"), "right") << verdict.output;
    return;
  }
  EXPECT_EQ(membuf->at("state"), "breach") << verdict.output;
  // One place: reads of the video sheet in _linear_draw_sprite32, called
  // from the program's draw_sprite.
  ASSERT_EQ(ms.at("breaches").size(), 1u) << ms.dump(2);
  const nlohmann::json &b = ms.at("breaches").at(0);
  EXPECT_EQ(b.at("access"), "read");
  EXPECT_EQ(b.at("surface").at("kind"), "video");
  ASSERT_FALSE(b.at("at").empty());
  EXPECT_TRUE(site_is(b.at("at").at(0), "_linear_draw_sprite32", "src/c/cspr.h")) << b.dump(2);
  const int first_draw_sprite = marked_line(project_file("src/main.cpp"), "draw_sprite(page1, anim_fuel[loop]");
  bool from_main = false;
  for (const nlohmann::json &site : b.at("at")) from_main = from_main || (site.at("file") == "src/main.cpp");
  EXPECT_TRUE(from_main) << "no frame in src/main.cpp:\n" << b.dump(2);
  // The verdict's headline names the function and its line.
  EXPECT_NE(results.at("headline").get<std::string>().find("_linear_draw_sprite32 (src/c/cspr.h:"), std::string::npos)
      << results.at("headline");
  if (mode == "stop") {
    // Ended at the first draw_sprite: one page touched, no page shown.
    EXPECT_EQ(b.at("touches"), 1);
    EXPECT_TRUE(has_line(b.at("at"), "src/main.cpp", first_draw_sprite)) << b.dump(2);
    EXPECT_FALSE(membuf->at("page_seen").get<bool>());
  } else {
    // Every draw_sprite, each through the lock of the masked_blit before it;
    // the page is still judged cell by cell.
    EXPECT_EQ(b.at("locks").get<size_t>(), sheet_frames().size()) << b.dump(2);
    EXPECT_TRUE(membuf->at("page_seen").get<bool>());
    for (const nlohmann::json &r : membuf->at("regions")) EXPECT_EQ(r.at("state"), "ok") << r.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, StrictPrograms, ::testing::Values("stop", "record", "forward"),
                         [](const ::testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

}  // namespace
