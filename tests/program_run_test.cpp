// The two programs as shipped, run on a private X server and judged by what
// the server shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <thread>

#include "expected_page.h"
#include "page_compare.h"
#include "page_run.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

// Runs the programs in a working directory that holds a sheet.bmp, and compares the page captured
// from their window with one computed from the same sheet. A typical test places the sheet, then
// passes expected_for() through options() to run_page(), and hands the captured page to
// pages_equal(). Results are read in a fixed order: page_seen is asserted before the page is used,
// and ended before the exit status. The tests by depth and the one that compares both programs
// start servers of their own instead of using this fixture's.
class ProgramTest : public ::testing::TestWithParam<Program> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no program is started without a
  // server to show its page on.
  void SetUp() override { ASSERT_FALSE(xvfb_.display().empty()) << xvfb_.error(); }

  // The sheet is read again from `path`, so the expectation follows the file the program is given.
  // A failed read fails the test but does not stop it, because a fatal assertion can't be used in
  // a function that returns a value.
  Image expected_for(const std::string &path) {
    Sheet sheet;
    EXPECT_TRUE(sheet_read(path, &sheet));
    return expected_page(sheet, GetParam());
  }

  // Only the pointer to `expected` is stored, so the image must outlive the run; callers keep it
  // in a local variable. Null means that no page is given to compare with.
  PageRunOptions options(const Image *expected) {
    PageRunOptions o;
    o.argv = {shipped_program(GetParam())};
    o.workdir = work_.path();
    o.display = xvfb_.display();
    o.window_title = program_name(GetParam());
    o.expected = expected;
    return o;
  }

  // GoogleTest builds a new fixture object for each test, so neither the server nor the two
  // directories carry over from one test to the next.
  Xvfb xvfb_;
  TempDir work_;  // the program's working directory
  TempDir out_;   // what the tests write beside a run, kept out of the working directory
};

TEST_P(ProgramTest, NormalRunShowsThePageUntilAKeyAndLeavesOnlyTheProfile) {
  copy_file(committed_sheet(), work_ / "sheet.bmp");
  {
    // A stale profile is planted first. It begins with "an o", so the later check for "gmon" can
    // pass only if the program has replaced the file.
    std::FILE *old = std::fopen((work_ / "gmon.out").c_str(), "w");
    ASSERT_TRUE(old);
    std::fputs("an older profile\n", old);
    std::fclose(old);
  }
  const Image expected = expected_for(committed_sheet());
  PageRunOptions o = options(&expected);
  std::vector<Image> later;
  // Captures the window three times, 100 ms apart, while the program still waits for its key. A
  // failed capture adds nothing to `later`, so a window that closes early shows up as fewer than 3
  // images.
  o.before_key = [&](XDisplay &x, unsigned long window) {
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      Image img;
      if (x.capture(window, &img)) later.push_back(img);
    }
  };
  PageRunResult r = run_page(o);

  ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
  EXPECT_TRUE(pages_equal(r.page, expected, program_name(GetParam())));
  ASSERT_EQ(later.size(), 3u) << "the window went away before the key";
  // The later captures are compared with the page first seen, not with the expected one, so this
  // checks that the picture stays still.
  for (const Image &img : later) EXPECT_TRUE(pages_equal(img, r.page, "before-key"));

  ASSERT_TRUE(r.ended) << r.problem;
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
  EXPECT_EQ(r.stdout_text, "");
  EXPECT_EQ(r.stderr_text, "");
  // The whole listing is compared, so one extra file left by the program fails the test. That is
  // why gprof's output below goes to out_.
  EXPECT_EQ(list_dir(work_.path()), (std::vector<std::string>{"gmon.out", "sheet.bmp"}));

  std::string profile = read_file(work_ / "gmon.out");
  EXPECT_EQ(profile.substr(0, 4), "gmon") << "gmon.out was not replaced by a new profile";
  std::string error;
  ExitStatus st;
  // The four magic bytes don't show that the profile is complete, so gprof has to read it together
  // with the program, exit with 0 and print no complaint.
  ASSERT_TRUE(run_to_end({{"gprof", "-b", shipped_program(GetParam()), work_ / "gmon.out"},
                          "", {}, out_ / "gprof.txt", out_ / "gprof.err"},
                         20000, &st, &error))
      << error;
  EXPECT_TRUE(st.exited && st.code == 0) << read_file(out_ / "gprof.err");
  EXPECT_EQ(read_file(out_ / "gprof.err"), "");
}

TEST_P(ProgramTest, ArgumentsChangeNothing) {
  copy_file(committed_sheet(), work_ / "sheet.bmp");
  const Image expected = expected_for(committed_sheet());
  PageRunOptions o = options(&expected);
  // The extra arguments look like an option, a sheet name and a screen size. No other.bmp is
  // placed in the working directory, and the expected page is still the committed sheet's.
  o.argv.insert(o.argv.end(), {"--help", "-sysbuf", "other.bmp", "640", "480"});
  PageRunResult r = run_page(o);
  ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
  EXPECT_TRUE(pages_equal(r.page, expected, program_name(GetParam())));
  ASSERT_TRUE(r.ended) << r.problem;
  EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
  EXPECT_EQ(r.stderr_text, "");
}

TEST_P(ProgramTest, WithoutADisplayTheFailedSetUpIsReported) {
  copy_file(committed_sheet(), work_ / "sheet.bmp");
  // Any of the three set-up calls may be the one that fails, and any line number is accepted, so
  // edits that move the calls within main.cpp don't break the test.
  const std::regex setup_failed(
      "^main\\.cpp:[0-9]+: (install_allegro|install_keyboard|set_gfx_mode)\\(.*\\) failed: .+\n$");
  // Two different failures: nullopt stands for a DISPLAY that is not set at all, ":999" for one
  // that is set but names a display expected to have no server.
  for (std::optional<std::string> display : {std::optional<std::string>{}, {":999"}}) {
    SCOPED_TRACE(display ? "DISPLAY=" + *display : "DISPLAY unset");
    // The program is run directly instead of through run_page(), since there is no display on
    // which a window could be looked for.
    ProcessSpec spec{{shipped_program(GetParam())}, work_.path(), {{"DISPLAY", display}},
                     out_ / "stdout.txt", out_ / "stderr.txt"};
    std::string error;
    ExitStatus st;
    ASSERT_TRUE(run_to_end(spec, 10000, &st, &error)) << error;
    EXPECT_TRUE(st.exited && st.code == 1) << st.describe();
    std::string err = read_file(out_ / "stderr.txt");
    EXPECT_TRUE(std::regex_search(err, setup_failed)) << err;
  }
}

// Sheets that are not the committed one: missing, cut off or larger.
struct SheetCase {
  const char *name;
  int w, h;             // 0: no sheet.bmp at all
  const char *failing;  // the check that must fail, or null for a normal page
};

// A suite name of its own with the same fixture. Tests of a derived fixture are not covered by the
// base's instantiation, so it has a separate one below.
class SheetTest : public ProgramTest {};

// ufo[6] starts at x = 192. A sheet 100 wide ends before it, so the frame check fails; one 200
// wide still holds its first 8 columns, so the program goes on and shows a page.
const SheetCase kSheetCases[] = {
    {"no_sheet", 0, 0, "tmploader"},
    {"too_small_for_any_fuel_frame", 100, 20, "anim_fuel[0] && anim_ufo[6]"},
    {"last_ufo_frames_off_the_sheet", 100, 56, "anim_fuel[0] && anim_ufo[6]"},
    {"larger_than_the_screen", 700, 500, "tiled"},
    {"last_ufo_frame_cut_off", 200, 56, nullptr},
    {"larger_than_the_grid", 300, 90, nullptr},
};

TEST_P(SheetTest, EachSheetEndsAsItShould) {
  for (const SheetCase &c : kSheetCases) {
    SCOPED_TRACE(c.name);
    // All cases share one working directory. Without this, "no_sheet", or a later case whose
    // drawing failed, could find the sheet of an earlier one. Removing a file that is not there is
    // not an error.
    std::filesystem::remove(work_ / "sheet.bmp");
    std::filesystem::remove(work_ / "gmon.out");
    if (c.w) draw_sheet(work_ / "sheet.bmp", c.w, c.h);
    if (c.failing) {
      PageRunOptions o = options(nullptr);
      PageRunResult r = run_page(o);
      EXPECT_FALSE(r.page_seen) << "a page was shown";
      ASSERT_TRUE(r.ended) << r.problem;
      EXPECT_TRUE(r.status.exited && r.status.code == 1) << r.status.describe();
      // regex_match must cover the whole of stderr, so output before or after the expected
      // diagnostic fails the case too.
      EXPECT_TRUE(std::regex_match(r.stderr_text, check_diagnostic(c.failing))) << r.stderr_text;
      EXPECT_EQ(r.stdout_text, "");
    } else {
      // Computed from the sheet just drawn, so a frame that is cut off there is expected to be cut
      // off on the page as well.
      const Image expected = expected_for(work_ / "sheet.bmp");
      PageRunResult r = run_page(options(&expected));
      ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
      EXPECT_TRUE(pages_equal(r.page, expected, std::string(program_name(GetParam())) + "-" + c.name));
      ASSERT_TRUE(r.ended) << r.problem;
      EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
    }
  }
}

TEST(SheetLayout, OnlyTheGridReachesThePage) {
  // A larger sheet holds the same grid plus a loud checker outside it; its
  // expected page must be the committed sheet's, or the expected page itself
  // would let something from outside the grid through.
  TempDir dir;
  draw_sheet(dir / "large.bmp", 300, 90);
  draw_sheet(dir / "cut.bmp", 200, 56);
  Sheet large_sheet, grid_sheet, cut_sheet;
  ASSERT_TRUE(sheet_read(dir / "large.bmp", &large_sheet));
  ASSERT_TRUE(sheet_read(committed_sheet(), &grid_sheet));
  ASSERT_TRUE(sheet_read(dir / "cut.bmp", &cut_sheet));
  // The same program is used for all three pages, so its caption can't add a difference of its
  // own.
  const Image large = expected_page(large_sheet, Program::membuf),
              grid = expected_page(grid_sheet, Program::membuf),
              cut = expected_page(cut_sheet, Program::membuf);
  EXPECT_TRUE(pages_equal(large, grid, "large"));
  // Cut at x = 200, ufo[6] keeps its first 8 columns; nothing else changes.
  Comparison c = compare_pages(cut, grid);
  // Checks both directions: each region naming ufo[6] must differ, and each other region must be
  // equal.
  for (const RegionResult &r : c.regions)
    EXPECT_EQ(r.wrong > 0, r.region.find("ufo[6]") != std::string::npos) << r.region;
  for (const Cell &cell : page_cells()) {
    if (cell.frame.name() != "ufo[6]") continue;
    for (int y = 0; y < cell.frame.size; ++y)
      for (int x = 0; x < cell.frame.size; ++x) {
        // With the frame's left edge at 192, column 7 comes from x = 199, the last one in the cut
        // sheet, and keeps its pixel. Column 8 would come from x = 200, so it must be 0.
        uint32_t want = x < 8 ? grid.at(cell.page_x + x, cell.page_y + y) : 0;
        ASSERT_EQ(cut.at(cell.page_x + x, cell.page_y + y), want) << cell.name() << " at " << x << ", " << y;
      }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(kPrograms), program_param_name);
INSTANTIATE_TEST_SUITE_P(Programs, SheetTest, ::testing::ValuesIn(kPrograms), program_param_name);

// On a server of each depth the page holds, value for value, what the
// library's X11 driver must put on its visual: exactly the expected page at
// the visual's precision; at 15 bits, the page of its known fault there.
class ProgramOnDepth : public ::testing::TestWithParam<std::tuple<Program, int>> {};

TEST_P(ProgramOnDepth, HoldsThePageAtTheVisualsPrecision) {
  const auto [program, depth] = GetParam();
  // The depth is a test parameter, so the server is made here and not by a fixture.
  Xvfb xvfb(depth);
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir work;
  copy_file(committed_sheet(), work / "sheet.bmp");
  Sheet sheet;
  ASSERT_TRUE(sheet_read(committed_sheet(), &sheet));
  const Image expected = expected_page(sheet, program);
  PageRunOptions o;
  o.argv = {shipped_program(program)};
  o.workdir = work.path();
  o.display = xvfb.display();
  o.window_title = program_name(program);
  o.expected = &expected;
  PageRunResult r = run_page(o);
  ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
  ASSERT_TRUE(r.ended && r.status.exited && r.status.code == 0) << r.problem << " " << r.status.describe();

  // The window's own visual is the server's default one; at 8 bits its
  // colormap holds the library's cube in every cell.
  const VisualInfo want = xvfb_visual(depth);
  EXPECT_EQ(r.visual.depth, depth);
  EXPECT_EQ(r.visual.visual_class, want.visual_class);
  EXPECT_EQ(r.visual.red_mask, want.red_mask);
  EXPECT_EQ(r.visual.green_mask, want.green_mask);
  EXPECT_EQ(r.visual.blue_mask, want.blue_mask);
  EXPECT_EQ(r.visual.bits_per_pixel, want.bits_per_pixel);
  // Fatal, because the loop below indexes the program's cells by the size of the wanted ones.
  ASSERT_EQ(r.visual.cells.size(), want.cells.size());
  for (size_t i = 0; i < want.cells.size(); ++i) {
    EXPECT_EQ(r.visual.cells[i].red, want.cells[i].red) << "cell " << i;
    EXPECT_EQ(r.visual.cells[i].green, want.cells[i].green) << "cell " << i;
    EXPECT_EQ(r.visual.cells[i].blue, want.cells[i].blue) << "cell " << i;
  }

  std::string why;
  // The model is made from the visual the run reported, which the checks above have compared with
  // the server's. It turns the expected page into the pixel values this visual should hold.
  auto model = DisplayModel::make(r.visual, Converter::x11, &why);
  ASSERT_TRUE(model) << why;
  const Image right = model->pixels(expected);
  const std::string label = std::string(program_name(program)) + "-" + std::to_string(depth);
  if (depth != 15) {
    EXPECT_TRUE(pages_equal(r.page, right, label));
    return;
  }
  // The right page at 15 bits is the 5-5-5 one; what the driver shows is its
  // 5-6-5 words cut to 15 bits, and they differ where the two words do.
  EXPECT_TRUE(pages_equal(right, right_page_on_15_bits(expected), label + "-right"));
  // Pure blue is 0x001f in both layouts, so it can't show the difference; pure red is 0xf800 as
  // 5-6-5 but 0x7c00 as 5-5-5.
  EXPECT_TRUE(pages_equal(r.page, x11_page_on_15_bits(expected), label + "-shown"));
  // Keeps the special case honest: if the driver's page ever equals the right one, this fails and
  // the 15-bit branch has to be looked at again.
  EXPECT_FALSE(compare_pages(r.page, right).same()) << "the fault at 15 bits is gone";
}

INSTANTIATE_TEST_SUITE_P(Depths, ProgramOnDepth,
                         ::testing::Combine(::testing::ValuesIn(kPrograms), ::testing::ValuesIn(kServerDepths)),
                         [](const ::testing::TestParamInfo<std::tuple<Program, int>> &i) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, and each must be unique, hence program and depth together.
                           return std::string(program_short_name(std::get<0>(i.param))) + "_depth" +
                                  std::to_string(std::get<1>(i.param));
                         });

// The private server is made at the depth asked for, and only at a depth the
// server has.
TEST(PrivateXvfb, HasTheScreenDepthAskedFor) {
  for (int depth : kServerDepths) {
    SCOPED_TRACE(depth);
    Xvfb xvfb(depth);
    ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
    std::string error;
    auto x = XDisplay::open(xvfb.display(), &error);
    ASSERT_TRUE(x) << error;
    // Asked over a separate connection, so the answer comes from the running server and not from
    // the object that started it.
    EXPECT_EQ(x->depth(), depth);
  }
  // A server that can't start leaves display() empty and the reason in error(), which is why the
  // other tests check display() first.
  Xvfb none(7);
  EXPECT_EQ(none.display(), "");
  EXPECT_NE(none.error().find("ended with"), std::string::npos) << none.error();
}

TEST(BothPrograms, PagesDifferInCaptionOneAndNowhereElse) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  Image pages[kProgramCount];
  for (Program p : kPrograms) {
    TempDir work;
    copy_file(committed_sheet(), work / "sheet.bmp");
    PageRunOptions o;
    o.argv = {shipped_program(p)};
    o.workdir = work.path();
    o.display = xvfb.display();
    o.window_title = program_name(p);
    // No expected page is set: the two captured pages are judged against each other, so a mistake
    // in the page model can't hide a difference.
    PageRunResult r = run_page(o);
    ASSERT_TRUE(r.page_seen) << program_name(p) << ": " << r.problem;
    pages[program_index(p)] = r.page;
  }
  Comparison c = compare_pages(pages[0], pages[1]);
  // The regions are looked at only once both pages are known to have the same size.
  ASSERT_TRUE(c.size_matches);
  for (const RegionResult &r : c.regions)
    EXPECT_EQ(r.wrong > 0, r.region == "caption 1") << r.region << ": " << r.wrong << " pixels";
}

}  // namespace
