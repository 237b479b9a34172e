// One run of CTest as CTest itself records it: the JUnit file of
// `ctest --output-junit FILE` (every test, its output and whether it ran,
// failed or was skipped) and CTest's own log of the run, its standard
// output (the status of each test, "Timeout" or "Exception: SegFault" where
// the JUnit file only says "fail").
#pragma once

#include <string>
#include <vector>

struct TestOutcome {
  enum Kind { kPassed, kFailed, kSkipped };
  std::string name;
  Kind kind = kPassed;
  // CTest's word for it: "Passed", "Failed", "Timeout", "Exception:
  // SegFault", "Not Run", "Skipped", "Not Run (Disabled)", ...
  std::string status;
  std::string not_run_why;  // a test not run: CTest's reason ("Fixture dependency failed")
  double seconds = 0;
  std::string output;  // what the test wrote, as CTest kept it
};

// Reads the JUnit file CTest wrote (only what CTest writes: its elements,
// attributes and escapes) and, when `console_log` is not empty, takes each
// test's status from CTest's log of the same run.  False, with *error set
// ("FILE: ..."), when the file is not one CTest wrote.
bool read_ctest_run(const std::string &junit_file, const std::string &console_log,
                    std::vector<TestOutcome> *tests, std::string *error);
