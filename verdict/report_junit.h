// The verdict as JUnit XML (junit.h): each program a testcase.
#pragma once

#include <string>

#include "result.h"

std::string junit_report(const Verdict &v);
