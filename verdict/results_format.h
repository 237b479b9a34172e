// The version of the verdict's results file (doc/verdict.md), its "format"
// member: written by report_json.cpp, checked by every reader.
#pragma once

constexpr int kResultsFormat = 2;
// Format 1 held the problems and the retries as the text's lines; the
// comparison and the history still read it (verdict/matrix/run_read.h).
