// The legs of the driver matrix, as tools/matrix/legs.tsv describes them:
// the one reader of that table.  The matrix, its report and the suite take
// the legs from here: the shell and CMake through matrix_report --list and
// --describe (leg_json).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Leg {
  std::string name;       // its folder in the report and its column
  std::string system;     // "x11" or "windows"
  std::string driver;     // the graphics driver asked for, e.g. "XWIN"
  int depth = 24;         // of the X server
  std::string renderer;   // Wine's Direct3D renderer; "-" on X11
  bool optional = false;  // the driver may be not available here
  bool known_fault = false;  // expect: fault (in every run)
  bool intermittent = false;  // expect: intermittent (a known fault that shows in some runs only)
  bool unjudgeable = false;  // expect: unjudgeable (Wine cannot give the programs what they need here)
  std::string reason;     // why optional or a known fault; "-" otherwise
  bool asserted = true;   // suite: asserted, or reported only
  std::string reported_why;  // for a leg reported only: why it is not asserted
  bool fault_caught = false;  // fault: caught (must differ) or unchanged
  std::string fixed_by;   // the fix's patch file name that removes the known fault; "" for -
  // as_released, for an intermittent fault: it showed in released_failed of
  // released_runs runs of the library as released, as `released_what`
  // ("lost rows"), runs made `released_how` ("under load"): a figure
  // measured once (doc/library-faults.md), not of any run of the matrix;
  // released_runs 0 for -.
  int released_failed = 0, released_runs = 0;
  std::string released_what, released_how;
  // Run on the strict DirectDraw (windows/verdict.sh --strict MODE): its
  // mode, "record" or "stop"; "" for -.
  std::string strict;

  // One of the library's fullscreen DirectDraw drivers (DXAC, DXSO, DXSA),
  // which only the programs' fullscreen variant asks for (windows/verdict.sh
  // --driver runs that variant for them).
  bool fullscreen() const;
  // "x11 XWIN, depth 24", "windows DXWN, depth 16, renderer gdi",
  // "windows DXAC (the programs' fullscreen variant), depth 24, renderer gl".
  std::string title() const;
};

// How many runs in a row without a failure show that a fix removed an
// intermittent fault that showed in `failed` of `runs` runs as released: the
// fewest after which the fault, were it still there, would have shown at
// least once in 95 of 100 such series.  0 when it never showed (no number
// of runs shows a fix then).
int runs_to_show_fix(int failed, int runs);

// The leg's strict twin: the leg of the table on the same system, driver,
// depth and renderer that runs on the strict DirectDraw (the leg itself when
// it does); null when it has none.
const Leg *strict_twin(const std::vector<Leg> &legs, const Leg &leg);

// Reads the legs; false, with *error set ("FILE: line N: ..."), on a line
// that is not a right leg.
bool read_legs(const std::string &path, std::vector<Leg> *legs, std::string *error);

// A leg as data: every field of its line, by name ("leg", "system",
// "driver", "depth", "renderer", "optional", "expect", "reason", "suite",
// "reported_why", "fault", "fixed_by", "as_released"), "-" made null.
nlohmann::json leg_json(const Leg &leg);

// The leg of that name, or null.
const Leg *find_leg(const std::vector<Leg> &legs, const std::string &name);
