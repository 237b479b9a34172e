// A leg's state, decided from the files the leg wrote (OUT/LEG/results.json,
// the verdict's results; status, its exit status; driver.txt, the driver
// each program set; patches.tsv, the patches its library had, a copy of the
// build's: none when it ran on the installed library) and what legs.tsv
// says of the leg.  A leg "with its fix" is one whose fixed_by patch is
// among its library's patches as a fix.  In this order:
//
//   not judged     the library did not build for the leg's system
//                  (build.txt, which says why); no results, results that
//                  cannot be read, or that do not
//                  agree with the verdict's exit status; patches.tsv that
//                  cannot be read; or a program's page was drawn by another
//                  driver than the one asked for
//   right with the fix
//                  every cell of both pages right (exit 0) on a leg with an
//                  intermittent fault and its fix: one run proves no fix
//                  (combine_runs says when enough runs do) ...
//   fixed by PATCH ... on any other leg with its fix PATCH ...
//   XPASS          ... on a leg declared a known fault (expect fault) without
//                  its fix: the table is out of date
//   right          ... on any other leg (an intermittent fault that did not
//                  show is right)
//   differs        cells differ (exit 1) on a leg with its fix: the fix does
//                  not remove the fault
//   known fault    cells differ on a leg declared a known fault or an
//                  intermittent one, without its fix
//   differs        cells differ on any other leg
//   not available  the verdict could not judge (exit 2) because set_gfx_mode
//                  failed, on a leg whose driver is optional
//   not judged     any other exit 2, with the verdict's headline, and with
//                  the last of Wine's own messages before a program's
//                  diagnostic when it wrote one (Wine's reason); on a leg
//                  declared unjudgeable (expect unjudgeable: Wine cannot
//                  give the programs what they need there) that is as
//                  expected, and adds 0, but only with Wine's reason
//   XPASS          every cell right on a leg declared unjudgeable: the
//                  table is out of date
//
// right, fixed by, known fault and not available add 0 to the matrix's exit
// status; differs and XPASS 1; not judged 2 (0 as expected, above).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "legs.h"
#include "run_info.h"

// What the leg's results say of one program.
struct ProgramSeen {
  std::string name;         // "sysbuf_test"
  bool page_seen = false;
  double ms_to_page = 0;
  double seconds = -1;      // how long it ran; < 0: not recorded
  int retries = 0;
  std::string visual;       // when the page was seen
  std::string drew;         // driver.txt's word for it after "driver ", e.g. "XWIN X11 window"
  struct Region {
    std::string name;
    int wrong = -1;         // -1 not judged, 0 ok, else the wrong pixels
    std::string expected_rgb, actual_rgb;  // the first wrong pixel's colours, "#rrggbb"
    int first_x = -1, first_y = -1;        // the first wrong pixel, when it differs
  };
  std::vector<Region> regions;  // in the verdict's order
};

// A patch the leg's library had: its kind ("harness", "fix" or "fault") and
// its file name.
struct LibraryPatch {
  std::string kind, name;
};

struct LegOutcome {
  std::string state;
  std::string note;
  int code = 2;                       // what the leg adds to the matrix's exit status
  std::vector<ProgramSeen> programs;  // from the results; empty without them
  std::vector<std::string> drivers;   // "sysbuf_test=XWIN", from driver.txt
  // The patches of the leg's library, in the order applied; nullopt when
  // none were recorded (the library installed on the system).
  std::optional<std::vector<LibraryPatch>> patches;
  std::optional<RunInfo> run;         // the verdict's, from its results
  double seconds = -1;                // how long the leg took (its times file); < 0: not recorded
  nlohmann::json results;             // the results as read; null when they could not be
  // With several runs (combine_runs): how many ended in each state, in the
  // order first met, e.g. {"right", 3}; one entry for a single run.
  std::vector<std::pair<std::string, int>> tally;
};

// A verdict's results file as read: false, with *error set, for a file that
// is not one (not JSON or cut short, another format, lacking what a verdict
// holds, no verdict in it).  `driver_txt` gives each program's driver.
struct ResultsRead {
  int exit_status = -1;
  std::string headline;
  std::vector<ProgramSeen> programs;
  std::vector<std::string> gfx_failures;  // per program: set_gfx_mode's message, or ""
  std::vector<std::string> wine_reasons;  // per program: Wine's last message before it failed, or ""
  std::optional<RunInfo> run;             // nullopt in a file of before it was recorded
  nlohmann::json json;
};
bool read_results(const std::string &text, const std::string &driver_txt, ResultsRead *r, std::string *error);

// A file's whole contents; nullopt when it is not there or cannot be read.
std::optional<std::string> read_leg_file(const std::string &path);

// The leg's files as found; nullopt for a file that is not there or cannot
// be read.
struct LegFiles {
  std::string dir;                     // named in notes
  std::optional<std::string> results;  // results.json
  std::optional<std::string> status;   // status
  std::optional<std::string> driver;   // driver.txt
  std::optional<std::string> patches;  // patches.tsv
  std::optional<std::string> times;    // times: "started S.N" and "ended S.N", seconds since 1970
  std::optional<std::string> build;    // build.txt: why the library did not build
};

extern const char *const kResultsFile;  // "results.json"
extern const char *const kTimesFile;    // "times"
extern const char *const kStatusFile;   // "status"
extern const char *const kDriverFile;   // "driver.txt"
extern const char *const kPatchesFile;  // "patches.tsv"
extern const char *const kBuildFile;    // "build.txt"

LegFiles read_leg_files(const std::string &dir);
LegOutcome judge_leg(const Leg &leg, const LegFiles &files);

// The folders of a leg's runs in OUT: OUT/LEG for one run, OUT/LEG/run-K
// (K from 1) for several.
std::vector<std::string> leg_run_dirs(const std::string &out, const std::string &leg, int runs);

// The leg's outcome over all its runs (one or more, in order):
//   - every run in one state: that state, and the first run's programs;
//     on a leg with an intermittent fault and its fix, every run right is
//     "fixed by PATCH: 0 of N WHAT; as released K of M" only when N runs
//     are enough (runs_to_show_fix), else "right with the fix (N runs; as
//     released it failed in K of M)" ("1 run" for one);
//   - else the state of the worst run (the highest code, the first of
//     them), with its programs, and the tally in the note.
// The code is the worst run's; `tally` counts each state.
LegOutcome combine_runs(const Leg &leg, const std::vector<LegOutcome> &runs);

// "3 of 3 right", "2 of 3 right, 1 of 3 known fault".
std::string tally_text(const LegOutcome &o);
