// What the verdict's report says of the run itself, as one block of the
// page: when, where, from which commit and how long (run_info.h), the
// library judged, and how long each program took.
#pragma once

#include <string>

#include "result.h"

std::string run_block_html(const Verdict &v);
