// A leg's state, decided from its record (leg_record.h: the verdict's
// results and exit status, the driver each program set, the patches of its
// library) and what legs.tsv says of the leg.  A leg "with its fix" is one
// whose fixed_by patch is among its library's patches as a fix.  In this
// order:
//
//   not judged     the library did not build for the leg's system; no
//                  results, results that cannot be read or that do not
//                  agree with the verdict's exit status; patches that
//                  cannot be read; or a program's page was drawn by another
//                  driver than the one asked for, or by one not recorded
//   right with the fix
//                  every cell of both pages right (exit 0) on a leg with an
//                  intermittent fault and its fix: one run proves no fix
//                  (combine_runs says when enough runs do) ...
//   fixed by       ... on any other leg with its fix ...
//   XPASS          ... on a leg declared a known fault, or unjudgeable,
//                  without its fix: the table is out of date
//   right          ... on any other leg (an intermittent fault that did not
//                  show is right)
//   differs        cells differ (exit 1) on a leg with its fix: the fix does
//                  not remove the fault; or on a leg not declared a fault
//   known fault    cells differ on a leg declared a known fault or an
//                  intermittent one, without its fix
//   did not end    both pages judged, every cell right, and a program did
//                  not end after its key (the verdict's exit 2): no drawing
//                  fault, and not a run that went as it should
//   not available  the verdict could not judge (exit 2) because set_gfx_mode
//                  failed, on a leg whose driver is optional
//   unjudgeable    not judged for Wine's reason (a program's output holds a
//                  message of Wine's) on a leg declared unjudgeable
//   not judged     any other exit 2
//
// What each adds to the matrix's exit status is its state_code (outcome.h):
// not judged and did not end 2, differs and XPASS 1, the rest 0.  The words
// of a state and its note are the writers' (leg_words.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "leg_record.h"
#include "legs.h"
#include "outcome.h"
#include "run_info.h"

// What the leg's results say of one program.
struct ProgramSeen {
  std::string name;         // "sysbuf_test"
  State state = State::not_judged;  // the verdict's state of the program
  bool page_seen = false;
  double ms_to_page = 0;
  double seconds = -1;      // how long it ran; < 0: not recorded
  std::vector<Retry> retries;
  std::vector<Problem> problems;
  std::string gfx_mode_failed;  // the library's message of a set_gfx_mode() that failed, or ""
  std::string wine_message;     // Wine's last message before the program's diagnostic, or ""
  std::string visual;       // when the page was seen
  std::string drew;         // the driver evidence for it after "driver ", e.g. "XWIN X11 window"
  // Run on the strict DirectDraw: its log showed it loaded and to the end.
  bool strict_seen = false;
  struct Region {
    std::string name;
    int wrong = -1;         // -1 not judged, 0 ok, else the wrong pixels
    std::string expected_rgb, actual_rgb;  // the first wrong pixel's colours, "#rrggbb"
    int first_x = -1, first_y = -1;        // the first wrong pixel, when it differs
  };
  std::vector<Region> regions;  // in the verdict's order
};

// Why a leg was not judged (or unjudgeable): a closed list.
enum class NotJudged {
  none,
  build_failed,        // the library did not build for the leg's system (detail: the build's reason)
  no_results,          // no results, or an empty file
  unreadable_results,  // results (or a record) that cannot be read (detail: why)
  status_unrecorded,   // the verdict's exit status was not recorded
  status_mismatch,     // it disagrees with the results' (results_status)
  bad_patches,         // the patches cannot be read (detail: why)
  wrong_driver,        // another driver drew (detail: "sysbuf_test drew with DGA2")
  driver_unproven,     // which driver drew is not recorded (detail: the programs)
  gfx_mode_failed,     // set_gfx_mode failed on a leg whose driver is not optional
  verdict,             // any other exit 2 of the verdict (its headline)
  no_run,              // no run of the leg at all
  not_in_table,        // a run's leg the legs' table does not have
  no_report,           // the run of the leg's revision gave no report (detail: why)
  strict_unseen,       // a strict leg whose programs were not seen on the strict DirectDraw (detail: the programs)
};
const char *not_judged_name(NotJudged n);

struct LegOutcome {
  State state = State::not_judged;
  NotJudged why = NotJudged::none;  // not judged, unjudgeable: why
  std::string detail;               // the data of why (see NotJudged)
  std::string headline;             // the verdict's headline, when its results were read
  int results_status = -1;          // the verdict's exit status as its results say; -1 not read
  int status = -1;                  // as the leg recorded it
  std::string gfx_mode_failed;      // set_gfx_mode's message, when it failed
  std::string wine_message;         // Wine's message, when a program's output holds one
  bool with_fix = false;            // the leg's library had its fixed_by fix
  std::vector<std::string> did_not_end;  // the programs judged that did not end after their key
  std::string dir;                  // the run's folder (several runs: the worst run's)

  std::vector<ProgramSeen> programs;  // from the results; empty without them
  std::vector<std::string> drivers;   // "sysbuf_test=XWIN", from the driver evidence
  std::optional<std::vector<LibraryPatch>> patches;  // nullopt: the installed library
  std::optional<RunInfo> run;         // the verdict's, from its results
  double seconds = -1;                // how long the leg took; < 0: not recorded
  nlohmann::json results;             // the results as read; null when they could not be

  // Of several runs (combine_runs): how many there were, how many ended in
  // the state given (the worst run's, when they differ), and how many in
  // each state, in the order first met.  One run: 1, 1, {state, 1}.
  int runs = 1, runs_alike = 1;
  std::vector<std::pair<State, int>> tally;
  // right with the fix, of several runs: how many runs without a failure
  // would show the fix (runs_to_show_fix); 0 when none can.
  int runs_needed = 0;

  int code() const { return state_code(state); }
};

LegOutcome judge_leg(const Leg &leg, const LegRecord &record);
// The part of judge_leg that reads the verdict's results (today's format)
// and the driver evidence, for `o` holding what the record gave (its
// folder, the recorded status and patches).  A verdict read on its own (no
// folder in `o`) has no recorded status to agree with, and a leg with no
// driver (Leg{}) no driver to prove.
LegOutcome judge_results(const Leg &leg, const nlohmann::json &results, const std::string &driver_txt,
                         LegOutcome o = {});
// `o` not judged, for that reason.
LegOutcome not_judged(LegOutcome o, NotJudged why, const std::string &detail = "");

// The folders of a leg's runs in OUT: OUT/LEG for one run, OUT/LEG/run-K
// (K from 1) for several.
std::vector<std::string> leg_run_dirs(const std::string &out, const std::string &leg, int runs);

// The leg's outcome over all its runs (one or more, in order):
//   - every run in one state: that state, and the first run's programs;
//     on a leg with an intermittent fault and its fix, every run right is
//     "fixed by" only when there are as many runs as runs_to_show_fix
//     needs, else "right with the fix";
//   - else the state of the worst run (the worst state, the first run in
//     it), with its programs.
// `tally` counts each state.
LegOutcome combine_runs(const Leg &leg, const std::vector<LegOutcome> &runs);

// The program's regions that differ, "sysbuf_test masked_blit fuel[1]".
std::vector<std::string> differing_regions(const LegOutcome &o);
