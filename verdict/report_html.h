// The verdict as one self-contained HTML page beside its pictures: no
// scripts, nothing from the network, images by paths relative to the page.
#pragma once

#include <string>

#include "result.h"

// The page's text; the pictures are those named in the verdict.
std::string html_report(const Verdict &verdict);
