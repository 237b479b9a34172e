// The JUnit XML a CI system reads, for the verdict (a program is a testcase)
// and the matrix (a leg is one): a test that failed has a <failure> with
// what differs in its message, one that could not be judged an <error>, one
// that could not run here (a driver not available) <skipped>.
#pragma once

#include <string>
#include <vector>

#include "run_info.h"

struct JunitCase {
  enum class Outcome { passed, failed, error, skipped };
  std::string name;       // "sysbuf_test", "dxwn-32-gl"
  double seconds = 0;
  Outcome outcome = Outcome::passed;
  std::string message;    // for failed, error and skipped: one line
  std::string details;    // the element's text: more lines, or ""
  std::string output;     // <system-out>: what it said besides, or ""
};

// The whole file: <testsuites> with one <testsuite name=`suite`>, its
// timestamp, host name and time from `run`, the project's commit and the
// library judged (`library`, when given) as properties, and each case with
// classname `suite`.
std::string junit_xml(const std::string &suite, const std::vector<JunitCase> &cases, const RunInfo &run,
                      const std::string &library = "");
