// The stress command's summary (bench/stress_summary.h, bench/stress_report):
// three runs of five tests as CTest 3.25 records them (tests/stress/runs/:
// each run's JUnit file and CTest's log) gathered per test; what a failure
// says first; and files that CTest does not write refused.  No suite is run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ctest_results.h"
#include "legs.h"
#include "process.h"
#include "stress_summary.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The recorded runs are read in place by read_run. The report writes a failed/ folder into each
// run that had failures, so the test that runs it works on a copy and leaves these as they are.
const std::string kRuns = project_file("tests/stress/runs");
// A parameterised test's name as CTest holds it, with slashes, two spaces, # and parentheses, so
// that it also tries how such a name becomes a file name.
const std::string kRle8 = "Formats/GoodSheetRun.ShowsTheExpectedPage/bmp_rle8  # GetParam() = rle8";

// With with_log false the log's path is empty, and only the JUnit file is read. The check is an
// EXPECT because GoogleTest's ASSERT macros cannot be used in a function that returns a value;
// after a failure the caller gets whatever was read.
std::vector<TestOutcome> read_run(int run, bool with_log = true) {
  std::vector<TestOutcome> tests;
  std::string error;
  const std::string dir = kRuns + "/run-" + std::to_string(run);
  EXPECT_TRUE(read_ctest_run(dir + "/junit.xml", with_log ? dir + "/ctest.log" : "", &tests, &error)) << error;
  return tests;
}

// The pointer points into the caller's vector, so that vector must outlive it: keep a run in a
// variable before searching it. Null when no test has the name.
const TestOutcome *find(const std::vector<TestOutcome> &tests, const std::string &name) {
  for (const TestOutcome &t : tests)
    if (t.name == name) return &t;
  return nullptr;
}

struct Expected {
  std::string name;
  int runs, skipped;
  std::vector<Failure> failures;
};

// Records are compared by position, so their order is checked too. Runs count the skipped ones:
// sheet_fuzz has 3 runs and 3 skips. A test's failures must come in order of run, as
// library_errors shows with runs 1 and 3.
TEST(StressRuns, GathersEachTestOverTheRunsWithTheFirstLineOfEachFailure) {
  const std::vector<TestRecord> records = gather_runs({read_run(1), read_run(2), read_run(3)});
  const std::vector<Expected> expected = {
      {"Sheet.IsWhatDrawSheetDraws", 3, 0, {}},
      // GoogleTest: its first "FILE:LINE: Failure" and the line after it,
      // the XML's escapes undone.
      {kRle8, 3, 0,
       {{2, "/work/project/tests/sheet_check/sheet_formats_e2e_test.cpp:61: Failure "
            "Expected: (wrong) < (1), actual: 37 vs 1"}}},
      // A shell test failing in 2 of 3 runs, each failure its own first FAIL.
      {"library_errors", 3, 0,
       {{1, "FAIL: no such patch: status 2 (got 0)"}, {3, "FAIL: a fault of any name, windows: status 1 (got 2)"}}},
      // A timeout, known from CTest's log; the FAIL: a passing run printed
      // in run 1 is no failure.
      {"matrix_good_dxwn-32-gl", 3, 0,
       {{3, "Timeout after 900 s; the last line: dxwn-32-gl: membuf_test: waiting for the program to end after "
            "the key"}}},
      // Skipped with SKIP_RETURN_CODE: no failure.
      {"sheet_fuzz", 3, 3, {}},
  };
  // Fatal, since the loop below indexes records by the expected table's positions; the failures'
  // count further down is fatal for the same reason.
  ASSERT_EQ(records.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    // Names the test in any message from this round; the checks' own line numbers are the same for
    // every entry.
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(records[i].name, expected[i].name);
    EXPECT_EQ(records[i].runs, expected[i].runs);
    EXPECT_EQ(records[i].skipped, expected[i].skipped);
    ASSERT_EQ(records[i].failures.size(), expected[i].failures.size());
    for (size_t f = 0; f < expected[i].failures.size(); ++f) {
      EXPECT_EQ(records[i].failures[f].run, expected[i].failures[f].run);
      EXPECT_EQ(records[i].failures[f].line, expected[i].failures[f].line);
    }
  }
}

// Reads run 3 twice, with and without the log, so that any difference between the two results
// comes from the log.
TEST(StressRuns, TakesTheStatusFromCTestsLogAndTheOutputFromTheJUnitFile) {
  const std::vector<TestOutcome> with_log = read_run(3), without = read_run(3, false);
  const TestOutcome *timed_out = find(with_log, "matrix_good_dxwn-32-gl");
  ASSERT_TRUE(timed_out);
  EXPECT_EQ(timed_out->status, "Timeout");
  EXPECT_EQ(timed_out->kind, TestOutcome::kFailed);
  EXPECT_DOUBLE_EQ(timed_out->seconds, 900.02);
  // The JUnit file alone says only that it failed.
  ASSERT_TRUE(find(without, "matrix_good_dxwn-32-gl"));
  EXPECT_EQ(find(without, "matrix_good_dxwn-32-gl")->status, "Failed");
  // The skip is known from the JUnit file alone, so a run without its log still tells a skipped
  // test from a failed one.
  const TestOutcome *skipped = find(without, "sheet_fuzz");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->kind, TestOutcome::kSkipped);
  EXPECT_EQ(skipped->output, "sheet_fuzz: skipped: clang's libFuzzer runtime is not installed\n");
}

// A failed test's fields and the one line expected from them. The name becomes the end of the
// GoogleTest name, so it may hold only letters, digits and underscores and must be unique in its
// table.
struct LineCase {
  const char *name;
  std::string status, not_run_why, output;
  std::string line;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. Without it a failing case would be shown as the bytes of the struct.
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.name; }

class WhatFailed : public ::testing::TestWithParam<LineCase> {};

// The kind and the time are the same for all cases. The 12.3 seconds appear only in the timeout's
// line, cut to "12 s".
TEST_P(WhatFailed, IsTheLineThatSaysWhatFailed) {
  TestOutcome t;
  t.name = "some_test";
  t.kind = TestOutcome::kFailed;
  t.status = GetParam().status;
  t.not_run_why = GetParam().not_run_why;
  t.output = GetParam().output;
  t.seconds = 12.3;
  EXPECT_EQ(what_failed(t), GetParam().line);
}

const std::string kLong(400, 'x');

// The earliest failure line wins, be it a FAIL or a GoogleTest Failure: in the first case FAIL: b
// stands before the Failure. A Failure takes in the lines after it, joined by single spaces
// without their indentation, but not "Which is: 3". With no such line the last line that is not
// blank is used, trimmed: "  two  " gives "two". The long line has 6 + 400 characters; its first
// 300 (6 + 294) are kept and "..." is added.
INSTANTIATE_TEST_SUITE_P(
    Table, WhatFailed,
    ::testing::Values(
        LineCase{"the_first_of_a_failure_and_a_FAIL", "Failed", "",
                 "ok: a\nFAIL: b\n/p/t.cpp:3: Failure\nValue of: x\n", "FAIL: b"},
        LineCase{"a_Failure_as_the_last_line", "Failed", "", "[ RUN ] A.B\nunknown file: Failure\n",
                 "unknown file: Failure"},
        LineCase{"an_equality_with_its_first_value", "Failed", "",
                 "/p/t.cpp:247: Failure\nExpected equality of these values:\n  out.find(\"x\")\n    Which is: 3\n",
                 "/p/t.cpp:247: Failure Expected equality of these values: out.find(\"x\")"},
        LineCase{"FAILED_from_a_shell_test", "Failed", "", "FAILED: the loader did not report\nmore\n",
                 "FAILED: the loader did not report"},
        LineCase{"no_failure_line_gives_the_last_line", "Failed", "", "one\n  two  \n\n", "two"},
        LineCase{"no_output", "Failed", "", "", "Failed, with no output"},
        LineCase{"a_signal_with_its_FAIL", "Exception: SegFault", "", "FAIL: x\nlast\n", "Exception: SegFault; FAIL: x"},
        LineCase{"a_timeout_with_no_output", "Timeout", "", "", "Timeout after 12 s, with no output"},
        LineCase{"not_run_with_the_reason", "Not Run", "Fixture dependency failed",
                 "Failed test dependencies: library_fetch_source", "Not Run: Fixture dependency failed"},
        LineCase{"a_long_line_shortened", "Failed", "", "FAIL: " + kLong + "\n", "FAIL: " + kLong.substr(0, 294) + "..."}),
    [](const auto &info) { return std::string(info.param.name); });

struct BadFile {
  const char *name;
  std::string text;
  const char *reason;  // a part of the error
};

void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

class NotCTests : public ::testing::TestWithParam<BadFile> {};

// The log's path is empty, so the refusal can come only from the JUnit file.
TEST_P(NotCTests, AreRefusedWithTheReason) {
  TempDir dir("stress_test");
  const std::string file = dir / "junit.xml";
  // The unnamed stream is closed at the end of this statement, so the whole text is on disk before
  // it is read.
  std::ofstream(file) << GetParam().text;
  std::vector<TestOutcome> tests;
  std::string error;
  EXPECT_FALSE(read_ctest_run(file, "", &tests, &error));
  EXPECT_NE(error.find(GetParam().reason), std::string::npos) << error;
  // rfind with position 0 matches only at the start: the error must begin with the file's path, so
  // that a reader of many runs knows which one is meant.
  EXPECT_EQ(error.rfind(file, 0), 0u) << error;
}

// The <testsuite> is left open here. Each user adds the test cases and the closing tag, or leaves
// the tag out to make a file that was cut short.
const std::string kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuite name=\"(empty)\" tests=\"1\">\n";
const std::string kCase = "\t<testcase name=\"a\" classname=\"a\" time=\"0.1\" status=\"run\">\n"
                          "\t\t<system-out>ok</system-out>\n\t</testcase>\n";

// Being well-formed XML is not enough: the comment would pass a general parser, yet it is refused.
// &nbsp; is not among XML's five predefined entities. Each reason is only a fragment, so the rest
// of the message may change freely.
INSTANTIATE_TEST_SUITE_P(
    Table, NotCTests,
    ::testing::Values(BadFile{"cut_short", kHead + kCase, "<testsuite> is not closed"},
                      BadFile{"empty", "", "no <testsuite>"},
                      BadFile{"another_root", "<?xml version=\"1.0\"?>\n<testsuites></testsuites>\n", "its root is <testsuites>"},
                      BadFile{"a_comment", kHead + "<!-- x -->" + kCase + "</testsuite>\n", "does not write"},
                      BadFile{"an_unknown_escape", kHead + "<testcase name=\"a&nbsp;\" status=\"run\"/></testsuite>",
                              "attribute"},
                      BadFile{"an_unknown_status",
                              kHead + "<testcase name=\"a\" status=\"passed\"></testcase></testsuite>",
                              "a status CTest does not write: passed"}),
    [](const auto &info) { return std::string(info.param.name); });

// Runs stress_report on a copy of the runs; its status and standard output.
ExitStatus report(const std::string &folder, std::string *out) {
  ProcessSpec spec;
  spec.argv = {build_file(STRESS_REPORT), "--legs", legs_file(), folder};
  // The outputs go beside the folder and not into it, so that it holds nothing but runs when the
  // report reads it.
  spec.stdout_path = folder + ".out";
  spec.stderr_path = folder + ".err";
  std::string error;
  ExitStatus status;
  EXPECT_TRUE(run_to_end(spec, 30000, &status, &error)) << error;
  *out = read_file(spec.stdout_path);
  return status;
}

// Checks both results of one report, the files it keeps and the text it prints. Status 1 means
// that the runs were read and some test failed; the test after this one covers 0 and 2.
TEST(StressReport, KeepsEachFailedOutputAndPrintsTheFailuresAndWhatIsLeftOut) {
  TempDir dir("stress_test");
  const fs::path folder = dir / "runs";
  fs::copy(kRuns, folder, fs::copy_options::recursive);
  std::string out;
  const ExitStatus status = report(folder.string(), &out);
  EXPECT_TRUE(status.exited && status.code == 1) << status.describe() << "\n" << out;

  // Each failed run's output, as the JUnit file holds it, and nothing else.
  for (int run : {1, 2, 3}) {
    // What should be kept is worked out from the untouched recordings, and what was kept is listed
    // from the copy. In run 3 that is library_errors and matrix_good_dxwn-32-gl.
    std::vector<std::string> want, kept;
    for (const TestOutcome &t : read_run(run)) {
      if (t.kind != TestOutcome::kFailed) continue;
      const std::string name = output_file_name(t.name) + ".log";
      want.push_back(name);
      EXPECT_EQ(read_file((folder / ("run-" + std::to_string(run)) / "failed" / name).string()), t.output) << name;
    }
    for (const auto &e : fs::directory_iterator(folder / ("run-" + std::to_string(run)) / "failed"))
      kept.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so both lists are sorted before they are
    // compared.
    std::sort(want.begin(), want.end());
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, want) << "run " << run;
  }
  // Each character that does not fit is replaced by one underscore, and runs of them are not
  // merged: the two spaces, # and space after rle8 give four, and "() = " gives five.
  EXPECT_EQ(output_file_name(kRle8), "Formats_GoodSheetRun.ShowsTheExpectedPage_bmp_rle8____GetParam_____rle8");

  // The test that failed most often first, each failure under its test.
  const size_t errors = out.find("\n  library_errors: 2 of 3\n    run 1: FAIL: no such patch: status 2 (got 0)\n"
                                 "    run 3: FAIL: a fault of any name, windows: status 1 (got 2)\n");
  const size_t rle8 = out.find("\n  " + kRle8 + ": 1 of 3\n    run 2: ");
  const size_t timeout = out.find("\n  matrix_good_dxwn-32-gl: 1 of 3\n    run 3: Timeout after 900 s");
  EXPECT_NE(errors, std::string::npos) << out;
  EXPECT_NE(rle8, std::string::npos) << out;
  EXPECT_NE(timeout, std::string::npos) << out;
  // Only the test with 2 failures has a fixed place; the two with 1 of 3 may come in either order.
  // A text that was not found gives npos, the largest size_t, and would pass here, hence the
  // checks above.
  EXPECT_LT(errors, std::min(rle8, timeout)) << out;
  EXPECT_EQ(out.find("Sheet.IsWhatDrawSheetDraws"), std::string::npos) << out;
  EXPECT_NE(out.find("skipped by CTest (in how many of the runs): sheet_fuzz (3 of 3)\n"), std::string::npos) << out;

  // What the table of legs leaves out of the suite, each with its reason.
  std::vector<Leg> legs;
  std::string error;
  ASSERT_TRUE(read_legs(legs_file(), &legs, &error)) << error;
  // Counted from the table and not written as a number, so that changing a leg does not break this
  // test.
  int left_out = 0;
  for (const Leg &leg : legs) {
    const bool listed = out.find("\n  matrix leg " + leg.name + ": ") != std::string::npos;
    // Checked both ways: a leg that is not asserted must be listed, and an asserted one must not
    // be.
    EXPECT_EQ(listed, !leg.asserted) << leg.name << "\n" << out;
    if (!leg.asserted) {
      ++left_out;
      EXPECT_NE(out.find("\n  matrix leg " + leg.name + ": " + leg.reported_why + "\n"), std::string::npos) << out;
    }
  }
  const std::string n = std::to_string(left_out);
  EXPECT_NE(out.find("left out of the suite for a known fault of the library: " + n + "\n"), std::string::npos) << out;
  // The sum of the lines above: 2 + 1 + 1 = 4 failures in 3 tests, out of 3 x 5 = 15 runs of a
  // test.
  EXPECT_NE(out.find("\n3 runs of 5 tests: 3 tests failed (4 failures in 15 runs of a test); " + n +
                     " left out for a known fault of the library\n"),
            std::string::npos)
      << out;
}

TEST(StressReport, SaysNoFailureWithStatus0AndRefusesARunItCannotRead) {
  TempDir dir("stress_test");
  const fs::path good = dir / "good";
  fs::create_directories(good / "run-1");
  // No ctest.log is written beside it, and the run is still counted.
  std::ofstream(good / "run-1" / "junit.xml") << kHead << kCase << "</testsuite>\n";
  std::string out;
  ExitStatus status = report(good.string(), &out);
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe() << "\n" << out;
  // The text looked for stops at the semicolon because what follows depends on the table of legs.
  EXPECT_NE(out.find("\n1 run of 1 test: no failure; "), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(good / "run-1" / "failed"));

  // A run that CTest did not finish is not counted, and said so.
  fs::create_directories(good / "run-2");
  // Without the closing tag, as in the cut_short case above.
  std::ofstream(good / "run-2" / "junit.xml") << kHead << kCase;
  status = report(good.string(), &out);
  // The unreadable run decides the status although the other run has no failure. The total below
  // still says 1 run, so the good run is reported and the bad one is not added.
  EXPECT_TRUE(status.exited && status.code == 2) << status.describe() << "\n" << out;
  EXPECT_NE(read_file(good.string() + ".err").find("run 2 is not counted: "), std::string::npos);
  EXPECT_NE(out.find("\n1 run of 1 test: no failure; "), std::string::npos) << out;
}

}  // namespace
