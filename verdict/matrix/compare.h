// What changed between two runs: each side is a matrix's OUT (its legs, each
// run one or more times) or a verdict's (its results file, or the folder
// holding results.json), read through the one reader of a run
// (run_read.h); each leg, program and region is then
//   regression  right in the old run, differs or not judged in the new
//   fix         differs or not judged in the old, right in the new
//   change      not right in either, and not alike: differs in both with
//               other pixels or colours, or differs in one and not judged in
//               the other
//   unchanged   anything else
//   new, gone   of a leg present in the new run only, in the old only
// A results file that is missing, cut short or cannot be read judges
// nothing: its regions are not judged, never right.  A run whose pages were
// judged and whose program then did not end after its key keeps its judged
// regions: a hang is no drawing fault, and the leg says so instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"
#include "run_info.h"

// A region as one side saw it.
struct SideRegion {
  State state = State::not_judged;    // right, differs or not judged
  int wrong = 0;                      // when it differs
  int first_x = -1, first_y = -1;
  std::string expected_rgb, actual_rgb;
  std::string dir;                    // the folder of the run that decided it (its pictures, its report)
};

struct SideProgram {
  std::string name;                   // "sysbuf_test"
  std::vector<std::pair<std::string, SideRegion>> regions;  // every region of the page, in order
};

struct SideLeg {
  std::string name;                   // the leg's; "verdict" for a verdict's results
  State state = State::not_judged;    // the leg's outcome, as the matrix judges it
  // The words for it: as the matrix says it (with its note), or the
  // verdict's headline.
  std::string said;
  std::vector<SideProgram> programs;  // both programs, always
};

struct Side {
  std::string path;                   // as given
  std::string kind;                   // "matrix" or "verdict"
  std::string format;                 // of the files read, "format 2"
  std::optional<RunInfo> run;         // of the run, when its files say
  std::string library;                // which library, when its files say
  int runs = 1;                       // of each leg
  std::vector<SideLeg> legs;
};

// Reads OLD or NEW (read_run).  False, with *error set, when it cannot be.
bool read_side(const std::string &path, const std::vector<Leg> &table, Side *side, std::string *error);

struct CompareLine {
  std::string leg, program, region;
  std::optional<SideRegion> old_region, new_region;  // nullopt: the leg is not on that side
  std::string kind;                                   // regression, fix, change, unchanged, new, gone
};

// Every leg, program and region of both sides: the old side's legs in its
// order, then the new side's own.
std::vector<CompareLine> compare_sides(const Side &old_side, const Side &new_side);

// The kinds, in the order the reports give them.
extern const char *const kCompareKinds[6];

// 1 with any regression, else 0.
int compare_status(const std::vector<CompareLine> &lines);
