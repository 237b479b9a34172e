// The stress command's summary: the suite's runs gathered per test (how
// often each test failed, and what each failure says first), and the tests
// left out of the suite for a known fault of the library.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "ctest_results.h"
#include "legs.h"

// The line of a failed test's output that says what failed: CTest's
// status when it is not a plain failure ("Timeout after 900 s", "Exception: SegFault",
// "Not Run: WHY"), then the first line that names a failure: GoogleTest's
// "FILE:LINE: Failure" with the line after it (and the next while a line
// ends in ':', as "Expected equality of these values:" does), or a shell
// test's "FAIL: ...";
// else the output's last line.
std::string what_failed(const TestOutcome &test);

struct Failure {
  int run;           // 1 for the first run
  std::string line;  // what_failed
};

struct TestRecord {
  std::string name;
  int runs = 0;     // how many of the runs ran it
  int skipped = 0;  // of those, how many skipped it
  std::vector<Failure> failures;
};

// The runs, the first first, gathered per test in the order the tests
// first appear.
std::vector<TestRecord> gather_runs(const std::vector<std::vector<TestOutcome>> &runs);

// A test kept out of the suite on purpose, and why.
struct LeftOut {
  std::string what;  // "matrix leg gdib-32"
  std::string why;
};

// Today the legs of the matrix's table that the suite only reports.
std::vector<LeftOut> left_out_of_suite(const std::vector<Leg> &legs);

// Prints the tests that failed in any run (most failures first), with the
// run and first line of each failure, what is left out of the suite and
// why, and the counts.
void print_summary(std::ostream &out, const std::vector<TestRecord> &tests, int runs,
                   const std::vector<LeftOut> &left_out);

// A file name for a test's output: the test's name with every character
// but letters, digits, '.', '-' and '_' made '_'.
std::string output_file_name(const std::string &test);
