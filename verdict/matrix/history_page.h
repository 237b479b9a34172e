// The release history: the driver matrix run over several revisions of the
// library (tools/history.sh), one matrix a revision in OUT/FOLDER, and its
// report: history.tsv (a line per revision and leg: revision, commit, leg,
// state) and index.html (revision x leg, each cell the leg's state linked
// to the leg's report).
#pragma once

#include <string>
#include <vector>

#include "leg_state.h"
#include "legs.h"

// What tools/history.sh leaves of one revision in OUT/FOLDER besides the
// matrix's own files: "revision" (the revision as given), "commit" (the
// commit it named) and, when the matrix gave no report, "failure.txt"
// (why).
struct HistoryRevision {
  std::string folder;
  std::string revision;
  std::string commit;
  std::string failure;
  std::vector<LegOutcome> outcomes;  // one per leg of the history
  std::vector<bool> has_report;      // per leg: OUT/FOLDER/LEG/report.html is there
};

struct History {
  std::vector<Leg> legs;
  std::vector<HistoryRevision> revisions;
};

// Reads the revisions' folders under OUT, in the order given; each leg is
// judged from its folder by the matrix's rules (judge_leg), and is not
// judged, with the reason, where the revision's matrix gave no report.
History read_history(const std::string &out, const std::vector<Leg> &legs, const std::vector<std::string> &folders);

std::string history_tsv(const History &h);
std::string history_html(const History &h, const std::string &title);
