/*
 * Finds the build's programs and data, runs outside tools, and makes the visuals and pages that
 * tests compare with. Programs run through run_to_end with a time limit; where their output
 * matters it goes to files in a scratch folder and is read back after the end. A page comparison
 * that fails leaves its pictures in a folder named after the running test. For a browser probe the
 * order is write_probed_copy, then chromium on that copy, then probe_output on the DOM that comes
 * back.
 */
#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "page_compare.h"
#include "png_file.h"
#include "process.h"

std::string program_param_name(const ::testing::TestParamInfo<Program> &info) {
  return program_short_name(info.param);
}

// Only fills in the options; nothing is started. The expected page is passed on as a pointer, so
// the caller must keep that image alive until the run is over.
PageRunOptions shipped_run(Program p, const std::string &workdir, const std::string &display,
                           const Image *expected) {
  PageRunOptions o;
  o.argv = {shipped_program(p)};
  o.workdir = workdir;
  o.display = display;
  o.window_title = program_name(p);
  o.expected = expected;
  return o;
}

// An unset PATH counts as an empty one, and empty entries are passed over, although a shell would
// take them as the current folder.
std::string find_on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return "";
}

// Goes on past a program of the right name that does not prove itself, so a wrong one early in
// PATH does not hide the right one behind it. The marker is looked for in standard output only.
// Names are appended to *rejected, which is not cleared first and may be filled even when a tool
// is found.
std::string find_tool_on_path(const std::string &name, const std::vector<std::string> &args,
                              const std::string &marker, std::string *rejected) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string d;
  TempDir out;
  while (std::getline(dirs, d, ':')) {
    const std::string exe = d + "/" + name;
    if (d.empty() || access(exe.c_str(), X_OK) != 0) continue;
    std::vector<std::string> argv = {exe};
    argv.insert(argv.end(), args.begin(), args.end());
    ExitStatus st;
    std::string error;
    // The limit is 10 s for each candidate; one that hangs is rejected like one that fails.
    const bool ended = run_to_end({argv, out.path(), {}, out / "out", out / "err"}, 10000, &st, &error);
    if (ended && st.exited && st.code == 0 && read_file(out / "out").find(marker) != std::string::npos)
      return exe;
    if (rejected) *rejected += (rejected->empty() ? "" : ", ") + exe;
  }
  return "";
}

std::regex check_diagnostic(const std::string &text, int line) {
  // Puts a backslash before [, ] and &, so that a check on a[i] is matched as a\[i\] and not as a
  // character class. Other characters go into the pattern as they are.
  std::string quoted = std::regex_replace(text, std::regex(R"([\[\]&])"), R"(\$&)");
  std::string number = line ? std::to_string(line) : "[0-9]+";
  return std::regex("^main\\.cpp:" + number + ": check \"" + quoted + "\" failed(: .*)?\n$");
}

// The programs are at the build's top (src/CMakeLists.txt).
std::string shipped_program(Program p) { return build_file(program_name(p)); }

std::string unprofiled_program(Program p) {
  return build_file(std::string(program_name(p)) + "_unprofiled");
}

std::string interposer_library() { return build_file(INTERPOSER); }

std::string committed_sheet() { return project_file("data/sheet.bmp"); }

std::string legs_file() { return project_file("tools/matrix/legs.tsv"); }

std::string draw_sheet_tool() { return build_file(DRAW_SHEET); }

// The ASSERT macros leave only this function. A caller that cannot go on without the sheet has to
// check for a fatal failure itself.
void draw_sheet(const std::string &path, int w, int h) {
  std::string error;
  ExitStatus st;
  ProcessSpec spec;
  spec.argv = {draw_sheet_tool(), path, std::to_string(w), std::to_string(h)};
  ASSERT_TRUE(run_to_end(spec, 10000, &st, &error)) << error;
  ASSERT_TRUE(st.exited && st.code == 0) << st.describe();
}

void copy_file(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

// A parameterised test has slashes in its names; they become underscores so that each test gets
// one folder and not a nested path. Outside a running test the folder is called "test".
std::string artifact_dir() {
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "test";
  std::replace(name.begin(), name.end(), '/', '_');
  std::string dir = build_file("tests/test-artifacts/" + name);
  std::filesystem::create_directories(dir);
  return dir;
}

::testing::AssertionResult pages_equal(const Image &actual, const Image &expected,
                                       const std::string &label) {
  Comparison cmp = compare_pages(actual, expected);
  if (cmp.same()) return ::testing::AssertionSuccess();
  // The folder is made only once the pages differ. The label is part of the file names, so two
  // comparisons in one test need different labels or the later pictures replace the earlier.
  const std::string dir = artifact_dir();
  write_png(dir + "/" + label + "-actual.png", actual);
  write_png(dir + "/" + label + "-expected.png", expected);
  write_png(dir + "/" + label + "-diff.png", difference_image(actual, expected));
  return ::testing::AssertionFailure() << label << ": " << cmp.summary() << "; pictures in " << dir;
}

::testing::AssertionResult sheet_read(const std::string &path, Sheet *sheet) {
  std::string error;
  // On failure *sheet is left as it was.
  std::optional<Sheet> read = load_sheet(path, &error);
  if (!read) return ::testing::AssertionFailure() << error;
  *sheet = std::move(*read);
  return ::testing::AssertionSuccess();
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const int kServerDepths[5] = {8, 15, 16, 24, 30};

VisualInfo xvfb_visual(int depth) {
  VisualInfo v;
  v.depth = depth;
  // Pixels are stored wider than their depth: 15 bits in 16, and 24 or 30 in 32.
  v.bits_per_pixel = depth <= 8 ? 8 : depth <= 16 ? 16 : 32;
  switch (depth) {
    case 8:
      v.visual_class = 3;
      v.red_mask = v.green_mask = v.blue_mask = 0;
      // A cell's index holds red in its top 3 bits, green in the next 3 and blue in the last 2.
      for (uint32_t i = 0; i < 256; ++i) {
        // level * 65535 / (levels - 1), of which the server keeps the top 8 bits
        auto part = [](uint32_t level, uint32_t max) {
          // The kept byte is repeated in both halves of the 16-bit value. For level 3 of 7: 3 *
          // 65535 / 7 = 28086 = 0x6db6, its top byte is 0x6d, and the result 0x6d6d. The highest
          // level gives 0xffff.
          const uint32_t top = (level * 65535 / max) >> 8;
          return static_cast<uint16_t>(top << 8 | top);
        };
        v.cells.push_back({part(i >> 5, 7), part((i >> 2) & 7, 7), part(i & 3, 3)});
      }
      break;
    case 15: v.red_mask = 0x7c00, v.green_mask = 0x3e0, v.blue_mask = 0x1f; break;
    case 16: v.red_mask = 0xf800, v.green_mask = 0x7e0, v.blue_mask = 0x1f; break;
    case 30: v.red_mask = 0x3ff00000, v.green_mask = 0xffc00, v.blue_mask = 0x3ff; v.bits_per_rgb = 10; break;
    default: break;  // 24: the default VisualInfo
  }
  return v;
}

namespace {

// The callback is a plain function pointer, so a lambda passed here cannot capture. The top byte
// of a source pixel is ignored, and the callback's result becomes the whole new pixel.
Image per_pixel(const Image &rgb, uint32_t (*f)(uint32_t r, uint32_t g, uint32_t b)) {
  Image out(rgb.w, rgb.h);
  for (size_t i = 0; i < rgb.px.size(); ++i)
    out.px[i] = f((rgb.px[i] >> 16) & 0xff, (rgb.px[i] >> 8) & 0xff, rgb.px[i] & 0xff);
  return out;
}

}  // namespace

Image x11_page_on_15_bits(const Image &rgb) {
  return per_pixel(rgb, [](uint32_t r, uint32_t g, uint32_t b) {
    // The mask cuts off red's top bit: pure red is 0xf800 and becomes 0x7800, where the right page
    // has 0x7c00. Black and white come out the same on both pages, so only other colours can tell
    // them apart.
    return ((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3)) & 0x7fff;
  });
}

Image right_page_on_15_bits(const Image &rgb) {
  return per_pixel(rgb, [](uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 10 | (g >> 3) << 5 | (b >> 3); });
}

std::string unescape(std::string s) {
  // &amp; must come last. Were it first, "&amp;lt;" would become "&lt;" and then "<", undoing two
  // levels of escaping instead of one.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}}) {
    // Steps over the text just put in, so that an & made from &amp; is not read again as the start
    // of another entity.
    for (size_t i = 0; (i = s.find(from, i)) != std::string::npos; i += to.size())
      s.replace(i, from.size(), to);
  }
  return s;
}

std::string chromium(const std::string &exe, const TempDir &dir, const std::string &label,
                     std::vector<std::string> args, const std::string &file) {
  std::vector<std::string> argv = {exe, "--headless", "--disable-gpu", "--disable-quic",
                                   "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + (dir / ("profile-" + label))};
  // Chromium refuses to start as root with its sandbox on.
  if (geteuid() == 0) argv.push_back("--no-sandbox");
  argv.insert(argv.end(), args.begin(), args.end());
  argv.push_back("file://" + file);
  std::string error;
  ExitStatus st;
  EXPECT_TRUE(run_to_end({argv, dir.path(), {}, dir / (label + ".out"), dir / (label + ".err")}, 60000,
                         &st, &error))
      << error;
  EXPECT_TRUE(st.exited && st.code == 0) << st.describe() << "\n" << read_file(dir / (label + ".err"));
  return read_file(dir / (label + ".out"));
}

::testing::AssertionResult write_probed_copy(const std::string &page, const std::string &script,
                                             const std::string &path) {
  std::string copy = page;
  const size_t head = copy.find("<head>");
  if (head == std::string::npos) return ::testing::AssertionFailure() << "the report has no <head>";
  // 6 is the length of "<head>": the script goes right behind the tag and so runs before anything
  // else in the head.
  copy.insert(head + 6, script);
  std::FILE *f = std::fopen(path.c_str(), "w");
  if (!f) return ::testing::AssertionFailure() << "cannot write " << path;
  const bool written = std::fputs(copy.c_str(), f) >= 0;
  // fclose comes first in the condition so that the file is closed even after a failed write. Its
  // result counts as well, since buffered text may fail to reach the disk only then.
  if (std::fclose(f) != 0 || !written) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

std::string probe_output(const std::string &dom) {
  std::smatch m;
  // Stopping at the first < is enough because a dumped DOM writes that character in text as &lt;,
  // which is turned back afterwards. An empty probe and a missing one both give "", so look for
  // the final "end" line to know that the probe finished.
  if (!std::regex_search(dom, m, std::regex(R"(<pre id="probe">([^<]*)</pre>)"))) return "";
  return unescape(m[1]);
}
