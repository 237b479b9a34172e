// The verdict as data: everything the text says, as one JSON document, for
// the programs that read a verdict (the matrix, the library's test, the
// bisect step).  Its format is in doc/verdict.md.
#pragma once

#include <string>

#include "result.h"
#include "results_format.h"

std::string json_report(const Verdict &verdict);

// Whether `text` is a results file a verdict wrote (a JSON object with a
// "format" member), which a later verdict may replace.
bool is_results_file(const std::string &text);
