// The typed outcome every tool shares, from the verdict to every view: the
// state of a region, a program, a leg and a run, ordered worst to best, and
// what went wrong on the way as records with their data in fields.  Only
// the writers (the text, the pages, JUnit) turn them into words; every
// reader (the matrix, the comparison, the history, the stress tally, the
// bisect step, the tests) decides from the fields.  The names are the
// values the results files hold; doc/verdict.md lists them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "no_page.h"

// Worst first: a state later in the list is better.  The code is what the
// state adds to an exit status: 2 nothing could be judged as it should,
// 1 a fault the table did not expect, 0 none.
enum class State {
  not_judged,     // no page judged, or not by the driver asked for
  did_not_end,    // every page judged and right, but a program did not end after its key
  differs,        // a cell differs
  breach,         // a program broke DirectDraw's lock contract (the strict DirectDraw caught it)
  xpass,          // right where the table declares a fault: the table is out of date
  known_fault,    // cells differ on a leg the table declares a known fault
  unjudgeable,    // not judged, for Wine's reason, on a leg the table declares so
  not_available,  // an optional driver the library could not set here
  right_with_fix, // right with the fix of an intermittent fault, too few runs to show it gone
  fixed,          // right with the fix that removes the leg's known fault
  right,          // every cell right
};

// "not judged", "did not end", "differs", "breach", "XPASS", "known fault",
// "unjudgeable", "not available", "right with the fix", "fixed by", "right".
const char *state_name(State s);
std::optional<State> state_named(const std::string &name);
int state_code(State s);
// right, fixed, right with the fix.
bool state_right(State s);

// Why a program could not be judged or did not run as a normal run goes.
// The kinds are a closed list (doc/verdict.md).
enum class ProblemKind {
  unjudgeable_display,  // the desktop's visual has no model: not run
  no_expected_page,     // the sheet gives no expected page
  setup,                // a temporary folder, the sheet's copy, allegro.cfg, the driver probe
  display_failed,       // not run: the X server could not be reached
  not_started,          // could not be started
  no_page,              // started, but no page to judge (`page` says how)
  wrong_library,        // did not load the library asked for
  did_not_end,          // its page was shown, and it did not end after the key: killed
  bad_exit,             // ended with a failure after the key
  no_model,             // the page's visual has no model
  covered,              // part of what the screen showed was not the program's
  strict_unseen,        // run on the strict DirectDraw, whose log does not show it loaded and to the end
};
const char *problem_kind_name(ProblemKind k);
std::optional<ProblemKind> problem_kind_named(const std::string &name);

const char *no_page_name(NoPage n);
std::optional<NoPage> no_page_named(const std::string &name);

struct Problem {
  ProblemKind kind = ProblemKind::setup;
  std::string detail;      // the runner's or the library's own words for why; for setup, the whole
  std::optional<NoPage> page;  // no_page: how
  std::string exit;        // no_page, bad_exit: how it ended ("status 1"); "" when it did not
  std::string diagnostic;  // no_page: the program's last line on stderr; "" for none
  std::string asked, loaded;  // wrong_library: the file asked for, the one loaded ("" for none)
};
// The words of the text, the report and JUnit, e.g. "no page: no window
// ... (status 1); stderr: main.cpp:46: ...".
std::string problem_text(const Problem &p);
nlohmann::json problem_json(const Problem &p);
// False for a record that is not one.
bool problem_from_json(const nlohmann::json &j, Problem *p);

// A start or a key made again on the way to a page.
enum class RetryKind {
  start_again,  // a start made again by windows/run.sh (`why` how the one before failed)
  key_again,    // the key pressed again: the window was still up
};
const char *retry_kind_name(RetryKind k);

struct Retry {
  RetryKind kind = RetryKind::start_again;
  // start_again: "no_window" (no window in time) or "ended" (ended before
  // its window appeared); key_again: "".
  std::string why;
  std::string detail;  // start_again: run.sh's whole line; key_again: why it was pressed again
};
std::string retry_text(const Retry &r);
nlohmann::json retry_json(const Retry &r);
bool retry_from_json(const nlohmann::json &j, Retry *r);
// The retry a line of a program's stderr reports (windows/run.sh writes
// one line a retry, starting "run.sh: retry:"); nullopt for any other line.
std::optional<Retry> retry_of_line(const std::string &line);
// "1 start made again", "2 starts made again, 1 key pressed again".
std::string retries_text(const std::vector<Retry> &retries);

// The message of a set_gfx_mode() that failed, as a program's diagnostic
// gives it, from its stderr; "" when none did.
std::string gfx_mode_failure(const std::string &stderr_text);
// Wine's own message that came last before the program's diagnostic,
// without the thread's number, an error before a warning; "" for none.
std::string wine_message(const std::string &stderr_text);
