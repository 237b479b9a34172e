// Runs both programs (or the command lines given in their place) on one X
// server and judges their pages against the pages computed from the sheet.
#pragma once

#include <memory>
#include <string>

#include "options.h"
#include "result.h"
#include "xvfb.h"

#include <functional>

// What the verdict says as it goes, for a person at the terminal.
struct VerdictProgress {
  // A program starts, and its page is waited for: the verdict so far (the
  // display is known), and the program's name.
  std::function<void(const Verdict &verdict, const char *program)> waiting;
  // About every 10 s of a long wait: what for and how long so far.
  std::function<void(const char *program, const std::string &what, int seconds)> still_waiting;
  // A program is judged (or could not be): the verdict so far, and it.
  std::function<void(const Verdict &verdict, const ProgramVerdict &program)> judged;
};

// `program_dir` holds the programs as built.  Every process started is ended
// before this returns, and every wait is bounded by the options' timeout;
// but for the private X server when `server` is given: it is asked to end
// once the programs have run, and handed over in *server, its end waited
// for when the caller lets it go (so that the report is written meanwhile).
Verdict run_verdict(const VerdictOptions &options, const std::string &program_dir,
                    const VerdictProgress &progress = {}, std::unique_ptr<Xvfb> *server = nullptr);
