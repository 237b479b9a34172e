// The version of the verdict's results file (doc/verdict.md), its "format"
// member: written by report_json.cpp, checked by every reader.
#pragma once

constexpr int kResultsFormat = 1;
