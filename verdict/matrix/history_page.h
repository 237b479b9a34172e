// The release history: the driver matrix run over several revisions of the
// library (tools/history.sh), one matrix a revision in OUT/FOLDER, and its
// report: history.tsv (a line per revision and leg: revision, commit, leg,
// state), history.json (the same with each leg's changes of state) and
// index.html (revision x leg, each cell the leg's state linked to the leg's
// report, then the changes, each with the command that bisects it and what
// a bisect found).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"
#include "run_info.h"

// How a bisect takes a leg's state (tools/bisect_step.sh, a history's
// changes): good, no fault (right, fixed by, right with the fix, and did not
// end: every cell judged right, a program then not ending after its key);
// bad, a fault (differs, XPASS, known fault); skip, nothing to decide from
// (not judged, unjudgeable, not available).
enum class Side { good, bad, skip };
Side bisect_side(State s);
const char *side_name(Side s);  // "good", "bad", "skip"

// What tools/history.sh leaves of one revision in OUT/FOLDER besides the
// matrix's own files: "revision" (the revision as given), "commit" (the
// commit it named), "commit_time" (that commit's date, seconds since 1970)
// and, when the matrix gave no report, "failure.txt" (why).
struct HistoryRevision {
  std::string folder;
  std::string revision;
  std::string commit;
  double commit_time = -1;  // < 0: not recorded
  std::string failure;
  std::string library;               // which library its matrix judged, as matrix.json says; "" without one
  std::optional<RunInfo> run;        // its matrix's run
  std::vector<LegOutcome> outcomes;  // one per leg of the history
  std::vector<bool> has_report;      // per leg: OUT/FOLDER/LEG/report.html is there
  bool has_page = false;             // OUT/FOLDER/index.html, its matrix's page, is there
};

// What a bisect of a change found (tools/history.sh --bisect), from its
// folder's found.json: the first commit of the later state, its subject and
// the files it changed; or why none was named.
struct BisectFound {
  bool found = false;
  std::string commit, subject;
  std::vector<std::string> files;
  std::string why;  // not found: why
  int status = -1;  // git bisect run's exit status
};

// A leg's state changing from a fault to none or back between two
// revisions next to each other in release order, leaving out those between
// them where the leg could not be judged (the bisect skips such commits).
struct HistoryChange {
  size_t leg = 0, from = 0, to = 0;  // History::legs, History::revisions
  bool mend = false;                 // from a fault to none: the bisect seeks the mend (--find-fix)
  std::vector<size_t> between;       // the revisions left out
  std::string dir;                   // "bisect/LEG/FROM..TO", where a bisect of it keeps its files
  std::optional<BisectFound> found;  // what its bisect found, when one ran
};

// The parts of the command that bisects a change: the library's checkout,
// and the step with the history's library options, word by word.
struct BisectCommand {
  std::string source = "DIR";
  std::vector<std::string> step = {"tools/bisect_step.sh"};
};

struct History {
  RunInfo run;               // the history's own run: when, where, from which commit, how long
  bool as_released = false;  // the Windows library without the fixes of its series (--as-released)
  std::vector<Leg> legs;
  std::vector<HistoryRevision> revisions;
  std::vector<HistoryChange> changes;  // find_changes
  BisectCommand bisect;
};

// Reads the revisions' folders under OUT, in the order given; each leg is
// judged from its folder by the matrix's rules (judge_leg), and is not
// judged, with the reason, where the revision's matrix gave no report.
History read_history(const std::string &out, const std::vector<Leg> &legs, const std::vector<std::string> &folders);

// The revisions in release order: by their commits' dates, a release's
// commit being made after those of the releases before it on every line of
// the library (4.2.x, 4.4.x); revisions of one date, and any without one
// (last), keep the order given.
void in_release_order(History *h);

// Each leg's changes, over the revisions in their order, with what their
// bisects found (OUT/CHANGE-DIR/found.json, when there).
void find_changes(const std::string &out, History *h);

// "x11-24: right up to 4.4.2, differs from 4.4.3" (and the revisions left
// out between them).
std::string change_text(const History &h, const HistoryChange &c);
// The one command that bisects the change on its leg, in the library's
// checkout: "cd DIR && git bisect start B A && git bisect run STEP --leg LEG",
// with --find-fix (and git's terms broken and fixed) for a mend.
std::string change_command(const History &h, const HistoryChange &c);
// What the bisect found: "brought by COMMIT (SUBJECT); files: ...", or why
// it named none; "" when none ran.
std::string found_text(const HistoryChange &c);
// Every change, its command and what its bisect found, a line each.
std::string changes_text(const History &h);
std::string history_json(const History &h);

std::string history_tsv(const History &h);
// `base` and what the library had: "BASE: the library as released" (no fix
// in any revision's library, or --as-released) or "BASE: the library with
// the fixes", and ", with the fault NAME" for each fault; from the patches
// the legs recorded.
std::string history_title(const History &h, const std::string &base);
// The patches of each system's library, each with its kind, in the one line
// of the page: "Linux library's patches: x.patch (fault); Windows library's
// patches: ...", a system without a leg in the history or without a record
// of them said so.
std::string history_patches_text(const History &h);
// The page: the title, the run (its date, the project's commit and whether
// its tree had changes, how long it took), the library's source and its
// patches, then revision by leg.  Neighbouring legs of a revision in the
// same state for the same reason and without a report share one cell
// (data-leg lists them): a revision that is no library tree, or one whose
// build failed for a system, says why once.
std::string history_html(const History &h, const std::string &base_title);
