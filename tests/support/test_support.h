// What the end-to-end tests share: where the built programs and the sheet
// are, scratch folders, and a page comparison that leaves pictures behind.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "build_tree.h"  // build_file, project_file
#include "display_model.h"
#include "expected_page.h"
#include "image.h"
#include "page_layout.h"
#include "page_run.h"
#include "process.h"  // TempDir

// Test names and messages show the program's name.
inline void PrintTo(Program p, std::ostream *os) { *os << program_name(p); }

// "sysbuf" or "membuf": the suffix of a test parametrised over the programs.
std::string program_param_name(const ::testing::TestParamInfo<Program> &info);

// The one line a failed check writes: main.cpp, the line (any line when
// `line` is 0), the check's text, and maybe a reason.
std::regex check_diagnostic(const std::string &text, int line = 0);

// The program as shipped (profiled), at the top of the build folder.
std::string shipped_program(Program p);
// The runner's options for the shipped program in `workdir` on `display`,
// looking for its window by its name; `expected`, when given, ends the wait
// as soon as the page is right.
PageRunOptions shipped_run(Program p, const std::string &workdir, const std::string &display,
                           const Image *expected = nullptr);
// The same program built without -pg, for valgrind.
std::string unprofiled_program(Program p);
// The test interposer, for LD_PRELOAD into a program.
std::string interposer_library();
// data/sheet.bmp as committed, and the program that draws it.
std::string committed_sheet();
std::string draw_sheet_tool();
// The driver matrix's legs, tools/matrix/legs.tsv.
std::string legs_file();

// Runs draw_sheet to write a sheet of the given size (default: the grid's)
// to `path`.
void draw_sheet(const std::string &path, int w = sheet_grid().w, int h = sheet_grid().h);

// The program's path in PATH, or empty when it is not there.
std::string find_on_path(const std::string &name);

// The first `name` in PATH that is the tool it claims to be: `argv` (the
// tool, then e.g. "-version") prints `marker` and exits 0.  Empty when there
// is none; *rejected then names those found that were not it.
std::string find_tool_on_path(const std::string &name, const std::vector<std::string> &args,
                              const std::string &marker, std::string *rejected);

void copy_file(const std::string &from, const std::string &to);

// The running test's folder under the build folder's test-artifacts/, made
// if needed: for pictures kept for a person to look at.
std::string artifact_dir();

// Success when the pages are equal.  Otherwise the actual, expected and
// difference pictures are saved as PNG under the build folder's
// test-artifacts/, and the message names the first differing cell and
// where the pictures are.
::testing::AssertionResult pages_equal(const Image &actual, const Image &expected,
                                       const std::string &label);

// The sheet at `path` as the library reads it, into *sheet; a failure, with
// the library's reason, when it cannot.
::testing::AssertionResult sheet_read(const std::string &path, Sheet *sheet);

// The files in a folder, sorted.
std::vector<std::string> list_dir(const std::string &dir);

// The X server depths the end-to-end tests run on, each with the default
// visual Xvfb gives it: 8 (PseudoColor), 15, 16, 24 and 30 (TrueColor).
extern const int kServerDepths[5];
// That visual; for PseudoColor, with the colormap the library stores (its
// 3-3-2 cube) as a server of 8 significant bits gives it back.
VisualInfo xvfb_visual(int depth);

// The page the library's X11 driver puts on a 5-5-5 visual, made from the
// 32-bit page: it takes its 32- to 16-bit blitter there (src/x/xwin.c:671),
// so each pixel holds the 5-6-5 word (R>>3)<<11 | (G>>2)<<5 | (B>>3) cut to
// 15 bits.
Image x11_page_on_15_bits(const Image &rgb);
// The page a right conversion puts there: (R>>3)<<10 | (G>>3)<<5 | (B>>3).
Image right_page_on_15_bits(const Image &rgb);

// Pages in a real browser (headless Chromium), for the layout tests.
//
// The text of an HTML attribute or element, its entities made characters.
std::string unescape(std::string s);
// Runs headless chromium (found with find_on_path) on a file with more
// arguments, its profile in `dir`; its stdout comes back.  Bounded: the
// browser and everything it started are killed after 60 s.
std::string chromium(const std::string &exe, const TempDir &dir, const std::string &label,
                     std::vector<std::string> args, const std::string &file);
// A copy of the page at `path` with `script` at the start of its head (the
// pages themselves have no script): a probe that writes what it finds, one
// line each and "end" last, into <pre id="probe"> once the page has loaded.
::testing::AssertionResult write_probed_copy(const std::string &page, const std::string &script,
                                             const std::string &path);
// What the probe wrote, from the DOM the browser dumped; "" when it wrote
// nothing.
std::string probe_output(const std::string &dom);
