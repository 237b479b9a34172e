// matrix_stress_tally: what many runs of the driver matrix came to, leg by
// leg, for bench/matrix_stress.sh (which only schedules the runs).
//
//   matrix_stress_tally --legs LEGS.tsv [--out FILE] RUN...
//
// Each RUN is the OUT folder of one tools/matrix.sh, with beside the
// matrix's own files the two that the scheduler writes: matrix.status (the
// matrix's exit status) and matrix.log (its output).  Every leg folder of a
// run is read and judged as the matrix reads and judges it
// (verdict/matrix/run_read.h), and each leg's runs are tallied by the
// matrix's own tally of several runs (combine_runs): a column a state,
// best first.  On top of it, from the programs' records, what Wine did on
// the way:
//   start hung     a start that had no window in time and was made again
//                  (a retry of kind start_again, why no_window)
//   other retries  every other start or key made again
//   black window   a program whose window came but whose page never did
//                  (a problem no_page, page no_settled_page)
//   no window      a program whose window never came, retries and all
//                  (a problem no_page, page no_window)
// Then the matrix's exit statuses, and for every run that did not end with
// 0 the first line of its failure: the first leg that failed, with its state
// and note (or, when none did by today's table, the first that was not
// right), or the last line of its output when every leg was right.  The
// tally is printed as Markdown and, with --out, written to FILE too.
//
// Exit status: 0 the tally was made; 2 a bad table or command line, a RUN
// that is not a folder, or FILE that cannot be written.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "leg_state.h"
#include "leg_words.h"
#include "legs.h"
#include "run_read.h"
#include "text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char *const kStatusName = "matrix.status";
const char *const kLogName = "matrix.log";

// The columns, best first: every state there is.
std::vector<State> columns() {
  std::vector<State> all;
  for (int s = static_cast<int>(State::right); s >= static_cast<int>(State::not_judged); --s)
    all.push_back(static_cast<State>(s));
  return all;
}

// What Wine did on the way, over a leg's runs, from the programs' records.
struct Counters {
  int hung_starts = 0, runs_with_hung_start = 0;
  int other_retries = 0;
  int black_windows = 0, runs_with_black_window = 0;
  int no_windows = 0;
};

void count_starts(const LegOutcome &o, Counters *t) {
  int hung = 0, black = 0;
  for (const ProgramSeen &p : o.programs) {
    for (const Retry &r : p.retries) ++(r.kind == RetryKind::start_again && r.why == "no_window" ? hung : t->other_retries);
    for (const Problem &problem : p.problems) {
      if (problem.kind != ProblemKind::no_page || !problem.page) continue;
      if (*problem.page == NoPage::no_settled_page) ++black;
      if (*problem.page == NoPage::no_window) ++t->no_windows;
    }
  }
  t->hung_starts += hung, t->runs_with_hung_start += hung > 0;
  t->black_windows += black, t->runs_with_black_window += black > 0;
}

struct RunFailure {
  std::string run;
  std::string status;  // the exit status as recorded, or "none"
  std::string line;
};

int usage(const std::string &why) {
  std::fprintf(stderr, "matrix_stress_tally: %s\nusage: matrix_stress_tally --legs LEGS.tsv [--out FILE] RUN...\n",
               why.c_str());
  return 2;
}

std::string cell(int n) { return n ? std::to_string(n) : "·"; }

}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv, {"--legs", "--out"}, {}, &given, &why)) return usage(why);
  const std::string legs_file = given.value("--legs"), out = given.value("--out");
  const std::vector<fs::path> runs(given.rest.begin(), given.rest.end());
  if (legs_file.empty()) return usage("give --legs");
  if (runs.empty()) return usage("give the runs' folders");
  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) {
    std::fprintf(stderr, "matrix_stress_tally: %s\n", error.c_str());
    return 2;
  }

  std::map<std::string, std::vector<LegOutcome>> each;  // a leg's runs, in order
  std::map<std::string, Counters> counters;
  std::map<std::string, int> exits;
  std::vector<RunFailure> failures;
  for (const fs::path &run : runs) {
    std::error_code ec;
    if (!fs::is_directory(run, ec)) {
      std::fprintf(stderr, "matrix_stress_tally: %s is not a folder\n", run.c_str());
      return 2;
    }
    std::string status = first_line(read_text(run / kStatusName).value_or(""));
    if (status.empty()) status = "none";
    ++exits[status];
    // The first leg that failed; failing that (a run judged by an older
    // table), the first that was not right.
    std::string failed, not_right;
    for (const Leg &leg : legs) {
      if (!fs::is_directory(run / leg.name, ec)) continue;
      const LegOutcome o = read_matrix_leg(run.string(), leg, 1).outcome;
      each[leg.name].push_back(o);
      count_starts(o, &counters[leg.name]);
      const std::string line = leg.name + ": " + first_line(leg_state_and_note(leg, o));
      if (o.code() != 0 && failed.empty()) failed = line;
      if (!state_right(o.state) && not_right.empty()) not_right = line;
    }
    if (status != "0") {
      if (failed.empty()) failed = not_right;
      if (failed.empty()) failed = last_line(read_text(run / kLogName).value_or(""));
      failures.push_back({run.filename().string(), status, failed});
    }
  }

  std::ostringstream s;
  s << "| leg | runs |";
  for (State state : columns()) s << " " << state_name(state) << " |";
  s << " starts hung (runs) | other retries | black windows (runs) | no window |\n|---|--:|";
  for (size_t i = 0; i < columns().size(); ++i) s << "--:|";
  s << "--:|--:|--:|--:|\n";
  for (const Leg &leg : legs) {
    const auto found = each.find(leg.name);
    if (found == each.end()) continue;
    const LegOutcome all = combine_runs(leg, found->second);
    const Counters &t = counters[leg.name];
    s << "| " << leg.name << " | " << all.runs << " |";
    for (State state : columns()) {
      const auto n = std::find_if(all.tally.begin(), all.tally.end(), [state](const auto &c) { return c.first == state; });
      s << " " << cell(n == all.tally.end() ? 0 : n->second) << " |";
    }
    s << " " << cell(t.hung_starts) << " (" << t.runs_with_hung_start << ") | " << cell(t.other_retries) << " | "
      << cell(t.black_windows) << " (" << t.runs_with_black_window << ") | " << cell(t.no_windows) << " |\n";
  }
  s << "\nThe matrix's exit status, over " << runs.size() << (runs.size() == 1 ? " run:" : " runs:");
  for (const auto &[status, n] : exits) s << " " << status << ": " << n << (n == 1 ? " run;" : " runs;");
  std::string text = s.str();
  text.back() = '\n';
  if (!failures.empty()) {
    text += "\nEvery run that did not end with 0, with the first line of its failure:\n\n";
    for (const RunFailure &f : failures) text += "- " + f.run + " (exit " + f.status + "): " + f.line + "\n";
  }
  std::fputs(text.c_str(), stdout);
  if (!out.empty()) {
    std::ofstream file(out, std::ios::binary);
    file << text;
    if (!file.flush()) {
      std::fprintf(stderr, "matrix_stress_tally: cannot write %s\n", out.c_str());
      return 2;
    }
  }
  return 0;
}
