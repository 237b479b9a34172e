// The verdict's pictures as PNG files in the report's folder: per program the
// page as captured, the expected page and the difference; the sheet; and the
// difference between the two programs' pages.
#pragma once

#include <string>

#include "result.h"

// Removes the pictures and report of an earlier verdict from `dir`, writes
// this verdict's and records their names in *verdict.  False, with *error
// set, when a file cannot be written.
bool write_report_pictures(const std::string &dir, Verdict *verdict, std::string *error);
