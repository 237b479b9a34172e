// The verdict as one self-contained HTML page beside its pictures: no
// scripts, nothing from the network, images by paths relative to the page.
#pragma once

#include <string>

#include "result.h"

// The page's text; the pictures are those named in the verdict.
std::string html_report(const Verdict &verdict);

// Writes html_report() to `path`; false, with *error set, when it cannot.
bool write_html_report(const std::string &path, const Verdict &verdict, std::string *error);
