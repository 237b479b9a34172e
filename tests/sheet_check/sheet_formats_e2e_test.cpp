// Both programs, as shipped, on a private Xvfb, in a folder holding a sheet
// of one format or another: every bad sheet ends the run at the "tmploader"
// check with its reason; every good one gives the expected page exactly.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "bad_sheets.h"
#include "bmp_fixtures.h"
#include "expected_page.h"
#include "page_run.h"
#include "test_support.h"
#include "xvfb.h"

namespace bmp_fixtures {
// Test names and messages show the format's name.
inline void PrintTo(Format f, std::ostream *os) { *os << format_name(f); }
}  // namespace bmp_fixtures

namespace {

struct BadCase {
  Program program;
  bad_sheets::BadSheet sheet;
};

void PrintTo(const BadCase &c, std::ostream *os) { *os << program_name(c.program) << ", " << c.sheet.name; }

class BadSheetRun : public testing::TestWithParam<BadCase> {};

TEST_P(BadSheetRun, EndsAtTheTmploaderCheckWithTheReason) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  TempDir work, out;
  bad_sheets::place(GetParam().sheet, work.path());

  ProcessSpec spec{{shipped_program(GetParam().program)}, work.path(),
                   {{"DISPLAY", xvfb.display()}}, "", out / "stderr.txt"};
  std::string error;
  ExitStatus st;
  // Bounded well past what a run takes; the library's own loader spins for
  // seconds or crashes on many of these files.
  ASSERT_TRUE(run_to_end(spec, 10000, &st, &error))
      << error << "; stderr: " << read_file(out / "stderr.txt");
  ASSERT_TRUE(st.exited) << st.describe();
  EXPECT_EQ(st.code, 1);
  const std::string err = read_file(out / "stderr.txt");
  static const std::regex line("^main\\.cpp:[0-9]+: check \"tmploader\" failed: sheet\\.bmp: [^\n]+\n$");
  EXPECT_TRUE(std::regex_match(err, line)) << err;
  EXPECT_NE(err.find(GetParam().sheet.reason), std::string::npos) << err;
}

std::vector<BadCase> bad_cases() {
  std::vector<BadCase> v;
  for (Program p : kPrograms)
    for (const bad_sheets::BadSheet &s : bad_sheets::all()) v.push_back({p, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Table, BadSheetRun, testing::ValuesIn(bad_cases()), [](const auto &info) {
  return std::string(program_short_name(info.param.program)) + "_" + info.param.sheet.name;
});

// Every format the check lets through, each run by both programs on one X
// server; the expected page comes from the file itself, as the library
// decodes it.
class GoodSheetRun : public testing::TestWithParam<bmp_fixtures::Format> {};

TEST_P(GoodSheetRun, ShowsTheExpectedPage) {
  Xvfb xvfb;
  ASSERT_FALSE(xvfb.display().empty()) << xvfb.error();
  const bmp_fixtures::Format format = GetParam();
  const bmp_fixtures::Picture sheet =
      bmp_fixtures::decode_bmp24(bmp_fixtures::read_file(committed_sheet()));
  for (Program p : kPrograms) {
    SCOPED_TRACE(program_name(p));
    TempDir work;
    bmp_fixtures::write_file(work / "sheet.bmp",
                             bmp_fixtures::encode(bmp_fixtures::held_picture(sheet, format), format));
    Sheet read_back;
    ASSERT_TRUE(sheet_read(work / "sheet.bmp", &read_back));
    const Image expected = expected_page(read_back, p);
    PageRunResult r = run_page(shipped_run(p, work.path(), xvfb.display(), &expected));
    ASSERT_TRUE(r.page_seen) << r.problem << "\nstderr: " << r.stderr_text;
    EXPECT_TRUE(pages_equal(r.page, expected,
                            std::string(program_name(p)) + "-" + bmp_fixtures::format_name(format)));
    ASSERT_TRUE(r.ended) << r.problem;
    EXPECT_TRUE(r.status.exited && r.status.code == 0) << r.status.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, GoodSheetRun, testing::ValuesIn(bmp_fixtures::all_formats()),
                         [](const auto &info) {
                           std::string n = "bmp_" + bmp_fixtures::format_name(info.param);
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

}  // namespace
