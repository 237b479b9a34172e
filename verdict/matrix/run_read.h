// The one reader of a run, whatever wrote it: a verdict's results (the
// file, or the folder holding results.json), a matrix's OUT (matrix.json
// and a record a leg and run, leg_record.h) or one revision's matrix of a
// history.  The comparison, the history, the matrix's own report and the
// stress tally all read runs through it, and each leg is judged here, by
// the matrix's rules (leg_state.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"
#include "run_info.h"

// One leg of a run: each run's outcome and all of them combined.
struct RunLeg {
  Leg leg;                         // from the legs' table (the name alone when it lacks it)
  bool in_table = true;
  std::vector<LegOutcome> each;    // one per run, in order
  LegOutcome outcome;              // combine_runs of them
};

struct RunRead {
  std::string path;                // as given
  std::string kind;                // "matrix" or "verdict"
  int format = 0;                  // of the file that says what the run is: matrix.json's, or the results'
  std::optional<RunInfo> run;      // of the run, when its files say
  std::string library;             // which library, when its files say
  bool as_released = false;        // a matrix's Windows library without its fixes
  int runs = 1;                    // of each leg
  std::vector<RunLeg> legs;        // a verdict's: one, named "verdict"
};

// Reads a run.  False, with *error set, when `path` is neither a matrix's
// OUT (matrix.json) nor a verdict's results, or cannot be read: a matrix
// whose legs cannot be listed, results that are missing, cut short or not a
// verdict's.
bool read_run(const std::string &path, const std::vector<Leg> &table, RunRead *run, std::string *error);

// A leg's runs in a matrix's OUT, each judged and then combined: what the
// matrix's report and the stress tally read before (or without) a
// matrix.json.
RunLeg read_matrix_leg(const std::string &out, const Leg &leg, int runs);

// "format 2", or "format 1 (an older matrix's files, read as today's)".
std::string format_text(const RunRead &run);
