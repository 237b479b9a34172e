// The library calls the shipped programs make themselves, recorded by the
// test interposer, against the calls a run is meant to make; every failed
// check, driven by making one creation return null; the key wait; and the
// interposer's drawing faults, each seen on the page.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#define ALLEGRO_NO_MAGIC_MAIN
#include <allegro.h>

#include "expected_page.h"
#include "page_compare.h"
#include "page_run.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

// A sheet larger than the grid, so that every size taken from it shows.
constexpr int kSheetW = 300;
constexpr int kSheetH = 90;

// The call that makes page1 in each program.
std::string buffer_call(Program p) {
  return p == Program::sysbuf ? "create_system_bitmap" : "create_bitmap";
}

// A creation call made to return null: the n-th own call of `function`
// ("buffer" standing for the program's buffer_call); none when n is 0.
struct NullCreation {
  std::string function;
  int n = 0;
};

// The trace a run must leave, written from the run's description and the
// page layout: set-up, page1, the sheet, the frames (fuel first) and the
// check, the captions, one masked_blit per frame made, the page to the
// screen, the key, and the release.  A creation made to return null takes
// no handle number; a failed check ends the trace.
std::vector<std::string> expected_trace(Program p, NullCreation null_creation = {}) {
  if (null_creation.function == "buffer") null_creation.function = buffer_call(p);
  std::vector<std::string> t;
  std::map<std::string, int> calls;
  int handles = 0;
  auto create = [&](const std::string &function, const std::string &args) {
    const int n = ++calls[function];
    const bool null = function == null_creation.function && n == null_creation.n;
    std::string handle = null ? "NULL" : "bmp#" + std::to_string(++handles);
    t.push_back(function + "(" + args + ") = " + handle);
    return handle;
  };
  auto ints = [](std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += (s.empty() ? "" : ", ") + std::to_string(v);
    return s;
  };
  const int version = MAKE_VERSION(ALLEGRO_VERSION, ALLEGRO_SUB_VERSION, ALLEGRO_WIP_VERSION);
  const int black = 0;
  const int white = 0xffffff;  // every bit of the three 8-bit channels

  t.push_back("_install_allegro_version_check(0, &errno, atexit, " + std::to_string(version) +
              ") = 0");
  t.push_back("install_keyboard() = 0");
  t.push_back("set_color_depth(32)");
  t.push_back("set_gfx_mode(" + ints({GFX_AUTODETECT_WINDOWED, 640, 480, 0, 0}) + ") = 0");

  const std::string page1 = create(buffer_call(p), ints({kPageW, kPageH}));
  if (page1 == "NULL") return t;
  const std::string tmploader = create("load_bitmap", "\"sheet.bmp\", NULL");
  if (tmploader == "NULL") return t;
  const std::string tiled = create("create_video_bitmap", ints({kSheetW, kSheetH}));
  if (tiled == "NULL") return t;
  t.push_back("blit(" + tmploader + ", " + tiled + ", " + ints({0, 0, 0, 0, kSheetW, kSheetH}) + ")");
  t.push_back("destroy_bitmap(" + tmploader + ")");

  std::vector<const Cell *> frames;  // the masked_blit cells: fuel 0-3, then ufo 0-6
  for (const Cell &c : page_cells())
    if (c.routine == "masked_blit") frames.push_back(&c);
  std::vector<std::string> frame_handles;
  for (const Cell *c : frames)
    frame_handles.push_back(create("create_sub_bitmap", tiled + ", " + ints({c->frame.sheet_x, c->frame.sheet_y,
                                                                             c->frame.size, c->frame.size})));
  if (frame_handles.front() == "NULL" || frame_handles.back() == "NULL") return t;

  t.push_back("makecol(" + ints({0, 0, 0}) + ") = " + std::to_string(black));
  t.push_back("makecol(" + ints({255, 255, 255}) + ") = " + std::to_string(white));
  t.push_back("textprintf_ex(" + page1 + ", font, " + ints({0, 0, white, -1}) + ", \"" + caption_1(p) + "\")");
  t.push_back("makecol(" + ints({255, 255, 255}) + ") = " + std::to_string(white));
  t.push_back("textprintf_ex(" + page1 + ", font, " + ints({0, 10, white, -1}) + ", \"" + kCaption2 + "\")");
  for (size_t i = 0; i < frames.size(); ++i)
    if (frame_handles[i] != "NULL")
      t.push_back("masked_blit(" + frame_handles[i] + ", " + page1 + ", " +
                  ints({0, 0, frames[i]->page_x, frames[i]->page_y, frames[i]->frame.size, frames[i]->frame.size}) +
                  ")");

  t.push_back("blit(" + page1 + ", screen, " + ints({0, 0, 0, 0, kPageW, kPageH}) + ")");
  t.push_back("clear_keybuf()");
  t.push_back("readkey() = " + std::to_string((KEY_SPACE << 8) | ' '));

  for (const std::string &h : frame_handles)
    if (h != "NULL") t.push_back("destroy_bitmap(" + h + ")");
  t.push_back("destroy_bitmap(" + tiled + ")");
  t.push_back("destroy_bitmap(" + page1 + ")");
  t.push_back("allegro_exit()");
  return t;
}

// Library settings the programs leave alone.
const char *const kNeverCalled[] = {"set_window_title", "set_close_button_callback", "install_mouse",
                                    "install_timer", "set_color_conversion", "set_display_switch_mode"};

std::vector<std::string> read_lines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

::testing::AssertionResult same_trace(const std::vector<std::string> &actual,
                                      const std::vector<std::string> &expected) {
  size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  if (i == actual.size() && i == expected.size()) return ::testing::AssertionSuccess();
  auto at = [](const std::vector<std::string> &v, size_t i) {
    return i < v.size() ? v[i] : std::string("(end of trace)");
  };
  std::ostringstream all;
  for (const std::string &line : actual) all << "  " << line << "\n";
  return ::testing::AssertionFailure() << "the calls differ at call " << i + 1 << ":\n  expected "
                                       << at(expected, i) << "\n  actual   " << at(actual, i)
                                       << "\nthe whole trace:\n" << all.str();
}

// The line of main.cpp that holds check(<text>) or check_because(<text>, ...).
int check_line_number(const std::string &text) {
  std::vector<std::string> lines = read_lines(project_file("src/main.cpp"));
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find("check(" + text + ");") != std::string::npos ||
        lines[i].find("check_because(" + text + ",") != std::string::npos)
      return static_cast<int>(i) + 1;
  return -1;
}

class CallTraceTest : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(xvfb_.display().empty()) << xvfb_.error();
    draw_sheet(work_ / "sheet.bmp", kSheetW, kSheetH);
  }

  Image expected_page_without(const std::set<std::string> &missing) {
    Sheet sheet;
    EXPECT_TRUE(sheet_read(work_ / "sheet.bmp", &sheet));
    return expected_page(sheet, GetParam(), {missing});
  }

  // A run of the shipped program with the interposer and the given settings
  // (the trace always goes to trace_path()); under strace, which then logs
  // every file the program opens to strace_path().
  PageRunOptions options(std::map<std::string, std::string> settings, bool under_strace,
                         const Image *expected) {
    settings["LD_PRELOAD"] = interposer_library();
    settings["BLITTEST_TRACE"] = trace_path();
    PageRunOptions o;
    if (under_strace) {
      o.argv = {"strace", "-f", "-qq", "-e", "trace=open,openat", "-o", strace_path()};
      // Set for the program only: strace itself must not load the interposer.
      for (const auto &[name, value] : settings) o.argv.insert(o.argv.end(), {"-E", name + "=" + value});
    } else {
      for (const auto &[name, value] : settings) o.env[name] = value;
    }
    o.argv.push_back(shipped_program(GetParam()));
    o.workdir = work_.path();
    o.display = xvfb_.display();
    o.window_title = program_name(GetParam());  // a title set by the program would not be found
    o.expected = expected;
    return o;
  }

  std::string trace_path() const { return out_ / "trace.txt"; }
  std::string strace_path() const { return out_ / "strace.txt"; }

  Xvfb xvfb_;
  TempDir work_;  // the program's working directory, holding sheet.bmp
  TempDir out_;   // its trace, stdout and stderr
};

// Each case makes at most one creation return null.
struct TraceCase {
  const char *name;
  NullCreation null_creation;
  const char *failed_check;       // the check that ends the run, or null: the run goes on to the key
  std::set<std::string> missing;  // frames the page shows without
  bool sheet_opened;              // whether sheet.bmp is opened at all
};

const TraceCase kTraceCases[] = {
    {"normal_run", {}, nullptr, {}, true},
    {"no_page1", {"buffer", 1}, "page1", {}, false},
    // The interposer answers load_bitmap itself; only the sheet's check reads the file.
    {"no_tmploader", {"load_bitmap", 1}, "tmploader", {}, true},
    {"no_tiled", {"create_video_bitmap", 1}, "tiled", {}, true},
    {"no_fuel_frame_0", {"create_sub_bitmap", 1}, "anim_fuel[0] && anim_ufo[6]", {}, true},
    {"no_ufo_frame_6", {"create_sub_bitmap", 11}, "anim_fuel[0] && anim_ufo[6]", {}, true},
    // Frames the check does not test: the page is drawn without them.
    {"no_fuel_frame_3", {"create_sub_bitmap", 4}, nullptr, {"fuel[3]"}, true},
    {"no_ufo_frame_3", {"create_sub_bitmap", 8}, nullptr, {"ufo[3]"}, true},
};

TEST_P(CallTraceTest, EachRunMakesExactlyItsCallsAndEndsAsItShould) {
  for (const TraceCase &c : kTraceCases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> settings;
    if (c.null_creation.n) {
      std::string function = c.null_creation.function == "buffer" ? buffer_call(GetParam())
                                                                 : c.null_creation.function;
      settings["BLITTEST_FAIL"] = function + ":" + std::to_string(c.null_creation.n);
    }
    const Image expected = expected_page_without(c.missing);
    PageRunResult r = run_page(options(settings, true, c.failed_check ? nullptr : &expected));

    std::vector<std::string> trace = read_lines(trace_path());
    EXPECT_TRUE(same_trace(trace, expected_trace(GetParam(), c.null_creation)));
    for (const char *function : kNeverCalled)
      for (const std::string &line : trace)
        EXPECT_NE(line.rfind(std::string(function) + "(", 0), 0u) << "the program called " << line;

    ASSERT_TRUE(r.ended) << r.problem << "\nstderr: " << r.stderr_text;
    EXPECT_EQ(r.stdout_text, "");
    if (c.failed_check) {
      EXPECT_FALSE(r.page_seen) << "something was drawn on the screen";
      EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.describe();
      EXPECT_TRUE(std::regex_match(r.stderr_text, check_diagnostic(c.failed_check, check_line_number(c.failed_check))))
          << "line " << check_line_number(c.failed_check) << " expected; stderr: " << r.stderr_text;
    } else {
      ASSERT_TRUE(r.page_seen) << r.problem;
      EXPECT_TRUE(pages_equal(r.page, expected, std::string(program_name(GetParam())) + "-" + c.name));
      EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
      EXPECT_EQ(r.stderr_text, "");
    }

    const std::string opens = read_file(strace_path());
    ASSERT_NE(opens.find("liballeg"), std::string::npos) << "strace saw no file opened:\n" << opens;
    EXPECT_EQ(std::regex_search(opens, std::regex(R"(open(at)?\(.*"sheet\.bmp")")), c.sheet_opened)
        << opens;
  }
}

TEST_P(CallTraceTest, AKeyQueuedBeforeThePageReachesTheScreenDoesNotEndTheWait) {
  const Image expected = expected_page_without({});
  PageRunOptions o = options({{"BLITTEST_KEY_BEFORE", "blit:2"}}, false, &expected);
  int looks = 0;
  std::vector<std::string> trace_while_waiting;
  o.before_key = [&](XDisplay &x, unsigned long window) {
    // About a second with the key in the buffer: the page stays up.
    for (int i = 0; i < 10; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Image now;
      if (!x.capture(window, &now)) break;
      EXPECT_TRUE(pages_equal(now, expected, "waiting")) << "after " << (i + 1) * 100 << " ms";
      ++looks;
    }
    trace_while_waiting = read_lines(trace_path());
  };
  PageRunResult r = run_page(o);

  ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
  EXPECT_EQ(looks, 10) << "the window went away before the real key";
  ASSERT_FALSE(trace_while_waiting.empty());
  EXPECT_EQ(trace_while_waiting.back(), "clear_keybuf()") << "the program was not waiting in readkey";
  ASSERT_TRUE(r.ended) << r.problem;
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
  EXPECT_TRUE(same_trace(read_lines(trace_path()), expected_trace(GetParam())));
}

// A key the program does not get (as under Wine when its window is not the
// active one) leaves the window up: the runner clicks into it and presses
// the key again, at most twice, and says so each time.
TEST_P(CallTraceTest, AKeyTheProgramDidNotGetIsPressedAgainAndSaidSo) {
  const Image expected = expected_page_without({});
  for (int lost : {0, 1, 2, 3}) {
    SCOPED_TRACE("keys lost: " + std::to_string(lost));
    PageRunOptions o = options({{"BLITTEST_KEYS_LOST", std::to_string(lost)}}, false, &expected);
    o.key_again_ms = 500;
    o.exit_timeout_ms = 4000;
    PageRunResult r = run_page(o);
    ASSERT_TRUE(r.page_seen) << r.problem;
    EXPECT_EQ(r.keys_again.size(), static_cast<size_t>(std::min(lost, 2)));
    for (const std::string &again : r.keys_again)
      EXPECT_NE(again.find("pressed the key again"), std::string::npos) << again;
    if (lost <= 2) {
      EXPECT_TRUE(r.ended && r.status.exited && r.status.code == 0) << r.problem << " " << r.status.describe();
      EXPECT_EQ(r.backtraces, "") << "a program that ended has no backtraces";
    } else {
      EXPECT_TRUE(r.killed) << "a program that never gets a key is ended at the bound";
      EXPECT_NE(r.problem.find("after the key"), std::string::npos) << r.problem;
      // The evidence of the hang, taken before the kill: the program's
      // threads, the one that waits for the key in readkey among them.
      EXPECT_NE(r.backtraces.find(std::string(" ") + program_name(GetParam()) + " ("), std::string::npos)
          << r.backtraces;
      EXPECT_NE(r.backtraces.find(" in readkey"), std::string::npos) << r.backtraces;
    }
  }
}

// A launcher may start the program as a process of its own, not below it
// (so Wine's 32-bit loader starts a 64-bit program): the backtraces of a
// program that never gets its key are still of the program, the process
// its window names (_NET_WM_PID, which Wine sets; set here by the launcher,
// which then only sleeps).
TEST_P(CallTraceTest, TheBacktracesAreOfTheProcessWhoseWindowShowedThePage) {
  const Image expected = expected_page_without({});
  PageRunOptions o = options({{"BLITTEST_KEYS_LOST", "3"}}, false, &expected);
  const std::string pid_file = out_ / "program.pid";
  o.argv = {"sh", "-c",
            "(\"$0\" & echo $! > \"$1\"); "
            "until w=$(xdotool search --name \"^$2\\$\" 2>/dev/null); do sleep 0.02; done; "
            "for x in $w; do xprop -id $x -f _NET_WM_PID 32c -set _NET_WM_PID $(cat \"$1\"); done; "
            "exec sleep 600",
            o.argv.back(), pid_file, program_name(GetParam())};
  o.key_again_ms = 500;
  o.exit_timeout_ms = 2000;
  PageRunResult r = run_page(o);
  ASSERT_TRUE(r.page_seen) << r.problem;
  EXPECT_TRUE(r.killed) << "a program that never gets a key is ended at the bound";
  const long program_pid = std::atol(read_file(pid_file).c_str());
  ASSERT_GT(program_pid, 0);
  const std::string pid = std::to_string(program_pid);
  EXPECT_NE(r.backtraces.find("process " + pid + ", whose window showed the page, is not below process "),
            std::string::npos)
      << r.backtraces;
  EXPECT_NE(r.backtraces.find("process " + pid + " " + program_name(GetParam()) + " ("), std::string::npos)
      << r.backtraces;
  EXPECT_NE(r.backtraces.find(" in readkey"), std::string::npos) << r.backtraces;
}

// A loaded machine can hold a program for longer than a page takes to
// settle.  Held before its clear_keybuf(), its page up, it gets the first
// key all the same: the runner presses it once the program waits for it.
// Held before its last blit, only the sheet on the screen (its video
// bitmap is part of the screen), that is not taken for its page, judged
// wrong: with no expected page to end the wait, a settled page counts once
// the program waits for its key.
TEST_P(CallTraceTest, AProgramHeldUpGetsItsKeyAndItsPageIsTheLastOne) {
  const Image expected = expected_page_without({});
  for (const char *late : {"clear_keybuf:1:1000", "blit:2:1000"}) {
    SCOPED_TRACE(late);
    PageRunOptions o = options({{"BLITTEST_LATE", late}}, false, nullptr);
    o.key_again_ms = 500;
    PageRunResult r = run_page(o);
    ASSERT_TRUE(r.page_seen) << r.problem;
    EXPECT_TRUE(pages_equal(r.page, expected, std::string(program_name(GetParam())) + "-late-" + late));
    EXPECT_TRUE(r.keys_again.empty()) << r.keys_again.front();
    EXPECT_TRUE(r.ended && r.status.exited && r.status.code == 0) << r.problem << " " << r.status.describe();
    EXPECT_TRUE(same_trace(read_lines(trace_path()), expected_trace(GetParam())));
  }
}

// Without the clear_keybuf before it, a queued key is what readkey returns:
// queued right before readkey, it ends the run with no real key pressed.
TEST_P(CallTraceTest, AKeyQueuedRightBeforeTheWaitEndsIt) {
  PageRunOptions o = options({{"BLITTEST_KEY_BEFORE", "readkey:1"}}, false, nullptr);
  Process p;
  std::string error;
  ExitStatus st;
  ProcessSpec spec{o.argv, o.workdir, o.env, out_ / "stdout.txt", out_ / "stderr.txt"};
  spec.env["DISPLAY"] = xvfb_.display();
  ASSERT_TRUE(p.start(spec, &error)) << error;
  ASSERT_TRUE(p.wait(10000, &st)) << "still waiting for a key";
  EXPECT_TRUE(st.exited && st.code == 0) << st.describe();
  EXPECT_TRUE(same_trace(read_lines(trace_path()), expected_trace(GetParam())));
}

// The drawing faults the verdict's tests rely on: each changes the one cell
// it names.  A shifted frame may also reach the black background around its
// cell.
struct FaultCase {
  const char *fault;
  const char *cell;
  bool may_reach_background;
};

const FaultCase kFaultCases[] = {
    {"shift:6:3:0", "masked_blit ufo[1]", true},
    {"source:1:2", "masked_blit fuel[0]", false},
    {"source:11:5", "masked_blit ufo[6]", false},
    {"plain:3", "masked_blit fuel[2]", false},
};

TEST_P(CallTraceTest, EachDrawingFaultChangesOnlyTheCellItNames) {
  const Image expected = expected_page_without({});
  for (const FaultCase &c : kFaultCases) {
    SCOPED_TRACE(c.fault);
    PageRunResult r = run_page(options({{"BLITTEST_FAULT", c.fault}}, false, nullptr));
    ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
    Comparison cmp = compare_pages(r.page, expected);
    ASSERT_TRUE(cmp.size_matches);
    for (const RegionResult &region : cmp.regions) {
      if (region.region == c.cell) {
        EXPECT_GT(region.wrong, 0) << "the fault changed nothing";
      } else if (!(c.may_reach_background && region.region == "background")) {
        EXPECT_EQ(region.wrong, 0) << region.region << " changed too";
      }
    }
    ASSERT_TRUE(r.ended) << r.problem;
  }
}

// The interposer itself, on a probe that makes the calls the programs must
// never make: each is recorded, and none of the many calls the library makes
// to itself meanwhile (bitmaps, colours and switch mode in set_gfx_mode,
// create_bitmap in create_system_bitmap, allegro_exit at exit) is.
TEST(Interposer, RecordsTheProgramsOwnCallsAndOnlyThose) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir out;
  ProcessSpec spec{{build_file(OWN_CALLS_PROBE)}, out.path(),
                   {{"DISPLAY", xvfb.display()}, {"LD_PRELOAD", interposer_library()},
                    {"BLITTEST_TRACE", out / "trace.txt"}},
                   out / "stdout.txt", out / "stderr.txt"};
  std::string error;
  ExitStatus st;
  ASSERT_TRUE(run_to_end(spec, 10000, &st, &error)) << error;
  ASSERT_TRUE(st.exited && st.code == 0) << st.describe() << "\n" << read_file(out / "stderr.txt");

  std::vector<std::string> functions;
  for (const std::string &line : read_lines(out / "trace.txt")) functions.push_back(line.substr(0, line.find('(')));
  std::vector<std::string> expected = {"_install_allegro_version_check"};
  expected.insert(expected.end(), std::begin(kNeverCalled), std::end(kNeverCalled));
  expected.insert(expected.end(), {"set_color_depth", "set_gfx_mode", "create_system_bitmap",
                                   "destroy_bitmap", "allegro_exit"});
  EXPECT_EQ(functions, expected) << read_file(out / "trace.txt");
}

INSTANTIATE_TEST_SUITE_P(Programs, CallTraceTest,
                         ::testing::ValuesIn(kPrograms), program_param_name);

}  // namespace
