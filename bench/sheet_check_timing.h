// The sheet check on its own, timed on large files that it accepts: about
// 1 MiB each, in the plain format of the committed sheet and in the formats
// whose check reads more than the header: every pixel of an 8-bit file whose
// palette is shorter than 256 entries (here 200), all the run-length data of
// an RLE8 file; a full palette needs no reading of the pixels.
#pragma once

#include <string>
#include <vector>

#include "bench_results.h"

// Writes the files into `dir` and times `runs` checks of each after one
// warm-up check; false, with *error set, when a file cannot be written or
// is refused.
bool time_sheet_checks(const std::string &dir, int runs, std::vector<CheckTiming> *out,
                       std::string *error);
