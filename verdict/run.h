// Runs both programs (or the command lines given in their place) on one X
// server and judges their pages against the pages computed from the sheet.
#pragma once

#include <string>

#include "options.h"
#include "result.h"

// `program_dir` holds the programs as built.  Every process started is ended
// before this returns, and every wait is bounded by the options' timeout.
Verdict run_verdict(const VerdictOptions &options, const std::string &program_dir);
