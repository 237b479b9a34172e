// The comparison's files (compare.h): compare.tsv (a line per leg, program
// and region: leg, program, region, old state, new state, kind, after a "#"
// line naming the columns), compare.txt (what is not unchanged, by kind,
// and the counts), compare.json (all of it) and compare.html (regressions
// first, each with links to both runs' reports and both cells' pictures
// side by side; the unchanged regions folded into one line).
#pragma once

#include <string>
#include <vector>

#include "compare.h"

std::string compare_tsv(const std::vector<CompareLine> &lines);
std::string compare_text(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines);
std::string compare_json(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines);
// `out` is the folder the page goes into: its links to the runs' files are
// relative to it.
std::string compare_html(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines,
                         const std::string &out);
