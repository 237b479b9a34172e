// The verdict as JUnit XML (junit.h): each program a testcase.
#pragma once

#include <string>

#include "result.h"

std::string junit_report(const Verdict &v);

// Whether `text` is a JUnit file, which a later verdict may replace: XML
// whose first element is <testsuites> or <testsuite>.
bool is_junit_file(const std::string &text);
