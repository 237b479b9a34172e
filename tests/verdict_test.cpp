// The verdict tool, run as a user runs it: on the real programs, on the
// programs made to draw wrongly by the interposer, on programs that fail,
// and its report opened in a real browser.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "bad_sheets.h"
#include "outcome.h"
#include "desktop.h"
#include "expected_page.h"
#include "html.h"
#include "page_compare.h"
#include "png_file.h"
#include "process.h"
#include "test_support.h"
#include "xvfb.h"

namespace {

using Clock = std::chrono::steady_clock;

const char *const kPictures[] = {"sysbuf_test-page.png", "sysbuf_test-expected.png",
                                 "sysbuf_test-diff.png",  "membuf_test-page.png",
                                 "membuf_test-expected.png", "membuf_test-diff.png",
                                 "sheet.png",             "sysbuf_test-vs-membuf_test.png"};

struct ToolRun {
  ExitStatus status;
  std::string out;     // stdout: the text table
  std::string report;  // report.html, "" when missing
  std::string junit_path;  // where --junit would write
  double seconds = 0;
};

// Runs the tool with the report going to `out` and its stdout to
// `stdout_file` (its stderr goes to dir/stderr.txt); fails the test when it
// does not end within a minute.
ToolRun run_tool_to(const TempDir &dir, const std::string &out, const std::string &stdout_file,
                    std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
  ToolRun run;
  args.insert(args.begin(), {build_file(VERDICT_TOOL), "--out", out});
  std::string error;
  const auto start = Clock::now();
  EXPECT_TRUE(run_to_end({args, "", env, stdout_file, dir / "stderr.txt"}, 60000, &run.status, &error)) << error;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.out = read_file(stdout_file) + read_file(dir / "stderr.txt");
  run.report = read_file(out + "/report.html");
  run.junit_path = dir / "junit.xml";
  return run;
}

// Runs the tool with the report going to dir/report.
ToolRun run_tool(const TempDir &dir, std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) {
  return run_tool_to(dir, dir / "report", dir / "stdout.txt", std::move(args), std::move(env));
}

bool exited_with(const ExitStatus &s, int code) { return s.exited && s.code == code; }

// The tool's command line for a program run through the interposer.
std::string interposed(Program p, const std::string &variables) {
  return "env LD_PRELOAD=" + interposer_library() + " " + variables + " " + shipped_program(p);
}

// The text table's verdict per region ("ok" or "differs: ..."), for one
// program's block, or for "between" the block of the two pages (which lists
// the differing regions only).
std::map<std::string, std::string> text_verdicts(const std::string &out, const std::string &block) {
  const std::string header = block == "between" ? "sysbuf_test against membuf_test:" : block + ":";
  std::map<std::string, std::string> v;
  std::istringstream in(out);
  std::string line;
  bool inside = false;
  const std::regex row(R"(^  (\S+ \S+\[\d\]|caption \d|background) +(ok|differs: .*)$)");
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != ' ') inside = line.rfind(header, 0) == 0;
    std::smatch m;
    if (inside && std::regex_match(line, m, row)) v[m[1]] = m[2];
  }
  return v;
}

// The report's rows: program (or "between") -> region -> class of the row
// ("ok", "differs" or "unjudged").
std::map<std::string, std::map<std::string, std::string>> html_rows(const std::string &html) {
  std::map<std::string, std::map<std::string, std::string>> rows;
  const std::regex row(R"re(<tr class="(\w+)" data-program="([^"]+)" data-region="([^"]+)"[^>]*>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it)
    rows[(*it)[2]][(*it)[3]] = (*it)[1];
  return rows;
}

// The problems the report names, as plain text.
std::vector<std::string> html_problems(const std::string &html) {
  std::vector<std::string> found;
  const std::regex problem(R"re(class="problem"[^>]*>([^<]*)<)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), problem); it != std::sregex_iterator(); ++it)
    found.push_back(unescape((*it)[1]));
  return found;
}

// Every picture the report shows, and each one a file beside it.
std::set<std::string> html_images(const std::string &html) {
  std::set<std::string> found;
  const std::regex img(R"re(<img src="([^"]+)")re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), img); it != std::sregex_iterator(); ++it)
    found.insert((*it)[1]);
  return found;
}

// The committed sheet, read once.
const Sheet &committed() {
  static const Sheet sheet = [] {
    Sheet s;
    EXPECT_TRUE(sheet_read(committed_sheet(), &s));
    return s;
  }();
  return sheet;
}

Image expected_for(Program p) { return expected_page(committed(), p); }

Image png(const std::string &path) {
  Image img;
  std::string error;
  EXPECT_TRUE(read_png(path, &img, &error)) << error;
  return img;
}

// ---------------------------------------------------------------------------

TEST(Verdict, RealProgramsOnTheCommittedSheetAreRightInEveryCell) {
  TempDir dir;
  ToolRun run = run_tool(dir, {});
  ASSERT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
  const std::string report = dir / "report";

  for (Program p : kPrograms) {
    const std::string name = program_name(p);
    SCOPED_TRACE(name);
    std::map<std::string, std::string> text = text_verdicts(run.out, name);
    auto rows = html_rows(run.report)[name];
    for (const std::string &region : page_regions()) {
      EXPECT_EQ(text[region], "ok") << region;
      EXPECT_EQ(rows[region], "ok") << region;
    }
    EXPECT_TRUE(std::regex_search(run.out, std::regex(name + ": page after [0-9]+ ms, status 0")))
        << run.out;

    // The pictures hold what was captured and computed: the page as
    // captured is the expected page, computed here on its own.
    const Image expected = expected_for(p);
    EXPECT_TRUE(pages_equal(png(report + "/" + name + "-page.png"), expected, name + "-page"));
    EXPECT_TRUE(pages_equal(png(report + "/" + name + "-expected.png"), expected, name + "-expected"));
    Image diff = png(report + "/" + name + "-diff.png");
    ASSERT_EQ(diff.w, kPageW);
    ASSERT_EQ(diff.h, kPageH);
    for (uint32_t px : diff.px)
      ASSERT_TRUE(((px >> 16) & 0xff) == (px & 0xff) && ((px >> 8) & 0xff) == (px & 0xff))
          << "a highlighted pixel in the difference of a right page: " << hex_colour(px);
  }
  Sheet sheet;
  ASSERT_TRUE(sheet_read(committed_sheet(), &sheet));
  EXPECT_EQ(png(report + "/sheet.png"), sheet.pixels);

  // Between the two programs only caption 1 differs.
  std::map<std::string, std::string> between = text_verdicts(run.out, "between");
  auto between_rows = html_rows(run.report)["between"];
  for (const std::string &region : page_regions()) {
    EXPECT_EQ(between[region].substr(0, 7), region == "caption 1" ? "differs" : "") << region;
    EXPECT_EQ(between_rows[region], region == "caption 1" ? "differs" : "ok") << region;
  }

  std::set<std::string> pictures(std::begin(kPictures), std::end(kPictures));
  EXPECT_EQ(html_images(run.report), pictures);
  std::vector<std::string> files(pictures.begin(), pictures.end());
  files.push_back("report.html");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(list_dir(report), files);
  EXPECT_NE(run.out.find("report: " + report + "/report.html"), std::string::npos) << run.out;
  EXPECT_EQ(run.report.find("<script"), std::string::npos) << "the report needs no script";
  EXPECT_EQ(run.report.find("http"), std::string::npos) << "the report loads nothing from the network";
}

TEST(Verdict, RunsOnAnyDisplayGiven) {
  // The tool's own Xvfb is the default; here it uses one it is pointed at,
  // by name and as the current display.
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  const std::pair<std::vector<std::string>, std::map<std::string, std::optional<std::string>>> ways[] = {
      {{"--display", xvfb.display()}, {{"DISPLAY", std::nullopt}}},
      {{"--display", "current"}, {{"DISPLAY", xvfb.display()}}},
  };
  for (const auto &[args, env] : ways) {
    SCOPED_TRACE(args[1]);
    TempDir dir;
    ToolRun run = run_tool(dir, args, env);
    EXPECT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
    EXPECT_NE(run.out.find("display: " + xvfb.display() + "\n"), std::string::npos) << run.out;
  }
}

TEST(Verdict, RunsOnAPrivateScreenOfTheSizeAskedFor) {
  // A fullscreen program's mode is the screen's: sysbuf_test runs only on a
  // screen of 640 x 480, as the server itself says, and its page is right
  // there; a size that is none is refused.
  TempDir dir;
  const std::string only_there = "sh -c 'xdpyinfo | grep -q \"dimensions: *640x480 pixels\" && exec " +
                                 shipped_program(Program::sysbuf) + "'";
  ToolRun run = run_tool(dir, {"--screen", "640x480", "--sysbuf-command", only_there});
  EXPECT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
  EXPECT_NE(run.out.find("(private Xvfb, depth 24, screen 640x480)"), std::string::npos) << run.out;
  for (const char *bad : {"640", "640x", "x480", "0x480", "640x480x24", "-640x480"}) {
    SCOPED_TRACE(bad);
    TempDir d;
    ToolRun refused = run_tool(d, {"--screen", bad});
    EXPECT_TRUE(exited_with(refused.status, 2)) << refused.status.describe();
  }
}

TEST(Verdict, ShowsEveryRetryAProgramsCommandReports) {
  // A command that reports two retries on stderr, as windows/run.sh does, and
  // a line that only mentions one; then it is the program as shipped.
  const Program retried = kPrograms[0], other = kPrograms[1];
  const std::string first = "run.sh: retry: sysbuf_test no window after 20s; started it again";
  const std::string second = "run.sh: retry: sysbuf_test ended with status 1 before its window appeared";
  TempDir dir;
  ToolRun run = run_tool(
      dir, {std::string("--") + program_short_name(retried) + "-command",
            "sh -c 'echo \"" + first + "\" >&2; echo \"note: run.sh: retry: is quoted here\" >&2; echo \"" +
                second + "\" >&2; exec " + shipped_program(retried) + "'"});
  ASSERT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;

  // The text: the count and each line, in the retried program's block only.
  const std::string block = std::string(program_name(retried)) + ": page after";
  const size_t at = run.out.find(block), next = run.out.find(std::string("\n") + program_name(other) + ":");
  ASSERT_NE(at, std::string::npos) << run.out;
  ASSERT_NE(next, std::string::npos) << run.out;
  const std::string retried_block = run.out.substr(at, next - at);
  EXPECT_NE(retried_block.find("\n  retries: 2\n    " + first + "\n    " + second + "\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("retries:", next), std::string::npos) << run.out;

  // The report: a row of retries in each program's section.
  auto retries_row = [&](Program p) {
    std::smatch m;
    const std::regex section("<section id=\"" + std::string(program_name(p)) +
                             "\">[\\s\\S]*?<tr><th>retries</th><td>([\\s\\S]*?)</td></tr>");
    return std::regex_search(run.report, m, section) ? unescape(m[1]) : std::string("(no row)");
  };
  EXPECT_EQ(retries_row(retried), "2 starts made again<pre>" + first + "\n" + second + "\n</pre>");
  EXPECT_EQ(retries_row(other), "none");
}

// ---------------------------------------------------------------------------
// Drawing faults made by the interposer, and what they must do to the page.

struct Fault {
  enum Kind { shift, source, plain, level } kind;
  int n;          // the n-th masked_blit, counted from 1 in the order of sheet_frames()
  // shift: dx, dy; source: the sub-bitmap drawn from, numbered alike; level:
  // the part (0 red, 1 green, 2 blue) of the frame's first opaque pixel that
  // is moved by one level of the server's visual
  int a = 0, b = 0;
};

struct FaultCase {
  const char *name;
  Program program;                // drawn wrongly; the other program runs as shipped
  std::vector<Fault> faults;
  std::set<std::string> cells;    // the cells that must be reported as differing
  bool background;                // a shifted frame's opaque edge lands on the background
};

const FaultCase kFaultCases[] = {
    {"ShiftOnePixelRight", Program::sysbuf, {{Fault::shift, 2, 1, 0}}, {"masked_blit fuel[1]"}, true},
    {"ShiftLastFrameOnePixelDown", Program::membuf, {{Fault::shift, 11, 0, 1}}, {"masked_blit ufo[6]"}, true},
    {"ShiftOnePixelLeft", Program::membuf, {{Fault::shift, 7, -1, 0}}, {"masked_blit ufo[2]"}, true},
    {"UfoFrameFromTheNextOne", Program::membuf, {{Fault::source, 6, 7}}, {"masked_blit ufo[1]"}, false},
    {"FuelFrameFromTheLastOne", Program::sysbuf, {{Fault::source, 1, 4}}, {"masked_blit fuel[0]"}, false},
    {"MaskIgnored", Program::sysbuf, {{Fault::plain, 9}}, {"masked_blit ufo[4]"}, false},
    {"EveryMaskedBlitOnePixelRight",
     Program::sysbuf,
     {{Fault::shift, 1, 1, 0}, {Fault::shift, 2, 1, 0}, {Fault::shift, 3, 1, 0}, {Fault::shift, 4, 1, 0},
      {Fault::shift, 5, 1, 0}, {Fault::shift, 6, 1, 0}, {Fault::shift, 7, 1, 0}, {Fault::shift, 8, 1, 0},
      {Fault::shift, 9, 1, 0}, {Fault::shift, 10, 1, 0}, {Fault::shift, 11, 1, 0}},
     {"masked_blit fuel[0]", "masked_blit fuel[1]", "masked_blit fuel[2]", "masked_blit fuel[3]",
      "masked_blit ufo[0]", "masked_blit ufo[1]", "masked_blit ufo[2]", "masked_blit ufo[3]",
      "masked_blit ufo[4]", "masked_blit ufo[5]", "masked_blit ufo[6]"},
     true},
    {"TwoFaultsInOnePage",
     Program::membuf,
     {{Fault::plain, 3}, {Fault::source, 11, 5}},
     {"masked_blit fuel[2]", "masked_blit ufo[6]"},
     false},
    {"OnePixelOneRedLevel", Program::sysbuf, {{Fault::level, 6, 0}}, {"masked_blit ufo[1]"}, false},
    {"OnePixelOneGreenLevel", Program::membuf, {{Fault::level, 2, 1}}, {"masked_blit fuel[1]"}, false},
    {"OnePixelOneBlueLevel", Program::sysbuf, {{Fault::level, 10, 2}}, {"masked_blit ufo[5]"}, false},
};

const Cell &masked_cell(int n) {
  const Cell *c = cell_named("masked_blit " + sheet_frames().at(static_cast<size_t>(n - 1)).name());
  if (!c) throw std::logic_error("no such masked_blit");
  return *c;
}

// The depths the faults are judged at: the visual of 8-8-8, 5-6-5 and a
// 3-3-2 colour cube.
const int kFaultDepths[] = {24, 16, 8};

// The bits of a pixel value of the server's visual holding one part.
uint32_t part_mask(const VisualInfo &v, int part) {
  if (v.colormapped()) return part == 0 ? 0xe0 : part == 1 ? 0x1c : 0x03;  // the library's 3-3-2 cube
  return part == 0 ? v.red_mask : part == 1 ? v.green_mask : v.blue_mask;
}

// A level fault made concrete for a visual: the pixel, and the colour that
// moves that part by one level (up, or down from the top), the nearest to
// the right one.
struct OnePixel {
  int x, y;  // in the frame
  uint32_t colour;
};

OnePixel one_level_off(const Fault &f, const DisplayModel &m) {
  const Cell &c = masked_cell(f.n);
  const Sheet &sheet = committed();
  int x = 0, y = 0;
  while (sheet.masked(c.frame.sheet_x + x, c.frame.sheet_y + y))
    if (++x == c.frame.size) x = 0, ++y;
  const uint32_t rgb = sheet.pixels.at(c.frame.sheet_x + x, c.frame.sheet_y + y);
  const uint32_t mask = part_mask(m.visual(), f.a), unit = mask & ~(mask << 1) & -mask;
  const uint32_t pixel = m.pixel(rgb);
  const int shift = 16 - 8 * f.a;
  const uint32_t v = (rgb >> shift) & 0xff;
  for (uint32_t d = 1; d < 256; ++d)
    for (int sign : {1, -1}) {
      const int moved = static_cast<int>(v) + sign * static_cast<int>(d);
      if (moved < 0 || moved > 255) continue;
      const uint32_t other = (rgb & ~(0xffu << shift)) | static_cast<uint32_t>(moved) << shift;
      const uint32_t p = m.pixel(other);
      if ((p & ~mask) == (pixel & ~mask) && ((p & mask) == (pixel & mask) + unit ||
                                             (pixel & mask) == (p & mask) + unit))
        return {x, y, other};
    }
  throw std::logic_error("no colour one level away");
}

std::string fault_setting(const std::vector<Fault> &faults, const DisplayModel &m) {
  std::string s;
  for (const Fault &f : faults) {
    s += s.empty() ? "" : ",";
    if (f.kind == Fault::level) {
      const OnePixel p = one_level_off(f, m);
      char colour[8];
      std::snprintf(colour, sizeof colour, "%06x", p.colour);
      s += "pixel:" + std::to_string(f.n) + ":" + std::to_string(p.x) + ":" + std::to_string(p.y) + ":" + colour;
    } else if (f.kind == Fault::shift)
      s += "shift:" + std::to_string(f.n) + ":" + std::to_string(f.a) + ":" + std::to_string(f.b);
    else if (f.kind == Fault::source)
      s += "source:" + std::to_string(f.n) + ":" + std::to_string(f.a);
    else
      s += "plain:" + std::to_string(f.n);
  }
  return s;
}

// The page the faults must give, made from the expected page and the sheet:
// a shifted frame moves (onto the background only, in these cases); a frame
// drawn from another sub-bitmap shows that frame; a frame drawn without its
// mask shows the sheet's pixels, mask colour included; a pixel a level off
// has the colour found for it.
Image faulty_page(const Image &expected, const std::vector<Fault> &faults, const DisplayModel &m) {
  Image page = expected;
  const Image &sheet = committed().pixels;
  for (const Fault &f : faults) {
    const Cell &c = masked_cell(f.n);
    if (f.kind == Fault::level) {
      const OnePixel p = one_level_off(f, m);
      page.at(c.page_x + p.x, c.page_y + p.y) = p.colour;
      continue;
    }
    const int size = c.frame.size;
    Image frame(size, size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        if (f.kind == Fault::plain) {
          frame.at(x, y) = sheet.at(c.frame.sheet_x + x, c.frame.sheet_y + y);
        } else {
          const Cell &from = f.kind == Fault::source ? masked_cell(f.a) : c;
          frame.at(x, y) = expected.at(from.page_x + x, from.page_y + y);
        }
      }
    const int dx = f.kind == Fault::shift ? f.a : 0, dy = f.kind == Fault::shift ? f.b : 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) page.at(c.page_x + x, c.page_y + y) = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if (frame.at(x, y) || f.kind != Fault::shift) page.at(c.page_x + dx + x, c.page_y + dy + y) = frame.at(x, y);
  }
  return page;
}

void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// The model of a server's default visual, as the library's X11 driver fills it.
DisplayModel x11_model(int depth) {
  std::string why;
  std::optional<DisplayModel> m = DisplayModel::make(xvfb_visual(depth), Converter::x11, &why);
  if (!m) throw std::logic_error(why);
  return *m;
}

// The text's line for a region that differs, as `should` has it.
std::string differs_line(const RegionResult &r, const DisplayModel &m) {
  char line[300];
  std::snprintf(line, sizeof line, "differs: %d pixel%s, first at (%d, %d): expected %s, got %s", r.wrong,
                r.wrong == 1 ? "" : "s", r.first_x, r.first_y, m.colour(r.expected).c_str(), m.colour(r.actual).c_str());
  return line;
}

// Each program's block, in the text and in the report, names the server's
// visual and the exact comparison made.
void expect_visual_named(const ToolRun &run, int depth, const DisplayModel &m) {
  std::string visual = m.visual().describe();
  visual = visual.substr(0, visual.find(", colormap"));  // the colormap's id is the server's
  for (Program p : kPrograms) {
    const std::string name = program_name(p);
    const size_t at = run.out.find("\n" + name + ": page after");
    ASSERT_NE(at, std::string::npos) << run.out;
    const size_t end = run.out.find("\n  masked_blit", at);
    const std::string block = run.out.substr(at, end + 1 - at);
    EXPECT_NE(block.find("\n  visual: " + visual), std::string::npos) << block;
    EXPECT_NE(block.find("\n  compared: " + m.precision() + "\n"), std::string::npos) << block;
    std::smatch section;
    ASSERT_TRUE(std::regex_search(run.report, section,
                                  std::regex("<section id=\"" + name + "\">[\\s\\S]*?</section>")));
    const std::string html = section[0];
    EXPECT_NE(html.find("<tr><th>visual</th><td>" + visual), std::string::npos) << name;
    EXPECT_NE(html.find("<tr><th>compared</th><td>" + m.precision().substr(0, m.precision().find(" ("))),
              std::string::npos)
        << name;
  }
  EXPECT_NE(run.out.find("(private Xvfb, depth " + std::to_string(depth) + ")"), std::string::npos) << run.out;
}

class VerdictOnFaults : public ::testing::TestWithParam<std::tuple<int, FaultCase>> {};

TEST_P(VerdictOnFaults, ExactlyTheDamagedCellsDiffer) {
  const auto &[depth, c] = GetParam();
  const std::string name = program_name(c.program);
  const DisplayModel m = x11_model(depth);
  TempDir dir;
  std::vector<std::string> args = {"--depth", std::to_string(depth),
                                   std::string("--") + program_short_name(c.program) + "-command",
                                   interposed(c.program, "BLITTEST_FAULT=" + fault_setting(c.faults, m))};
  ToolRun run = run_tool(dir, args);
  ASSERT_TRUE(exited_with(run.status, 1)) << run.status.describe() << "\n" << run.out;
  expect_visual_named(run, depth, m);

  std::set<std::string> wrong = c.cells;
  if (c.background) wrong.insert("background");
  // What the server must hold: the pages in the visual's pixel values.
  const Image expected = m.pixels(expected_for(c.program));
  const Image faulty = m.pixels(faulty_page(expected_for(c.program), c.faults, m));
  const Comparison should = compare_pages(faulty, expected);
  for (Program p : kPrograms) {
    SCOPED_TRACE(program_name(p));
    std::map<std::string, std::string> text = text_verdicts(run.out, program_name(p));
    auto rows = html_rows(run.report)[program_name(p)];
    for (const std::string &region : page_regions()) {
      const bool differs = p == c.program && wrong.count(region);
      EXPECT_EQ(rows[region], differs ? "differs" : "ok") << region;
      if (!differs) {
        EXPECT_EQ(text[region], "ok") << region;
        continue;
      }
      // Count and first wrong pixel, with both colours, as the page the
      // faults must give says; a pixel one level off is one wrong pixel.
      const RegionResult *r = should.find(region);
      ASSERT_TRUE(r && r->wrong) << region << " is not damaged by the faults";
      if (c.faults[0].kind == Fault::level) {
        EXPECT_EQ(r->wrong, 1) << region;
      }
      EXPECT_EQ(text[region], differs_line(*r, m)) << region;
    }
  }
  // The verdict line names a few differing regions, and counts the cells of
  // each routine when there are more; the table lists them all.
  std::smatch line;
  // The line that starts with it (a retry's line, indented, names the
  // verdict tool too).
  ASSERT_TRUE(std::regex_search(run.out, line, std::regex("(^|\n)verdict: ([^\n]*)"))) << run.out;
  const std::string verdict = line[2];
  EXPECT_LT(verdict.size(), 200u) << verdict;
  EXPECT_NE(verdict.find(name + " "), std::string::npos) << verdict;
  if (wrong.size() <= 4) {
    for (const std::string &region : wrong) EXPECT_NE(verdict.find(region), std::string::npos) << verdict;
  } else {
    std::map<std::string, int> per_routine;
    for (const std::string &region : wrong)
      if (const Cell *cell = cell_named(region)) ++per_routine[cell->routine];
      else EXPECT_NE(verdict.find(region), std::string::npos) << verdict;
    for (const auto &[routine, cells] : per_routine)
      EXPECT_NE(verdict.find(routine + " " + std::to_string(cells) + (cells == 1 ? " cell" : " cells")),
                std::string::npos)
          << verdict;
  }

  // The page as captured, from its PNG, is the page the faults give, as the
  // display shows it; its difference shows exactly the wrong pixels.
  const std::string report = dir / "report";
  EXPECT_TRUE(pages_equal(png(report + "/" + name + "-page.png"), m.shown(faulty), name + "-page"));
  Image diff = png(report + "/" + name + "-diff.png");
  ASSERT_EQ(diff.px.size(), faulty.px.size());
  for (size_t i = 0; i < diff.px.size(); ++i)
    ASSERT_EQ(diff.px[i] == 0xff2020, faulty.px[i] != expected.px[i]) << "pixel " << i % kPageW << ", " << i / kPageW;

  // The two pages against each other: caption 1, and the damage.
  wrong.insert("caption 1");
  std::map<std::string, std::string> between = text_verdicts(run.out, "between");
  auto between_rows = html_rows(run.report)["between"];
  for (const std::string &region : page_regions()) {
    EXPECT_EQ(between[region].substr(0, 7), wrong.count(region) ? "differs" : "") << region;
    EXPECT_EQ(between_rows[region], wrong.count(region) ? "differs" : "ok") << region;
  }
}

INSTANTIATE_TEST_SUITE_P(Interposer, VerdictOnFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaultDepths), ::testing::ValuesIn(kFaultCases)),
                         [](const ::testing::TestParamInfo<std::tuple<int, FaultCase>> &i) {
                           return std::string(std::get<1>(i.param).name) + "_depth" +
                                  std::to_string(std::get<0>(i.param));
                         });

// ---------------------------------------------------------------------------
// The real programs on servers of every depth: right at the visual's
// precision, judged exactly; at 15 bits the X11 driver's known fault, and
// exactly the pixels it damages.

class VerdictOnDepth : public ::testing::TestWithParam<int> {};

TEST_P(VerdictOnDepth, RightPagesAreRightAndTheFaultAtFifteenBitsIsExactlyReported) {
  const int depth = GetParam();
  const DisplayModel m = x11_model(depth);
  TempDir dir;
  ToolRun run = run_tool(dir, {"--depth", std::to_string(depth)});
  ASSERT_TRUE(exited_with(run.status, depth == 15 ? 1 : 0)) << run.status.describe() << "\n" << run.out;
  expect_visual_named(run, depth, m);
  const std::string report = dir / "report";
  for (Program p : kPrograms) {
    const std::string name = program_name(p);
    SCOPED_TRACE(name);
    const Image rgb = expected_for(p);
    // What the server holds: the right page, but at 15 bits the driver's
    // 5-6-5 words cut to 15 bits, derived here from the expected page alone.
    const Image right = depth == 15 ? right_page_on_15_bits(rgb) : m.pixels(rgb);
    const Image held = depth == 15 ? x11_page_on_15_bits(rgb) : right;
    const Comparison should = compare_pages(held, right);
    std::map<std::string, std::string> text = text_verdicts(run.out, name);
    auto rows = html_rows(run.report)[name];
    int differing = 0;
    for (const std::string &region : page_regions()) {
      const RegionResult *r = should.find(region);
      differing += r->wrong > 0;
      EXPECT_EQ(text[region], r->wrong ? differs_line(*r, m) : "ok") << region;
      EXPECT_EQ(rows[region], r->wrong ? "differs" : "ok") << region;
    }
    if (depth == 15) {
      EXPECT_GT(differing, 0) << "the fault's model damages nothing";
    }
    EXPECT_TRUE(pages_equal(png(report + "/" + name + "-page.png"), m.shown(held), name + "-page"));
    EXPECT_TRUE(pages_equal(png(report + "/" + name + "-expected.png"), m.shown(right), name + "-expected"));
  }
  if (m.visual().colormapped()) {
    EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(\n  colormap: \d+ cells used, 0 holding another)")))
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, VerdictOnDepth, ::testing::ValuesIn(kServerDepths),
                         [](const ::testing::TestParamInfo<int> &i) { return "depth" + std::to_string(i.param); });

// One program's window showing the other's page: its caption 1 is wrong, and
// the comparison of the two says that caption 1, alike, must differ.
TEST(Verdict, SaysWhenBothWindowsShowTheSamePage) {
  TempDir dir;
  ToolRun run = run_tool(dir, {"--membuf-command", shipped_program(Program::sysbuf), "--membuf-title",
                               program_name(Program::sysbuf)});
  ASSERT_TRUE(exited_with(run.status, 1)) << run.status.describe() << "\n" << run.out;
  EXPECT_EQ(text_verdicts(run.out, program_name(Program::membuf))["caption 1"].substr(0, 7), "differs") << run.out;
  EXPECT_NE(run.out.find("caption 1 is alike, yet it must differ"), std::string::npos) << run.out;
  std::string problems;
  for (const std::string &p : html_problems(run.report)) problems += p + "\n";
  EXPECT_NE(problems.find("caption 1 is alike, yet it must differ"), std::string::npos) << problems;
}

// ---------------------------------------------------------------------------
// Runs that cannot be judged: exit 2, and the reason in the text and the report.

struct FailCase {
  const char *name;
  // The tool's arguments, given a scratch folder.
  std::function<std::vector<std::string>(const TempDir &)> args;
  std::map<std::string, std::optional<std::string>> env;
  const char *reason;          // a regular expression for the reason given
  const char *judged_program;  // a program still judged, all right; or null
};

const FailCase kFailCases[] = {
    {"SheetIsNotABmp",
     [](const TempDir &d) {
       std::FILE *f = std::fopen((d / "sheet.bmp").c_str(), "w");
       std::fputs("not a picture\n", f);
       std::fclose(f);
       return std::vector<std::string>{"--sheet", d / "sheet.bmp"};
     },
     {},
     R"(the sheet is refused: .*/sheet\.bmp: not a BMP file)",
     nullptr},
    {"NoSuchSheet",
     [](const TempDir &d) { return std::vector<std::string>{"--sheet", d / "missing.bmp"}; },
     {},
     R"(the sheet .*/missing\.bmp: no such file)",
     nullptr},
    {"NoVideoBitmap",
     [](const TempDir &) {
       return std::vector<std::string>{
           "--membuf-command", interposed(Program::membuf, "BLITTEST_FAIL=create_video_bitmap:1")};
     },
     {},
     R"(membuf_test: no page: ended before its page was shown \(status 1\); stderr: main\.cpp:[0-9]+: check "tiled" failed)",
     "sysbuf_test"},
    {"NoSuchProgram",
     [](const TempDir &d) { return std::vector<std::string>{"--sysbuf-command", d / "no/such/program"}; },
     {},
     R"(sysbuf_test: could not be started: .*/no/such/program: No such file or directory)",
     "membuf_test"},
    {"NoWindowOfThatTitle",
     [](const TempDir &) {
       return std::vector<std::string>{"--membuf-title", "no such window", "--timeout", "1"};
     },
     {},
     R"(membuf_test: no page: no window titled "no such window" within 1000 ms; the top-level windows were "membuf_test")",
     "sysbuf_test"},
    // --client-window takes the page from the window's one child window:
    // none, or two, is no page.
    {"NoClientWindow",
     [](const TempDir &) {
       return std::vector<std::string>{"--client-window", "--timeout", "1", "--sysbuf-command",
                                       std::string(build_file(FRAMED_WINDOW)) + " sysbuf_test 0"};
     },
     {},
     R"(sysbuf_test: no page: the window had not one child window to hold the page within 1000 ms)",
     "membuf_test"},
    {"TwoClientWindows",
     [](const TempDir &) {
       return std::vector<std::string>{"--client-window", "--timeout", "1", "--membuf-command",
                                       std::string(build_file(FRAMED_WINDOW)) + " membuf_test 2"};
     },
     {},
     R"(membuf_test: no page: the window had not one child window to hold the page within 1000 ms)",
     "sysbuf_test"},
    // --client-area takes the page from Wine's frame of the window: a window
    // too narrow for the page, one whose borders cannot be alike, and one
    // too low for the caption above the page have none.
    {"NoClientAreaNarrow",
     [](const TempDir &) {
       return std::vector<std::string>{"--client-area", "--timeout", "3", "--sysbuf-command",
                                       std::string(build_file(FRAMED_WINDOW)) + " sysbuf_test 0 600 505"};
     },
     {},
     R"(sysbuf_test: no page: the window held no client area of 640 x 480 in a frame within 3000 ms)",
     "membuf_test"},
    {"NoClientAreaUneven",
     [](const TempDir &) {
       return std::vector<std::string>{"--client-area", "--timeout", "3", "--sysbuf-command",
                                       std::string(build_file(FRAMED_WINDOW)) + " sysbuf_test 0 645 505"};
     },
     {},
     R"(sysbuf_test: no page: the window held no client area of 640 x 480 in a frame within 3000 ms)",
     "membuf_test"},
    {"NoClientAreaLow",
     [](const TempDir &) {
       return std::vector<std::string>{"--client-area", "--timeout", "3", "--membuf-command",
                                       std::string(build_file(FRAMED_WINDOW)) + " membuf_test 0 646 485"};
     },
     {},
     R"(membuf_test: no page: the window held no client area of 640 x 480 in a frame within 3000 ms)",
     "sysbuf_test"},
    {"NoModelForTheVisual",
     [](const TempDir &) {
       return std::vector<std::string>{"--depth", "8", "--converter", "windows"};
     },
     {},
     R"(sysbuf_test: cannot be judged: the windows converter has no model for depth 8 PseudoColor)",
     nullptr},
    {"NoDisplay",
     [](const TempDir &) { return std::vector<std::string>{"--display", "current"}; },
     {{"DISPLAY", std::nullopt}},
     R"(no display: --display current, but DISPLAY is not set)",
     nullptr},
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class VerdictOnFailures : public ::testing::TestWithParam<FailCase> {};

TEST_P(VerdictOnFailures, ExitTwoWithTheReason) {
  const FailCase &c = GetParam();
  TempDir dir;
  ToolRun run = run_tool(dir, c.args(dir), c.env);
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  const std::regex reason(c.reason);
  EXPECT_TRUE(std::regex_search(run.out, reason)) << run.out;
  ASSERT_NE(run.report, "") << "no report";
  std::string problems;
  for (const std::string &p : html_problems(run.report)) problems += p + "\n";
  // The report names the reason first of all, as the program's or as the
  // whole verdict's.
  std::string said = std::regex_replace(c.reason, std::regex(R"(^\w+: )"), "");
  EXPECT_TRUE(std::regex_search(problems, std::regex(said))) << problems;
  if (c.judged_program) {
    auto rows = html_rows(run.report)[c.judged_program];
    for (const std::string &region : page_regions()) EXPECT_EQ(rows[region], "ok") << region;
  }
  // What the library writes when the tool ends a program is not shown as the
  // program's own stderr.
  EXPECT_FALSE(std::regex_search(run.out, std::regex(R"(\n  stderr: [^\n]*due to signal)"))) << run.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, VerdictOnFailures, ::testing::ValuesIn(kFailCases),
                         [](const ::testing::TestParamInfo<FailCase> &i) { return i.param.name; });

// Every sheet the programs refuse is refused by the tool too, before its
// own decoding: at once, with the programs' reason, and with a report.
}  // namespace

namespace bad_sheets {
void PrintTo(const BadSheet &sheet, std::ostream *os) { *os << sheet.name; }
}  // namespace bad_sheets

namespace {

class VerdictOnBadSheets : public ::testing::TestWithParam<bad_sheets::BadSheet> {};

TEST_P(VerdictOnBadSheets, EndsAtOnceWithTheReasonAndAReport) {
  const bad_sheets::BadSheet &sheet = GetParam();
  TempDir dir;
  bad_sheets::place(sheet, dir.path());
  ToolRun run = run_tool(dir, {"--sheet", dir / "sheet.bmp", "--timeout", "5"});
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  const std::string reason = sheet.kind == bad_sheets::BadSheet::kMissing ? "no such file" : sheet.reason;
  EXPECT_NE(run.out.find(reason), std::string::npos) << run.out;
  ASSERT_NE(run.report, "") << "no report";
  std::string problems;
  for (const std::string &p : html_problems(run.report)) problems += p + "\n";
  EXPECT_NE(problems.find(reason), std::string::npos) << problems;
  EXPECT_LT(run.seconds, 5) << "refusing the sheet took longer than the time limit";
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictOnBadSheets, ::testing::ValuesIn(bad_sheets::all()),
                         [](const ::testing::TestParamInfo<bad_sheets::BadSheet> &i) {
                           return i.param.name;
                         });

// On a server that would end as soon as its last client leaves (Xvfb
// -terminate), the tool holds its connection from the first program to the
// last, so both are judged.
TEST(Verdict, KeepsAResettingDisplayUpForTheWholeRun) {
  TempDir dir;
  Process xvfb;
  std::string error;
  ASSERT_TRUE(xvfb.start({{"sh", "-c", "exec Xvfb -displayfd 3 -terminate -nolisten tcp 3>\"$0\"",
                           dir / "display"},
                          "", {}, "", dir / "xvfb.log"},
                         &error))
      << error;
  std::string number;
  for (int i = 0; i < 150 && number.empty(); ++i) {
    number = read_file(dir / "display");
    if (number.empty() || number.back() != '\n') {
      number.clear();
      usleep(20000);
    }
  }
  ASSERT_FALSE(number.empty()) << "Xvfb did not start: " << read_file(dir / "xvfb.log");
  number.pop_back();
  ToolRun run = run_tool(dir, {"--display", ":" + number});
  EXPECT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
  ExitStatus ended;
  EXPECT_TRUE(xvfb.wait(10000, &ended)) << "the server did not end with its last client";
}

TEST(Verdict, AProgramThatNeverShowsAPageIsKilledInTime) {
  TempDir dir;
  const std::string pidfile = dir / "pid";
  // The shell stays what the tool started; its child is left in its group.
  ToolRun run = run_tool(
      dir, {"--timeout", "1", "--sysbuf-command", "sh -c 'sleep 60 & echo $! > " + pidfile + "; wait'"});
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex("sysbuf_test: no page: no window titled \"sysbuf_test\" within 1000 ms")))
      << run.out;
  EXPECT_LT(run.seconds, 20) << "the tool took too long to give up";
  const pid_t child = std::atoi(read_file(pidfile).c_str());
  ASSERT_GT(child, 0) << "the command did not start";
  // Reaped by init or not, a killed child is gone or a zombie within a moment.
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    std::string state = read_file("/proc/" + std::to_string(child) + "/stat");
    gone = state.empty() || std::regex_search(state, std::regex(R"(^\d+ \(.*\) Z)"));
    if (!gone) usleep(20000);
  }
  EXPECT_TRUE(gone) << "the program's child " << child << " is still running";
  if (!gone) kill(child, SIGKILL);
}

// ---------------------------------------------------------------------------
// The results file (--results): the verdict the text shows, as data, read
// back for a right run, a fault run and runs that cannot be judged.

std::string utc_now() {
  const std::time_t t = std::time(nullptr);
  char s[32];
  std::strftime(s, sizeof s, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return s;
}

// What `argv` prints, without its last newline; "" when it fails.
std::string output_of(const std::vector<std::string> &argv) {
  TempDir dir;
  ExitStatus status;
  std::string error;
  if (!run_to_end({argv, "", {}, dir / "out", dir / "err"}, 20000, &status, &error) || !status.exited ||
      status.code != 0)
    return "";
  std::string out = read_file(dir / "out");
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The run said in every file: its start (UTC, between `before` and now),
// the host, the project's commit and whether it was dirty, how long it and
// each program took; the installed library's Debian package and version as
// dpkg has them; and the JUnit file, as a CI system reads it, with a
// testcase per program: passed when right, a failure naming its differing
// regions, an error when not judged.
void expect_run_said(const nlohmann::json &r, const ToolRun &run, const std::string &before, int status) {
  const nlohmann::json &info = r["run"];
  ASSERT_TRUE(info.is_object()) << r.dump(2);
  const std::string started = info["started"];
  EXPECT_TRUE(std::regex_match(started, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << started;
  EXPECT_LE(before, started);
  EXPECT_LE(started, utc_now());
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  EXPECT_EQ(info["host"], host);
  // A project that is no git checkout (a copy, a release's tarball) says so
  // in place of its commit.
  const std::string commit = output_of({"git", "-C", project_file(""), "rev-parse", "HEAD"});
  std::string project_said;
  if (commit.empty()) {
    EXPECT_TRUE(info["project"]["commit"].is_null()) << info.dump();
    ASSERT_TRUE(info["project"]["unknown"].is_string()) << info.dump();
    const std::string unknown = info["project"]["unknown"];
    EXPECT_NE(unknown.find(" is not a git checkout"), std::string::npos) << unknown;
    project_said = "project commit unknown: " + unknown;
  } else {
    ASSERT_EQ(commit.size(), 40u);
    const bool dirty =
        !output_of({"git", "-C", project_file(""), "status", "--porcelain", "--untracked-files=no"}).empty();
    EXPECT_EQ(info["project"]["commit"], commit);
    EXPECT_EQ(info["project"]["dirty"], dirty);
    project_said = "project " + commit.substr(0, 12) + (dirty ? " (dirty)" : " (clean)");
  }
  EXPECT_GE(info["seconds"].get<double>(), 0.0);
  EXPECT_LE(info["seconds"].get<double>(), run.seconds);
  char took[32];
  std::snprintf(took, sizeof took, "%.1f s", info["seconds"].get<double>());
  const std::string said = started + " on " + host + ", " + project_said + ", took " + took;
  EXPECT_NE(run.out.find("\nrun: " + said + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.report.find("<p id=\"run\">Run: " + said), std::string::npos);
  for (const nlohmann::json &p : r["programs"]) {
    if (!p["ran"].get<bool>()) {
      EXPECT_TRUE(p["seconds"].is_null());
      continue;
    }
    EXPECT_GE(p["seconds"].get<double>() * 1000, p["page_seen"].get<bool>() ? p["ms_to_page"].get<double>() : 0.0);
    EXPECT_LE(p["seconds"].get<double>(), info["seconds"].get<double>());
  }
  // The programs as built load Debian's library: its package and version.
  const std::string loaded = r["library"]["loaded"];
  if (!loaded.empty()) {
    const std::string owner = output_of({"dpkg-query", "--search", loaded});
    const std::string package = owner.substr(0, owner.find(": "));
    ASSERT_FALSE(package.empty()) << loaded;
    const std::string version = output_of({"dpkg-query", "--show", "--showformat=${Version}", package});
    EXPECT_EQ(r["library"]["package"], package);
    EXPECT_EQ(r["library"]["version"], version);
    EXPECT_NE(run.out.find("\nlibrary: Debian package " + package + " " + version + ", " + loaded + "\n"),
              std::string::npos)
        << run.out;
  }
  // The JUnit file, read the way a CI system reads it.
  const std::string read =
      output_of({"/usr/bin/python3", project_file("tests/support/junit_read.py"), run.junit_path});
  ASSERT_FALSE(read.empty()) << read_file(run.junit_path);
  EXPECT_NE(read.find("property\tcommit\t" +
                      (commit.empty() ? "unknown: " + info["project"]["unknown"].get<std::string>() : commit) + "\n"),
            std::string::npos)
      << read;
  std::map<std::string, std::pair<std::string, std::string>> cases;
  std::istringstream lines(read);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() >= 3 && f[0] == "verdict") cases[f[1]] = {f[2], f.size() > 3 ? f[3] : ""};
  }
  ASSERT_EQ(cases.size(), 2u) << read;
  for (const nlohmann::json &p : r["programs"]) {
    const std::string name = p["name"];
    const auto &[outcome, message] = cases[name];
    const std::string state = p["state"];
    EXPECT_EQ(outcome, state == "right" ? "passed" : state == "differs" ? "failure" : "error") << name;
    if (state != "differs") continue;
    std::string differing;
    int n = 0;
    for (const nlohmann::json &region : p["regions"])
      if (region["state"] == "differs") differing += (n++ ? ", " : "") + region["region"].get<std::string>();
    EXPECT_EQ(message, std::to_string(n) + (n == 1 ? " region differs: " : " regions differ: ") + differing);
  }
  if (r["programs"].empty())
    for (const auto &[name, outcome] : cases) EXPECT_EQ(outcome.first, "error") << name;
  (void)status;
}

struct ResultsCase {
  const char *name;
  std::function<std::vector<std::string>(const TempDir &)> args;
  int status;
  // Per program judged or not: its state and the regions that must differ;
  // empty when nothing was run.
  std::map<std::string, std::pair<std::string, std::set<std::string>>> programs;
  const char *problem;  // what the verdict's problem or a program's says, a regular expression; or null
};

const ResultsCase kResultsCases[] = {
    {"Right",
     [](const TempDir &) { return std::vector<std::string>{}; },
     0,
     {{"sysbuf_test", {"right", {}}}, {"membuf_test", {"right", {}}}},
     nullptr},
    {"Fault",
     [](const TempDir &) {
       return std::vector<std::string>{"--sysbuf-command", interposed(Program::sysbuf, "BLITTEST_FAULT=shift:2:1:0")};
     },
     1,
     {{"sysbuf_test", {"differs", {"masked_blit fuel[1]", "background"}}}, {"membuf_test", {"right", {}}}},
     nullptr},
    {"ProgramNotStarted",
     [](const TempDir &d) { return std::vector<std::string>{"--membuf-command", d / "no/such/program"}; },
     2,
     {{"sysbuf_test", {"right", {}}}, {"membuf_test", {"not judged", {}}}},
     R"(could not be started: .*/no/such/program: No such file or directory)"},
    {"NothingRun",
     [](const TempDir &d) { return std::vector<std::string>{"--sheet", d / "missing.bmp"}; },
     2,
     {},
     R"(the sheet .*/missing\.bmp: no such file)"},
};

void PrintTo(const ResultsCase &c, std::ostream *os) { *os << c.name; }

class VerdictResults : public ::testing::TestWithParam<ResultsCase> {};

TEST_P(VerdictResults, SayWhatTheTextSays) {
  const ResultsCase &c = GetParam();
  TempDir dir;
  std::vector<std::string> args = c.args(dir);
  args.insert(args.end(), {"--results", dir / "results.json", "--junit", dir / "junit.xml"});
  const std::string before = utc_now();
  ToolRun run = run_tool(dir, args);
  ASSERT_TRUE(exited_with(run.status, c.status)) << run.status.describe() << "\n" << run.out;
  const nlohmann::json r = nlohmann::json::parse(read_file(dir / "results.json"), nullptr, false);
  ASSERT_TRUE(r.is_object()) << read_file(dir / "results.json");
  expect_run_said(r, run, before, c.status);
  EXPECT_EQ(r["format"], 2);
  EXPECT_EQ(r["exit_status"], c.status);
  EXPECT_NE(run.out.find("verdict: " + r["headline"].get<std::string>() + " (exit status " +
                         std::to_string(c.status) + ")\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(r["display"]["private"], true);
  EXPECT_EQ(r["converter"], "x11");
  ASSERT_EQ(r["programs"].size(), c.programs.size()) << r.dump(2);
  std::string problems = r["problem"].get<std::string>();
  for (const nlohmann::json &p : r["programs"]) {
    const std::string name = p["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(c.programs.count(name));
    const auto &[state, differing] = c.programs.at(name);
    EXPECT_EQ(p["state"], state);
    // Each problem a record of a kind of the closed list, in the text as
    // its words.
    for (const nlohmann::json &why : p["problems"]) {
      Problem record;
      ASSERT_TRUE(problem_from_json(why, &record)) << why;
      problems += problem_text(record) + "\n";
      EXPECT_NE(run.out.find("  problem: " + problem_text(record) + "\n"), std::string::npos) << run.out;
    }
    EXPECT_EQ(p["problems"].empty(), state != "not judged") << p["problems"];
    EXPECT_NE(run.out.find(name + ":"), std::string::npos);
    EXPECT_NE(run.out.find("  command: " + p["command_line"].get<std::string>() + "\n"), std::string::npos)
        << run.out;
    // Every region, in the verdict's order; each as the text has it.
    std::map<std::string, std::string> text = text_verdicts(run.out, name);
    ASSERT_EQ(p["regions"].size(), page_regions().size());
    for (size_t i = 0; i < page_regions().size(); ++i) {
      const nlohmann::json &region = p["regions"][i];
      const std::string region_name = page_regions()[i];
      EXPECT_EQ(region["region"], region_name);
      if (state == "not judged") {
        EXPECT_EQ(region["state"], "not judged") << region_name;
        EXPECT_EQ(text.count(region_name), 0u) << region_name;
        continue;
      }
      const bool differs = differing.count(region_name) > 0;
      ASSERT_EQ(region["state"], differs ? "differs" : "ok") << region_name;
      if (!differs) continue;
      char line[300];
      std::snprintf(line, sizeof line, "differs: %d pixel%s, first at (%d, %d): expected %s, got %s",
                    region["wrong"].get<int>(), region["wrong"] == 1 ? "" : "s", region["first"]["x"].get<int>(),
                    region["first"]["y"].get<int>(), region["expected"]["said"].get<std::string>().c_str(),
                    region["actual"]["said"].get<std::string>().c_str());
      EXPECT_EQ(text[region_name], line) << region_name;
    }
    if (state == "not judged") {
      EXPECT_EQ(p["page_seen"], false);
      EXPECT_TRUE(p["ms_to_page"].is_null());
      continue;
    }
    char page[80];
    std::snprintf(page, sizeof page, "%s: page after %.0f ms, status 0\n", name.c_str(), p["ms_to_page"].get<double>());
    EXPECT_NE(run.out.find(page), std::string::npos) << page << run.out;
    EXPECT_EQ(p["exit"], "status 0");
    EXPECT_NE(run.out.find("  library loaded: " + p["library_loaded"].get<std::string>() + "\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  visual: " + p["visual"].get<std::string>() + "\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  compared: " + p["precision"].get<std::string>() + "\n"), std::string::npos) << run.out;
  }
  if (c.problem) {
    EXPECT_TRUE(std::regex_search(problems, std::regex(c.problem))) << problems;
  } else {
    EXPECT_EQ(problems, "");
  }
  // The two pages against each other, when both were seen: caption 1, and
  // the fault's damage.
  const nlohmann::json &between = r["between"];
  EXPECT_EQ(between["compared"], c.status != 2);
  if (c.status == 2) return;
  std::set<std::string> apart = {"caption 1"};
  for (const auto &[name, judged] : c.programs) apart.insert(judged.second.begin(), judged.second.end());
  std::set<std::string> found;
  for (const nlohmann::json &region : between["regions"])
    if (region["state"] == "differs") found.insert(region["region"].get<std::string>());
  EXPECT_EQ(found, apart);
  EXPECT_EQ(between["caption_1_apart"], true);
}

INSTANTIATE_TEST_SUITE_P(Runs, VerdictResults, ::testing::ValuesIn(kResultsCases),
                         [](const ::testing::TestParamInfo<ResultsCase> &i) { return i.param.name; });

// The library's package is named for the very file the programs loaded:
// asked of dpkg early for the file the tool itself loaded, its answer must
// never be given for programs that loaded another file (a copy of the same
// library, found first through LD_LIBRARY_PATH, is no package's).
TEST(VerdictResults, NameThePackageOfTheLibraryFileLoadedOnly) {
  TempDir dir;
  const std::string installed = "/usr/lib/x86_64-linux-gnu/liballeg.so.4.4.3";
  const std::string owner = output_of({"dpkg-query", "--search", installed});
  ASSERT_NE(owner.find(": "), std::string::npos) << owner;
  const std::string package = owner.substr(0, owner.find(": "));
  std::error_code ec;
  std::filesystem::create_directories(dir / "copy");
  ASSERT_TRUE(std::filesystem::copy_file(installed, dir / "copy/liballeg.so.4.4", ec)) << ec.message();
  const struct {
    const char *what;
    std::vector<std::string> args;
    std::string loaded, package;
  } cases[] = {
      {"the installed library", {}, installed, package},
      {"a copy of it", {"--env", "LD_LIBRARY_PATH=" + (dir / "copy")}, dir / "copy/liballeg.so.4.4", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--results", dir / "results.json"});
    const ToolRun run = run_tool(dir, args);
    ASSERT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
    const nlohmann::json r = nlohmann::json::parse(read_file(dir / "results.json"), nullptr, false);
    ASSERT_TRUE(r.is_object());
    EXPECT_EQ(r["library"]["loaded"], c.loaded);
    for (const nlohmann::json &p : r["programs"]) EXPECT_EQ(p["library_loaded"], c.loaded) << p["name"];
    if (c.package.empty()) {
      EXPECT_TRUE(r["library"]["package"].is_null()) << r["library"].dump();
      EXPECT_NE(run.out.find("\nlibrary: " + c.loaded + "\n"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(r["library"]["package"], c.package);
      EXPECT_NE(run.out.find("\nlibrary: Debian package " + c.package + " "), std::string::npos) << run.out;
    }
  }
}

// The programs from another folder, one whose path a quoted command line
// would break, with the driver asked for and the one the library set
// written down.
TEST(VerdictPrograms, FromAFolderWithQuotesAndBlanksOnTheDriverAskedFor) {
  TempDir dir;
  const std::string programs = dir / "it's a \"folder\"";
  std::filesystem::create_directories(programs);
  for (Program p : kPrograms)
    std::filesystem::copy_file(shipped_program(p), programs + "/" + program_name(p));
  // A driver id the library does not have: it takes its default, and what
  // is written down is the driver it set, not the one asked for.
  for (const char *driver : {"XWIN", "ABCD"}) {
    SCOPED_TRACE(driver);
    ToolRun run = run_tool(dir, {"--programs", programs, "--driver", driver, "--results", dir / "results.json"});
    EXPECT_TRUE(exited_with(run.status, 0)) << run.status.describe() << run.out;
    const nlohmann::json r = nlohmann::json::parse(read_file(dir / "results.json"), nullptr, false);
    ASSERT_TRUE(r.is_object()) << run.out;
    EXPECT_EQ(r["driver_asked"], driver);
    const std::string recorded = read_file(dir / "report/driver.txt");
    for (const nlohmann::json &p : r["programs"]) {
      const std::string name = p["name"];
      EXPECT_EQ(p["command"], nlohmann::json::array({programs + "/" + name}));
      EXPECT_EQ(p["state"], "right");
      EXPECT_EQ(p["driver"], "driver XWIN X11 window");
      EXPECT_NE(recorded.find(name + ": driver XWIN X11 window\n"), std::string::npos) << recorded;
    }
  }
}

// A results file that cannot be written is no verdict: status 2, the reason,
// and no file.
TEST(VerdictResults, NotWrittenIsStatusTwo) {
  TempDir dir;
  ToolRun run = run_tool(dir, {"--results", dir / "no/such/folder/results.json"});
  EXPECT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  EXPECT_NE(run.out.find("verdict: not written: " + (dir / "no/such/folder/results.json") +
                         ": No such file or directory"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(std::filesystem::exists(dir / "no/such/folder/results.json"));
}

// The terminal never goes silent: each program's lines are printed as soon
// as it is judged, while the next one is still waited for, and a long wait
// says about every 10 s that it is still waiting.
TEST(Verdict, PrintsEachProgramAsItIsJudgedAndSaysWhileItWaits) {
  TempDir dir;
  Process verdict;
  std::string error;
  ASSERT_TRUE(verdict.start({{build_file(VERDICT_TOOL), "--out", dir / "report", "--timeout", "14", "--membuf-command",
                              "sleep 60"},
                             dir.path(),
                             {},
                             dir / "stdout.txt",
                             dir / "stderr.txt"},
                            &error))
      << error;
  // Polled, briefly; each bound well past what it waits for.
  auto until = [&](const std::string &file, const std::string &text, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      if (read_file(dir / file).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  ASSERT_TRUE(until("stdout.txt", "\n  background ", 10000)) << read_file(dir / "stdout.txt");
  EXPECT_TRUE(verdict.running()) << "sysbuf_test's lines came only at the end";
  const std::string so_far = read_file(dir / "stdout.txt");
  EXPECT_NE(so_far.find("sysbuf_test: page after"), std::string::npos) << so_far;
  EXPECT_EQ(so_far.find("membuf_test"), std::string::npos) << so_far;
  // Said as membuf_test starts, which follows sysbuf_test's lines.
  EXPECT_TRUE(until("stderr.txt", "verdict: membuf_test: started, waiting for its page\n", 5000))
      << read_file(dir / "stderr.txt");
  EXPECT_TRUE(until("stderr.txt", "verdict: membuf_test: still waiting for its page (10 s)\n", 13000))
      << read_file(dir / "stderr.txt");
  EXPECT_TRUE(verdict.running());
  ExitStatus st;
  ASSERT_TRUE(verdict.wait(30000, &st));
  EXPECT_TRUE(exited_with(st, 2)) << st.describe();
  EXPECT_NE(read_file(dir / "stdout.txt").find("\nmembuf_test: no page\n"), std::string::npos)
      << read_file(dir / "stdout.txt");
}

// ---------------------------------------------------------------------------
// A bad command line, or an output path that would replace what is not the
// verdict's: refused before anything runs, with the reason and one line
// pointing to --help, and nothing touched.

struct CommandLineCase {
  const char *name;
  // The arguments, given a scratch folder (where it may make what is to be
  // left alone).
  std::function<std::vector<std::string>(const TempDir &)> args;
  const char *reason;                 // the error, after "verdict: "
  bool usage = true;                  // a usage error: the line pointing to --help follows
  bool report_folder_made = false;    // the case makes the report's folder itself
};

void write_text(const std::string &path, const std::string &text) {
  std::ofstream(path) << text;
}

const CommandLineCase kCommandLineCases[] = {
    {"DepthNoServerHas", [](const TempDir &) { return std::vector<std::string>{"--depth", "12"}; },
     R"(--depth: give 8, 15, 16, 24 or 30 \(bits\), not 12)"},
    {"DepthWithoutItsValue", [](const TempDir &) { return std::vector<std::string>{"--depth"}; },
     "--depth: needs a value"},
    {"UnknownOption", [](const TempDir &) { return std::vector<std::string>{"--dept", "24"}; },
     "--dept: unknown option"},
    {"AnArgument", [](const TempDir &) { return std::vector<std::string>{"sheet.bmp"}; },
     R"(sheet.bmp: takes no argument \(give options only\))"},
    {"ConverterUnknown", [](const TempDir &) { return std::vector<std::string>{"--converter", "gdi"}; },
     "--converter: give x11 or windows, not gdi"},
    {"TimeoutZero", [](const TempDir &) { return std::vector<std::string>{"--timeout", "0"}; },
     R"(--timeout: give a number of seconds above 0, at most 3600, not 0)"},
    {"ClientWindowAndClientArea",
     [](const TempDir &) { return std::vector<std::string>{"--client-window", "--client-area"}; },
     "--client-window and --client-area: the page is in one or the other, not both"},
    {"KeysByPersonOnThePrivateServer", [](const TempDir &) { return std::vector<std::string>{"--keys-by-person"}; },
     "--keys-by-person: give --display too: nobody can press a key on the private Xvfb"},
    {"ResultsAFolder",
     [](const TempDir &d) {
       std::filesystem::create_directory(d / "results");
       return std::vector<std::string>{"--results", d / "results"};
     },
     R"(--results: .*/results is a folder; give the path of a file)", false},
    {"ResultsAFileOfSomeoneElse",
     [](const TempDir &d) {
       write_text(d / "notes.json", "{\"mine\": 1}\n");
       return std::vector<std::string>{"--results", d / "notes.json"};
     },
     R"(--results: .*/notes\.json is a file the verdict did not write; it is left as it is)", false},
    {"AFolderOfAPicturesNameInTheReportsFolder",
     [](const TempDir &d) {
       std::filesystem::create_directories(d / "report/sheet.png");
       return std::vector<std::string>{};
     },
     R"(--out: .*/report/sheet\.png is a folder; give the path of a file)", false, true},
};

void PrintTo(const CommandLineCase &c, std::ostream *os) { *os << c.name; }

class VerdictCommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(VerdictCommandLine, IsRefusedBeforeAnythingRunsWithTheReasonAndAPointerToHelp) {
  const CommandLineCase &c = GetParam();
  TempDir dir;
  const std::vector<std::string> args = c.args(dir);
  const std::string notes = read_file(dir / "notes.json");
  ToolRun run = run_tool(dir, args);
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  EXPECT_TRUE(std::regex_match(run.out, std::regex(std::string("verdict: ") + c.reason + "\n" +
                                                   (c.usage ? "[^\n]*verdict --help says what each option takes\n" : ""))))
      << run.out;
  // Nothing made, nothing replaced.
  EXPECT_EQ(std::filesystem::exists(dir / "report"), c.report_folder_made);
  EXPECT_EQ(read_file(dir / "notes.json"), notes);
  if (std::string(c.name) == "ResultsAFolder") EXPECT_TRUE(std::filesystem::is_directory(dir / "results"));
  if (c.report_folder_made) EXPECT_TRUE(std::filesystem::is_directory(dir / "report/sheet.png"));
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictCommandLine, ::testing::ValuesIn(kCommandLineCases),
                         [](const ::testing::TestParamInfo<CommandLineCase> &i) { return i.param.name; });

// A picture of another format given as the sheet is named as what it is,
// with the command that makes a BMP of it.
TEST(Verdict, NamesASheetOfAnotherFormatAndHowToConvertIt) {
  TempDir dir;
  const std::string sheet = dir / "sheet.bmp";  // a PNG under a BMP's name
  write_png(sheet, committed().pixels);
  ToolRun run = run_tool(dir, {"--sheet", sheet});
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  const std::string said = "the sheet is refused: " + sheet + ": not a BMP file but a PNG file; make a BMP of it with: convert '" +
                           sheet + "' -compress none BMP3:sheet.bmp";
  EXPECT_NE(run.out.find(said), std::string::npos) << run.out;
  const std::vector<std::string> problems = html_problems(run.report);
  EXPECT_NE(std::find(problems.begin(), problems.end(), said), problems.end()) << run.report;
  // Nothing was run, and the report does not say on what.
  EXPECT_NE(run.report.find("<p>Display: none;"), std::string::npos) << run.report;
  EXPECT_EQ(run.report.find("private virtual X server"), std::string::npos);
}

// ---------------------------------------------------------------------------
// The report in a real browser.

// Where `part` appears in `whole` pixel for pixel, or (-1, -1).
std::pair<int, int> find_picture(const Image &whole, const Image &part) {
  for (int y = 0; y + part.h <= whole.h; ++y)
    for (int x = 0; x + part.w <= whole.w; ++x) {
      bool same = true;
      for (int py = 0; py < part.h && same; ++py)
        for (int px = 0; px < part.w && same; ++px) same = whole.at(x + px, y + py) == part.at(px, py);
      if (same) return {x, y};
    }
  return {-1, -1};
}

Image crop(const Image &img, int x0, int y0, int w, int h) {
  Image out(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.at(x, y) = img.at(x0 + x, y0 + y);
  return out;
}

TEST(VerdictReport, OpensInABrowserWithEveryPictureShown) {
  const std::string exe = find_on_path("chromium");
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  TempDir dir;
  // A report with a differing cell, so that every kind of row and mark is there.
  ToolRun run = run_tool(dir, {"--membuf-command", interposed(Program::membuf, "BLITTEST_FAULT=plain:9")});
  ASSERT_TRUE(exited_with(run.status, 1)) << run.status.describe() << "\n" << run.out;
  const std::string report = dir / "report";

  // A copy beside the report, with a script that lists each image's decoded
  // width and every error met while loading; the report itself has no script.
  const std::string probe =
      "<script>var errors = [];"
      "window.addEventListener('error', function (e) {"
      "  errors.push(e.target && e.target.src ? 'cannot load ' + e.target.src : 'error ' + e.message);"
      "}, true);"
      "window.addEventListener('load', function () {"
      "  var out = [];"
      "  for (var i = 0; i < document.images.length; i++) {"
      "    var img = document.images[i];"
      "    out.push('image ' + img.getAttribute('src') + ' ' + img.naturalWidth + ' ' + img.naturalHeight);"
      "  }"
      "  out = out.concat(errors);"
      "  var pre = document.createElement('pre');"
      "  pre.id = 'probe'; pre.textContent = out.join('\\n') + '\\nend\\n';"
      "  document.body.appendChild(pre);"
      "});</script>";
  ASSERT_TRUE(write_probed_copy(run.report, probe, report + "/probe.html"));
  std::string dom = chromium(exe, dir, "dom", {"--virtual-time-budget=10000", "--dump-dom"},
                             report + "/probe.html");
  const std::string listed = probe_output(dom);
  ASSERT_FALSE(listed.empty()) << dom;
  EXPECT_NE(listed.find("\nend\n"), std::string::npos) << listed;
  std::set<std::string> loaded;
  std::istringstream lines(listed);
  std::string line;
  const std::regex image(R"(^image (\S+) (\d+) (\d+)$)");
  while (std::getline(lines, line)) {
    if (line.empty() || line == "end") continue;
    std::smatch im;
    if (!std::regex_match(line, im, image)) {
      ADD_FAILURE() << line;
      continue;
    }
    EXPECT_GT(std::stoi(im[2]), 0) << im[1] << " was not loaded";
    Image file = png(report + "/" + std::string(im[1]));
    EXPECT_EQ(std::stoi(im[2]), file.w) << im[1];
    EXPECT_EQ(std::stoi(im[3]), file.h) << im[1];
    loaded.insert(im[1]);
  }
  EXPECT_EQ(loaded, std::set<std::string>(std::begin(kPictures), std::end(kPictures)));

  // The report itself, as a person sees it: the pictures are on the screen
  // pixel for pixel (the captions, above the outlines of the cells).
  chromium(exe, dir, "shot", {"--window-size=2100,6000", "--screenshot=" + (dir / "report.png")},
           report + "/report.html");
  Image shot = png(dir / "report.png");
  ASSERT_GT(shot.w, 0);
  write_png(artifact_dir() + "/report-screenshot.png", shot);
  for (const char *name : {"sysbuf_test-page.png", "membuf_test-page.png"}) {
    Image captions = crop(png(report + "/" + name), 0, 0, 440, 18);
    EXPECT_NE(find_picture(shot, captions).first, -1) << name << " is not on the screenshot";
  }
  // The sheet is shown enlarged four times: the inside of the first ufo
  // frame, clear of the outlines and labels, is on the screen so.
  Image sheet = png(report + "/sheet.png"), enlarged(4 * 24, 4 * 20);
  for (int y = 0; y < enlarged.h; ++y)
    for (int x = 0; x < enlarged.w; ++x) enlarged.at(x, y) = sheet.at(4 + x / 4, 4 + y / 4);
  EXPECT_NE(find_picture(shot, enlarged).first, -1) << "the sheet is not on the screenshot";
}

// The report's layout as the browser lays it out, at the widths a person
// has: what is wrong comes before the programs' sections; each differing
// region's expected, got and difference sit on one row, enlarged 8 times,
// inside the window, the first wrong pixel framed on each; the three whole
// pictures of each program sit on one row inside the window; the ok rows
// are folded; every region has its anchor.
TEST(VerdictReport, LaysOutTheFaultAtAGlanceAt1400And1920) {
  const std::string exe = find_on_path("chromium");
  if (exe.empty()) GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
  TempDir dir;
  // A cell off by one pixel (masked_blit fuel[2]) and one drawn without its
  // mask (masked_blit ufo[4]).
  ToolRun run = run_tool(dir, {"--sysbuf-command", interposed(Program::sysbuf, "BLITTEST_FAULT=shift:3:1:0,plain:9")});
  ASSERT_TRUE(exited_with(run.status, 1)) << run.status.describe() << "\n" << run.out;
  const std::string report = dir / "report";
  // Each line: a name, then numbers (left top width height of a box).
  const std::string probe =
      "<script>window.addEventListener('load', function () {"
      "  var out = [], box = function (e) { var r = e.getBoundingClientRect();"
      "    return [Math.round(r.left), Math.round(r.top + scrollY), Math.round(r.width), Math.round(r.height)].join(' '); };"
      "  out.push('window ' + document.documentElement.clientWidth);"
      "  out.push('problems ' + box(document.getElementById('problems')));"
      "  out.push('first-section ' + box(document.getElementById('sysbuf_test')));"
      "  document.querySelectorAll('.region-fault').forEach(function (f) {"
      "    var figs = f.querySelectorAll('.enlarged figure');"
      "    figs.forEach(function (g) { out.push('enlarged ' + f.id + ' ' + box(g.querySelector('.zoom')) + ' '"
      "      + box(g.querySelector('.first-wrong'))); }); });"
      "  document.querySelectorAll('section > .pictures:not(.sheet) figure').forEach(function (g) {"
      "    out.push('page ' + g.closest('section').id + ' ' + box(g.querySelector('img'))); });"
      "  document.querySelectorAll('details.folded').forEach(function (d) {"
      "    out.push('folded ' + d.closest('section').id + ' ' + (d.open ? 'open' : 'closed') + ' '"
      "      + d.querySelectorAll('tr[data-region]').length); });"
      "  document.querySelectorAll('tr[data-region]').forEach(function (t) { out.push('anchor ' + t.id); });"
      "  var pre = document.createElement('pre'); pre.id = 'probe'; pre.textContent = out.join('\\n') + '\\nend\\n';"
      "  document.body.appendChild(pre);"
      "});</script>";
  ASSERT_TRUE(write_probed_copy(run.report, probe, report + "/layout.html"));
  for (int width : {1400, 1920}) {
    SCOPED_TRACE(width);
    const std::string label = "layout" + std::to_string(width);
    std::string dom = chromium(exe, dir, label,
                               {"--window-size=" + std::to_string(width) + ",1000", "--hide-scrollbars",
                                "--virtual-time-budget=10000", "--dump-dom"},
                               report + "/layout.html");
    const std::string listed = probe_output(dom);
    ASSERT_FALSE(listed.empty()) << dom;
    std::istringstream lines(listed);
    std::string line;
    int window = 0, problems_top = -1, section_top = -1;
    std::map<std::string, std::vector<std::array<int, 8>>> enlarged;  // region -> zoom box, mark box
    std::map<std::string, std::vector<std::array<int, 4>>> pages;     // section -> picture boxes
    std::map<std::string, std::string> folded;
    std::set<std::string> anchors;
    while (std::getline(lines, line)) {
      std::istringstream in(line);
      std::string what, name;
      in >> what;
      if (what == "window") in >> window;
      if (what == "problems" || what == "first-section") {
        int x, y;
        in >> x >> y;
        (what == "problems" ? problems_top : section_top) = y;
      }
      if (what == "enlarged") {
        std::array<int, 8> b;
        in >> name;
        for (int &v : b) in >> v;
        enlarged[name].push_back(b);
      }
      if (what == "page") {
        std::array<int, 4> b;
        in >> name;
        for (int &v : b) in >> v;
        pages[name].push_back(b);
      }
      if (what == "folded") {
        std::string state, rows;
        in >> name >> state >> rows;
        folded[name] = state + " " + rows;
      }
      if (what == "anchor") {
        in >> name;
        anchors.insert(name);
      }
    }
    ASSERT_EQ(window, width);
    EXPECT_GE(problems_top, 0);
    EXPECT_LT(problems_top, section_top) << "what is wrong must come before the programs";
    // The three differing regions, each seen three ways on one row.
    EXPECT_EQ(enlarged.size(), 3u);
    const int sizes[] = {24, 32, 32};  // fuel[2], ufo[4], the background's square
    int n = 0;
    for (const char *region : {"sysbuf_test-masked_blit-fuel-2-enlarged", "sysbuf_test-masked_blit-ufo-4-enlarged",
                               "sysbuf_test-background-enlarged"}) {
      SCOPED_TRACE(region);
      const auto &boxes = enlarged[region];
      ASSERT_EQ(boxes.size(), 3u);
      for (const auto &b : boxes) {
        EXPECT_EQ(b[1], boxes[0][1]) << "not on one row";
        EXPECT_EQ(b[2], sizes[n] * 8);
        EXPECT_EQ(b[3], sizes[n] * 8);
        EXPECT_LE(b[0] + b[2], width);
        // The frame of the first wrong pixel, inside the enlarged picture
        // (by its line's width over an edge, for a pixel on the edge).
        EXPECT_GE(b[4], b[0] - 2);
        EXPECT_GE(b[5], b[1] - 2);
        EXPECT_LE(b[4] + b[6], b[0] + b[2] + 2);
        EXPECT_LE(b[5] + b[7], b[1] + b[3] + 2);
      }
      ++n;
    }
    // The first wrong pixel of fuel[2] is its top left corner's row, one
    // pixel right of its left edge.
    const auto &fuel = enlarged["sysbuf_test-masked_blit-fuel-2-enlarged"];
    if (fuel.size() == 3) {
      const Cell &c = *cell_named("masked_blit fuel[2]");
      std::smatch f;
      ASSERT_TRUE(std::regex_search(run.out, f, std::regex(R"(masked_blit fuel\[2\] +differs: \d+ pixels, first at \((\d+), (\d+)\))")));
      EXPECT_NEAR(fuel[0][4] - fuel[0][0], (std::stoi(f[1]) - c.page_x) * 8 - 2, 1);
      EXPECT_NEAR(fuel[0][5] - fuel[0][1], (std::stoi(f[2]) - c.page_y) * 8 - 2, 1);
    }
    for (const char *section : {"sysbuf_test", "membuf_test"}) {
      SCOPED_TRACE(section);
      const auto &boxes = pages[section];
      ASSERT_EQ(boxes.size(), 3u);
      for (const auto &b : boxes) {
        EXPECT_EQ(b[1], boxes[0][1]) << "not on one row";
        EXPECT_LE(b[0] + b[2], width);
        EXPECT_GE(b[2], 400);  // not shrunk past reading
        EXPECT_NEAR(b[2] * 3, b[3] * 4, 4) << "not at the page's proportions";
      }
    }
    EXPECT_EQ(folded["sysbuf_test"], "closed 22");
    EXPECT_EQ(folded["membuf_test"], "closed 25");
    EXPECT_EQ(anchors.size(), 3 * page_regions().size());
    for (const std::string &region : page_regions())
      for (const char *program : {"sysbuf_test", "membuf_test", "between"})
        EXPECT_TRUE(anchors.count(region_anchor(program, region))) << program << " " << region;
  }
}

// ---------------------------------------------------------------------------
// A verdict is kept or it is not one: full disks, paths too long, any
// character in a path, and interruptions.

bool starts_with(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }

// A file system of its own for the test, a tmpfs of `kib` KiB mounted at
// `dir` (root only), unmounted when the object goes away.
class SmallDisk {
 public:
  SmallDisk(const std::string &dir, int kib) : dir_(dir) {
    std::filesystem::create_directories(dir);
    if (geteuid() != 0) {
      error_ = "mounting a tmpfs takes root";
      return;
    }
    ExitStatus st;
    ProcessSpec mount;
    mount.argv = {"mount", "-t", "tmpfs", "-o", "size=" + std::to_string(kib) + "k", "tmpfs", dir};
    mounted_ = run_to_end(mount, 10000, &st, &error_) &&
               st.exited && st.code == 0;
    if (!mounted_ && error_.empty()) error_ = "mount -t tmpfs ended with " + st.describe();
  }
  ~SmallDisk() {
    ExitStatus st;
    std::string error;
    ProcessSpec umount;
    umount.argv = {"umount", dir_};
    if (mounted_) run_to_end(umount, 10000, &st, &error);
  }
  bool mounted() const { return mounted_; }
  const std::string &error() const { return error_; }
  // Fills it, so that not one more block is left.
  void fill() const {
    std::FILE *f = std::fopen((dir_ + "/filler").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  std::string error_;
};

struct DiskCase {
  const char *name;
  bool fill_first;      // no file fits at all
  bool report_on_disk;  // the report's folder is on the small disk
  bool stdout_on_disk;  // the tool's stdout is a file there
};

const DiskCase kDiskCases[] = {
    // 64 KiB: the first pictures fit, not the whole report.
    {"ReportDoesNotFit", false, true, false},
    {"NothingFits", true, true, false},
    {"StdoutOnAFullDisk", true, false, true},
};

void PrintTo(const DiskCase &c, std::ostream *os) { *os << c.name; }

class VerdictOnAFullDisk : public ::testing::TestWithParam<DiskCase> {};

TEST_P(VerdictOnAFullDisk, IsNeverRightAndSaysWhatWasNotWritten) {
  const DiskCase &c = GetParam();
  TempDir dir;
  SmallDisk disk(dir / "disk", 64);
  if (!disk.mounted()) GTEST_SKIP() << "no small disk: " << disk.error();
  if (c.fill_first) disk.fill();
  const std::string out = c.report_on_disk ? dir / "disk/report" : dir / "report";
  const std::string stdout_file = c.stdout_on_disk ? dir / "disk/stdout.txt" : dir / "stdout.txt";
  ToolRun run = run_tool_to(dir, out, stdout_file, {});
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  EXPECT_EQ(run.out.find("(exit status 0)"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("every cell of both pages is right"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("report: "), std::string::npos) << "a report said written:\n" << run.out;
  if (c.stdout_on_disk) {
    EXPECT_NE(run.out.find("verdict: the verdict could not be written to the standard output: No space left on device"),
              std::string::npos)
        << run.out;
    return;
  }
  EXPECT_TRUE(std::regex_search(
      run.out, std::regex(R"(\nverdict: the report could not be written: [^\n]*: No space left on device[^\n]*\(exit status 2\)\n)")))
      << run.out;
  // Each file the tool names as not written is not there; each one there is
  // whole; nothing else is left in the folder.
  std::set<std::string> unwritten;
  const std::regex not_written("verdict: not written: " + out + "/([^:]+): No space left on device");
  for (auto it = std::sregex_iterator(run.out.begin(), run.out.end(), not_written); it != std::sregex_iterator(); ++it)
    unwritten.insert((*it)[1]);
  EXPECT_TRUE(unwritten.count("report.html")) << run.out;
  if (c.fill_first) {
    EXPECT_EQ(unwritten.size(), std::size(kPictures) + 1) << run.out;
  }
  std::set<std::string> names(std::begin(kPictures), std::end(kPictures));
  names.insert("report.html");
  for (const std::string &file : list_dir(out)) {
    EXPECT_TRUE(names.count(file)) << "left in the report's folder: " << file;
    EXPECT_FALSE(unwritten.count(file)) << file << " is said not written, yet it is there";
    Image img;
    std::string error;
    if (names.count(file) && file != "report.html") {
      EXPECT_TRUE(read_png(out + "/" + file, &img, &error)) << error;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SmallDisk, VerdictOnAFullDisk, ::testing::ValuesIn(kDiskCases),
                         [](const ::testing::TestParamInfo<DiskCase> &i) { return i.param.name; });

// A path the system cannot take is refused at once with the reason, never
// a crash.
struct LongPathCase {
  const char *name;
  std::function<std::vector<std::string>(const TempDir &)> args;
  const char *reason;  // a regular expression
};

std::string deep_path(const TempDir &d, size_t at_least) {
  std::string path = d.path();
  while (path.size() < at_least) path += "/" + std::string(200, 'd');
  return path;
}

const LongPathCase kLongPathCases[] = {
    {"FolderNameOf256Bytes",
     [](const TempDir &d) { return std::vector<std::string>{"--out", d / std::string(256, 'a')}; },
     R"(verdict: cannot make the report's folder .*\.\.\..* \(a path of \d+ bytes\): File name too long)"},
    {"FolderPathOver4KB",
     [](const TempDir &d) { return std::vector<std::string>{"--out", deep_path(d, 4300)}; },
     R"(verdict: the report's folder .* is too long a path: the paths of its files would be \d+ bytes, over the system's limit of 4095)"},
    // The folder itself can be made, not its files.
    {"FilesPathsOver4KB",
     [](const TempDir &d) {
       std::string path = deep_path(d, 3800);
       return std::vector<std::string>{"--out", path + "/" + std::string(4080 - path.size() - 1, 'f')};
     },
     R"(verdict: the report's folder .* is too long a path)"},
    {"SheetNameOf256Bytes",
     [](const TempDir &d) { return std::vector<std::string>{"--sheet", d / (std::string(256, 's') + ".bmp")}; },
     R"(verdict: nothing was run: the sheet .*: File name too long \(exit status 2\))"},
};

void PrintTo(const LongPathCase &c, std::ostream *os) { *os << c.name; }

class VerdictOnLongPaths : public ::testing::TestWithParam<LongPathCase> {};

TEST_P(VerdictOnLongPaths, RefusesAtOnceWithTheReason) {
  const LongPathCase &c = GetParam();
  TempDir dir;
  ToolRun run = run_tool(dir, c.args(dir));
  ASSERT_TRUE(exited_with(run.status, 2)) << run.status.describe() << "\n" << run.out;
  EXPECT_TRUE(std::regex_search(run.out, std::regex(c.reason))) << run.out;
  EXPECT_LT(run.seconds, 5) << "refusing the path took as long as a run";
}

INSTANTIATE_TEST_SUITE_P(Table, VerdictOnLongPaths, ::testing::ValuesIn(kLongPathCases),
                         [](const ::testing::TestParamInfo<LongPathCase> &i) { return i.param.name; });

TEST(Verdict, TakesSpacesQuotesAndAnyLetterInTheFolderAndSheetPaths) {
  TempDir dir;
  const std::string folder = dir / "l'été d'un \"test\" à $HOME";
  std::filesystem::create_directories(folder);
  const std::string sheet = folder + "/la feuille d'ü *.bmp", out = folder + "/rapport ü ' x";
  copy_file(committed_sheet(), sheet);
  // Outside a UTF-8 locale too (the library's file names are ASCII there
  // unless told otherwise); the run under the usual one is what follows.
  ToolRun plain = run_tool_to(dir, out, dir / "stdout.txt", {"--sheet", sheet},
                              {{"LC_ALL", "C"}, {"LC_CTYPE", std::nullopt}, {"LANG", std::nullopt}});
  ASSERT_TRUE(exited_with(plain.status, 0)) << "in the C locale: " << plain.status.describe() << "\n" << plain.out;
  ToolRun run = run_tool_to(dir, out, dir / "stdout.txt", {"--sheet", sheet},
                            {{"LC_ALL", std::nullopt}, {"LANG", "C.UTF-8"}});
  ASSERT_TRUE(exited_with(run.status, 0)) << run.status.describe() << "\n" << run.out;
  EXPECT_NE(run.out.find("sheet: " + sheet + " (224 x 56)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("report: " + out + "/report.html\n"), std::string::npos) << run.out;
  std::vector<std::string> files(std::begin(kPictures), std::end(kPictures));
  files.push_back("report.html");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(list_dir(out), files);
  EXPECT_NE(unescape(run.report).find(sheet), std::string::npos) << "the report does not name the sheet";
  EXPECT_EQ(png(out + "/sheet.png"), committed().pixels);
}

// The processes of a session that are running (not those that have ended
// and wait to be reaped), as "PID (NAME) STATE".
std::vector<std::string> running_in_session(pid_t session) {
  std::vector<std::string> found;
  for (const ProcessState &p : list_processes())
    if (p.session == session && p.running())
      found.push_back(std::to_string(p.pid) + " (" + p.name + ") " + p.state);
  return found;
}

// A standard output whose reader has gone (the tool piped into a command
// that ended): the tool says that the verdict could not be written (exit
// status 2) and leaves nothing behind, instead of being killed by SIGPIPE
// before its clean-up.  (The same SIGPIPE, on a write to its X server just
// ended, killed it now and then in a signal's clean-up, its temporary
// folders left.)
TEST(Verdict, SaysItsVerdictWasNotWrittenIntoAPipeWithNoReader) {
  TempDir dir;
  const std::string fifo = dir / "stdout.fifo", tmp = dir / "tmp";
  std::filesystem::create_directories(tmp);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0) << strerror(errno);
  ProcessSpec spec;
  spec.argv = {build_file(VERDICT_TOOL), "--out", dir / "report"};
  spec.env["TMPDIR"] = tmp;
  spec.stdout_path = fifo;
  spec.stderr_path = dir / "stderr.txt";
  spec.own_session = true;
  Process tool;
  std::string error;
  ASSERT_TRUE(tool.start(spec, &error)) << error;
  const pid_t session = tool.pid();
  // A tool killed outright leaves its X server: whatever of its session
  // is left goes at the end.
  struct EndSession {
    pid_t session;
    ~EndSession() {
      for (const ProcessState &p : list_processes())
        if (p.session == session && p.running()) kill(p.pid, SIGKILL);
    }
  } end_session{session};
  // The pipe is opened before the exec: once the tool runs, the reader goes.
  const std::string tool_path = std::filesystem::canonical(build_file(VERDICT_TOOL)).string();
  std::error_code ec;
  for (int i = 0; i < 400 && std::filesystem::read_symlink("/proc/" + std::to_string(tool.pid()) + "/exe", ec) != tool_path;
       ++i)
    usleep(10000);
  close(reader);
  ExitStatus st;
  ASSERT_TRUE(tool.wait(60000, &st)) << "still running after 60 s";
  const std::string err = read_file(dir / "stderr.txt");
  EXPECT_TRUE(exited_with(st, 2)) << st.describe() << "\n" << err;
  EXPECT_NE(err.find("verdict: the verdict could not be written to the standard output: Broken pipe (exit status 2)"),
            std::string::npos)
      << err;
  EXPECT_EQ(list_dir(tmp), std::vector<std::string>{}) << "temporary folders left";
}

class VerdictOnSignal : public ::testing::TestWithParam<int> {};

// Mid-run, while a program's command (and a child it started) waits for a
// page that never comes, the signal ends every process the tool started,
// in its own session, and one that left it (as Wine's services do), and
// removes its temporary folders.
TEST_P(VerdictOnSignal, EndsEveryProcessItStartedAndRemovesItsTemporaryFolders) {
  const int sig = GetParam();
  TempDir dir;
  const std::string tmp = dir / "tmp", started = dir / "started", away = dir / "away";
  std::filesystem::create_directories(tmp);
  ProcessSpec spec;
  spec.argv = {build_file(VERDICT_TOOL), "--out", dir / "report", "--timeout", "60", "--sysbuf-command",
               "sh -c 'setsid sleep 61 & echo $! > " + away + "; sleep 60 & echo started > " + started + "; wait'"};
  spec.env["TMPDIR"] = tmp;
  spec.stdout_path = dir / "stdout.txt";
  spec.stderr_path = dir / "stderr.txt";
  spec.own_session = true;
  // The tool is started as a person's shell starts it, the signal not ignored.
  struct sigaction was {}, plain {};
  plain.sa_handler = SIG_DFL;
  sigaction(sig, &plain, &was);
  Process tool;
  std::string error;
  const bool started_tool = tool.start(spec, &error);
  sigaction(sig, &was, nullptr);
  ASSERT_TRUE(started_tool) << error;
  const pid_t session = tool.pid();
  for (int i = 0; i < 400 && read_file(started).empty(); ++i) usleep(25000);
  ASSERT_FALSE(read_file(started).empty()) << "the command never started\n" << read_file(dir / "stderr.txt");
  const std::vector<std::string> before = running_in_session(session);
  std::string listed;
  for (const std::string &p : before) listed += "  " + p + "\n";
  // The tool, its Xvfb, the shell and its sleep.
  ASSERT_GE(before.size(), 4u) << listed;
  ASSERT_FALSE(list_dir(tmp).empty()) << "no temporary folder to remove";

  const auto signalled = Clock::now();
  ASSERT_EQ(kill(session, sig), 0);
  ExitStatus st;
  ASSERT_TRUE(tool.wait(5000, &st)) << "still running 5 s after " << strsignal(sig);
  EXPECT_TRUE(exited_with(st, 128 + sig)) << st.describe() << "\n" << read_file(dir / "stderr.txt");
  std::vector<std::string> left = running_in_session(session);
  while (!left.empty() && Clock::now() - signalled < std::chrono::seconds(5)) {
    usleep(20000);
    left = running_in_session(session);
  }
  listed.clear();
  for (const std::string &p : left) listed += "  " + p + "\n";
  EXPECT_TRUE(left.empty()) << "still running 5 s after the signal:\n" << listed;
  const pid_t away_pid = std::atoi(read_file(away).c_str());
  ASSERT_GT(away_pid, 0) << "the process that left the session was not started";
  const std::string away_state = read_file("/proc/" + std::to_string(away_pid) + "/stat");
  const size_t close = away_state.rfind(')');
  EXPECT_TRUE(close == std::string::npos || away_state.compare(close + 2, 1, "Z") == 0)
      << "the process in a session of its own is still running: " << away_state;
  if (close != std::string::npos) kill(away_pid, SIGKILL);  // not left behind by a failure
  EXPECT_EQ(list_dir(tmp), std::vector<std::string>{}) << "temporary folders left";
  for (const std::string &file : list_dir(dir / "report"))
    EXPECT_FALSE(starts_with(file, ".verdict-")) << "a file half written is left: " << file;
  EXPECT_NE(read_file(dir / "stderr.txt").find("ended by SIG"), std::string::npos) << read_file(dir / "stderr.txt");
  // Only that: no program's end by the signal is told as its own, the next
  // program is not started, no file is said to be unwritten.
  const std::string said = read_file(dir / "stdout.txt") + read_file(dir / "stderr.txt");
  for (const char *false_line : {"\nsysbuf_test: ", "\nmembuf_test: ", "cannot make a temporary folder",
                                 "Interrupted system call", "after the key", "not written", "verdict: not every"})
    EXPECT_EQ(said.find(false_line), std::string::npos) << false_line << " in:\n" << said;
}

INSTANTIATE_TEST_SUITE_P(Signals, VerdictOnSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &i) {
                           return std::string(i.param == SIGINT ? "SIGINT" : i.param == SIGTERM ? "SIGTERM" : "SIGHUP");
                         });

}  // namespace

// ---------------------------------------------------------------------------
// On the displays people have: window managers, compositing managers, the
// real Xorg server and Xwayland, each started here, and other windows over
// the page.

namespace {

// The programs that `spec` needs, each of which must be on PATH.
std::vector<std::string> desktop_tools(const DesktopSpec &spec) {
  std::vector<std::string> tools;
  if (spec.server == DesktopSpec::xorg_dummy) tools.push_back("Xorg");
  if (spec.server == DesktopSpec::xwayland) tools.insert(tools.end(), {"weston", "Xwayland"});
  for (const std::string &command : {spec.window_manager, spec.compositor})
    if (!command.empty()) tools.push_back(command.substr(0, command.find(' ')));
  return tools;
}

// Starts the desktop, or says which of its tools is not installed (the
// caller then skips: GTEST_SKIP cannot be used from here).
std::string missing_tool(const DesktopSpec &spec) {
  for (const std::string &tool : desktop_tools(spec))
    if (find_on_path(tool).empty()) return tool;
  return "";
}

#define START_DESKTOP(desktop, spec)                                                                   \
  if (const std::string missing = missing_tool(spec); !missing.empty())                                \
    GTEST_SKIP() << missing << " is not installed (tools/packages.sh lists the suite's packages)";    \
  Desktop desktop(spec);                                                                               \
  ASSERT_FALSE(desktop.display().empty()) << (spec).describe() << ": " << desktop.error()

struct DesktopCase {
  const char *name;
  DesktopSpec spec;
  const char *window_manager;  // as the report names it
  bool compositing_manager;
};

const DesktopCase kDesktops[] = {
    {"XvfbOpenbox", {DesktopSpec::xvfb, 24, "openbox", ""}, "Openbox", false},
    {"XvfbFluxbox", {DesktopSpec::xvfb, 24, "fluxbox", ""}, "Fluxbox", false},
    {"XvfbOpenboxGivingNoFocus",
     {DesktopSpec::xvfb, 24, "openbox --config-file '" + project_file("tests/support/openbox_no_focus.xml") + "'", ""},
     "Openbox",
     false},
    {"XvfbOpenboxXcompmgr", {DesktopSpec::xvfb, 24, "openbox", "xcompmgr"}, "Openbox", true},
    {"XvfbXcompmgrAlone", {DesktopSpec::xvfb, 24, "", "xcompmgr"}, "none", true},
    {"XorgDummy24", {DesktopSpec::xorg_dummy, 24, "", ""}, "none", false},
    {"XorgDummy16", {DesktopSpec::xorg_dummy, 16, "", ""}, "none", false},
    {"XorgDummy24Openbox", {DesktopSpec::xorg_dummy, 24, "openbox", ""}, "Openbox", false},
    {"XwaylandWeston", {DesktopSpec::xwayland, 24, "", ""}, "Weston WM", true},
};

void PrintTo(const DesktopCase &c, std::ostream *os) { *os << c.name; }

class VerdictOnDesktop : public ::testing::TestWithParam<DesktopCase> {};

TEST_P(VerdictOnDesktop, RightPagesAreRightAndTheReportSaysWhereTheyWereJudged) {
  const DesktopCase &c = GetParam();
  START_DESKTOP(desktop, c.spec);
  TempDir dir;
  ToolRun run = run_tool(dir, {"--display", desktop.display()});
  ASSERT_TRUE(exited_with(run.status, 0)) << c.spec.describe() << ": " << run.status.describe() << "\n" << run.out;
  for (Program p : kPrograms) {
    std::map<std::string, std::string> text = text_verdicts(run.out, program_name(p));
    for (const std::string &region : page_regions()) EXPECT_EQ(text[region], "ok") << program_name(p) << " " << region;
  }
  const std::string kind = std::string("window manager: ") + c.window_manager +
                           "; compositing manager: " + (c.compositing_manager ? "running" : "none");
  EXPECT_NE(run.out.find(kind + "\n"), std::string::npos) << run.out;
  EXPECT_NE(run.report.find(kind), std::string::npos) << "the report names the window manager";
  // (Xwayland names itself by its XWAYLAND extension from release 23.1 on.)
  EXPECT_TRUE(std::regex_search(run.out, std::regex("\n  server: The X\\.Org Foundation [0-9]+\\.[0-9]+\\.[0-9]+( \\(Xwayland\\))?;")))
      << run.out;
  // The key reached each program at once, whether or not the manager gave
  // its window the focus.
  EXPECT_EQ(run.out.find("retries:"), std::string::npos) << run.out;
  // Every server here has Composite: each page is the window's own.
  const std::regex own("\n  capture: the window's own contents \\(Composite\\)\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(run.out.begin(), run.out.end(), own), std::sregex_iterator()), 2)
      << run.out;
  if (c.spec.server != DesktopSpec::xwayland) {
    std::smatch depth;
    EXPECT_TRUE(std::regex_search(run.out, depth, std::regex("\n  visual: depth ([0-9]+) ")) &&
                depth[1] == std::to_string(c.spec.depth))
        << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, VerdictOnDesktop, ::testing::ValuesIn(kDesktops),
                         [](const ::testing::TestParamInfo<DesktopCase> &i) { return std::string(i.param.name); });

// The interposer's faults are reported on a desktop exactly as on a bare
// private Xvfb (where the tests above prove them exact): the same regions,
// counts, first pixels and colours.
class VerdictOnDesktopFaults : public ::testing::TestWithParam<std::tuple<DesktopCase, FaultCase>> {};

TEST_P(VerdictOnDesktopFaults, AreReportedAsOnAPrivateXvfb) {
  const auto &[d, c] = GetParam();
  START_DESKTOP(desktop, d.spec);
  const std::vector<std::string> fault = {std::string("--") + program_short_name(c.program) + "-command",
                                          interposed(c.program, "BLITTEST_FAULT=" + fault_setting(c.faults, x11_model(24)))};
  TempDir bare_dir, desktop_dir;
  ToolRun bare = run_tool(bare_dir, fault);
  std::vector<std::string> on_desktop = fault;
  on_desktop.insert(on_desktop.end(), {"--display", desktop.display()});
  ToolRun run = run_tool(desktop_dir, on_desktop);
  ASSERT_TRUE(exited_with(bare.status, 1)) << bare.out;
  ASSERT_TRUE(exited_with(run.status, 1)) << run.status.describe() << "\n" << run.out;
  for (Program p : kPrograms) {
    SCOPED_TRACE(program_name(p));
    const auto want = text_verdicts(bare.out, program_name(p));
    EXPECT_EQ(want.size(), page_regions().size());
    EXPECT_EQ(text_verdicts(run.out, program_name(p)), want);
  }
  EXPECT_EQ(text_verdicts(run.out, "between"), text_verdicts(bare.out, "between"));
}

const DesktopCase kFaultDesktops[] = {kDesktops[0], kDesktops[8]};

INSTANTIATE_TEST_SUITE_P(Desktops, VerdictOnDesktopFaults,
                         ::testing::Combine(::testing::ValuesIn(kFaultDesktops),
                                            ::testing::Values(kFaultCases[0], kFaultCases[7])),
                         [](const ::testing::TestParamInfo<std::tuple<DesktopCase, FaultCase>> &i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// Another window over the page, or the page partly beyond the screen's
// edge: judged through Composite, or refused with the reason.  The page is
// drawn only once the window is over it or moved (BLITTEST_DRAW_AFTER).
struct HiddenCase {
  const char *name;
  DesktopSpec spec;
  bool moved;            // moved partly off the screen; else covered
  int status;            // of the verdict
  const char *refusal;   // each program's problem, when refused
};

const HiddenCase kHiddenCases[] = {
    {"CoveredWithComposite", {DesktopSpec::xvfb, 24, "", ""}, false, 0, ""},
    {"CoveredWithoutComposite", {DesktopSpec::xvfb_without_composite, 24, "", ""}, false, 2,
     "not judged: covered by \"cover\""},
    {"CoveredUnderOpenbox", {DesktopSpec::xvfb, 24, "openbox", ""}, false, 0, ""},
    {"CoveredUnderOpenboxWithoutComposite", {DesktopSpec::xvfb_without_composite, 24, "openbox", ""}, false, 2,
     "not judged: covered by \"cover\""},
    {"OffTheScreenWithComposite", {DesktopSpec::xvfb, 24, "", ""}, true, 0, ""},
    {"OffTheScreenWithoutComposite", {DesktopSpec::xvfb_without_composite, 24, "", ""}, true, 2,
     "not judged: off the screen"},
};

void PrintTo(const HiddenCase &c, std::ostream *os) { *os << c.name; }

class VerdictOnAHiddenPage : public ::testing::TestWithParam<HiddenCase> {};

TEST_P(VerdictOnAHiddenPage, IsRightThroughCompositeOrRefusedWithTheReason) {
  const HiddenCase &c = GetParam();
  START_DESKTOP(desktop, c.spec);
  TempDir dir;
  std::vector<std::string> helper = {c.moved ? build_file(MOVE_WINDOW) : build_file(COVER_WINDOW), dir.path()};
  if (c.moved)
    helper.insert(helper.end(), {"700", "-100"});
  else
    helper.insert(helper.end(), {"200", "100"});
  std::vector<std::string> args = {"--display", desktop.display(), "--results", dir / "results.json"};
  for (Program p : kPrograms) {
    helper.push_back(program_name(p));
    args.insert(args.end(), {std::string("--") + program_short_name(p) + "-command",
                             interposed(p, "BLITTEST_DRAW_AFTER=" + (dir / program_name(p)))});
  }
  Process other;
  std::string error;
  ASSERT_TRUE(other.start({helper, "", {{"DISPLAY", desktop.display()}}, "", dir / "helper.err"}, &error)) << error;
  ToolRun run = run_tool(dir, args);
  ASSERT_TRUE(exited_with(run.status, c.status)) << run.status.describe() << "\n" << run.out
                                                 << read_file(dir / "helper.err");
  for (Program p : kPrograms) {
    SCOPED_TRACE(program_name(p));
    ASSERT_TRUE(std::ifstream(dir / program_name(p)).good()) << "the page was drawn before the helper's part";
    std::map<std::string, std::string> text = text_verdicts(run.out, program_name(p));
    auto rows = html_rows(run.report)[program_name(p)];
    for (const std::string &region : page_regions()) {
      EXPECT_EQ(text[region], c.status == 0 ? "ok" : "") << region;
      EXPECT_EQ(rows[region], c.status == 0 ? "ok" : "unjudged") << region;
    }
    if (c.status == 0) continue;
    const std::string block = run.out.substr(run.out.find(std::string("\n") + program_name(p) + ": page after"));
    EXPECT_NE(block.find("\n  capture: the screen\n"), std::string::npos) << run.out;
    EXPECT_NE(block.find(std::string("\n  problem: ") + c.refusal + "\n"), std::string::npos) << run.out;
    const std::vector<std::string> problems = html_problems(run.report);
    EXPECT_NE(std::find(problems.begin(), problems.end(), c.refusal), problems.end());
  }
  if (c.status != 0) {
    EXPECT_NE(run.out.find("no Composite extension"), std::string::npos) << run.out;
  }
  // The results say the same.
  const nlohmann::json r = nlohmann::json::parse(read_file(dir / "results.json"), nullptr, false);
  ASSERT_TRUE(r.is_object()) << read_file(dir / "results.json");
  EXPECT_EQ(r["display"]["composite"], c.status == 0);
  EXPECT_EQ(r["display"]["window_manager"], c.spec.window_manager.empty() ? "none" : "Openbox");
  for (const nlohmann::json &p : r["programs"]) {
    EXPECT_EQ(p["capture"]["read_from"], c.status == 0 ? "own contents" : "screen") << p["name"];
    EXPECT_EQ("not judged: " + p["capture"]["not_judged"].get<std::string>(), c.status == 0 ? "not judged: " : c.refusal);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, VerdictOnAHiddenPage, ::testing::ValuesIn(kHiddenCases),
                         [](const ::testing::TestParamInfo<HiddenCase> &i) { return std::string(i.param.name); });

// Proof that the window kept over the page lies over it while the page is
// taken, under a window manager that raises the page's window, and that the
// page read is still the program's, exactly.
TEST(PageRunOnADesktop, ReadsTheProgramsOwnPixelsUnderTheWindowOverThem) {
  const DesktopSpec spec{DesktopSpec::xvfb, 24, "openbox", ""};
  START_DESKTOP(desktop, spec);
  TempDir dir, done;
  copy_file(committed_sheet(), dir / "sheet.bmp");
  Process cover;
  std::string error;
  ASSERT_TRUE(cover.start({{build_file(COVER_WINDOW), done.path(), "200", "100", "sysbuf_test"}, "",
                           {{"DISPLAY", desktop.display()}}, "", ""},
                          &error))
      << error;
  const Image expected = expected_for(Program::sysbuf);
  PageRunOptions o = shipped_run(Program::sysbuf, dir.path(), desktop.display(), &expected);
  o.argv = {"env", "LD_PRELOAD=" + interposer_library(), "BLITTEST_DRAW_AFTER=" + (done / "sysbuf_test"),
            shipped_program(Program::sysbuf)};
  std::string over;
  o.before_key = [&](XDisplay &x, unsigned long window) { over = x.obstruction(window); };
  const PageRunResult r = run_page(o);
  ASSERT_TRUE(r.page_seen) << r.problem;
  EXPECT_EQ(over, "covered by \"cover\"");
  EXPECT_TRUE(r.own_contents);
  EXPECT_EQ(r.not_judged, "");
  EXPECT_TRUE(pages_equal(r.page, expected, "sysbuf_test-under-cover"));
  EXPECT_TRUE(r.ended && r.status.exited && r.status.code == 0) << r.status.describe() << " " << r.problem;
}

// tools/show_pages.sh on a person's display: the person presses the key in
// each window once its page is there, and the page is judged into the
// report; --press-keys presses them instead.
TEST(ShowPagesOnADisplay, ThePersonsKeysGiveAVerdictAndAReport) {
  const DesktopSpec spec{DesktopSpec::xvfb, 24, "openbox", ""};
  START_DESKTOP(desktop, spec);
  for (bool person : {true, false}) {
    SCOPED_TRACE(person ? "keys by the person" : "--press-keys");
    TempDir dir;
    std::vector<std::string> argv = {"bash", project_file("tools/show_pages.sh"), dir / "pages"};
    if (!person) argv.insert(argv.begin() + 2, "--press-keys");
    Process show;
    std::string error;
    ASSERT_TRUE(show.start({argv, "", {{"DISPLAY", desktop.display()}, {"PROJECT_BUILD_CURRENT", "1"}},
                            dir / "out.txt", dir / "err.txt"},
                           &error))
        << error;
    if (person) {
      auto x = XDisplay::open(desktop.display(), &error);
      ASSERT_TRUE(x) << error;
      for (Program p : kPrograms) {
        // As a person does: waits for the page to be there, then presses
        // the key into the window.
        const Image expected = expected_for(p);
        unsigned long window = 0;
        Image shown;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline &&
               !((window = x->find_window(program_name(p))) && x->capture(window, &shown) && shown == expected))
          usleep(20000);
        ASSERT_EQ(shown, expected) << program_name(p) << ": no page on the screen\n" << read_file(dir / "err.txt");
        usleep(1000000);  // looking at it
        ASSERT_TRUE(x->press_key(window));
        // Gone before the next one.
        for (int i = 0; i < 500 && x->find_window(program_name(p)) == window; ++i) usleep(20000);
      }
    }
    ExitStatus status;
    ASSERT_TRUE(show.wait(60000, &status)) << read_file(dir / "out.txt") << read_file(dir / "err.txt");
    const std::string out = read_file(dir / "out.txt");
    EXPECT_TRUE(exited_with(status, 0)) << status.describe() << "\n" << out << read_file(dir / "err.txt");
    EXPECT_NE(out.find("display: " + desktop.display() + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("window manager: Openbox;"), std::string::npos) << out;
    EXPECT_EQ(out.find("keys: pressed by the person at the screen") != std::string::npos, person) << out;
    for (Program p : kPrograms)
      for (const auto &[region, verdict] : text_verdicts(out, program_name(p))) EXPECT_EQ(verdict, "ok") << region;
    const std::string report = read_file(dir / "pages/report.html");
    EXPECT_NE(report.find("window manager: Openbox;"), std::string::npos) << "report.html";
    EXPECT_EQ(html_rows(report)[program_name(kPrograms[1])].size(), page_regions().size());
  }
}

}  // namespace
