// matrix_stress_tally: what many runs of the driver matrix came to, leg by
// leg, for bench/matrix_stress.sh (which only schedules the runs).
//
//   matrix_stress_tally --legs LEGS.tsv [--out FILE] RUN...
//
// Each RUN is the OUT folder of one tools/matrix.sh, with beside the
// matrix's own files the two that the scheduler writes: matrix.status (the
// matrix's exit status) and matrix.log (its output).  Every leg folder of a
// run is judged as the matrix judges it (verdict/matrix/leg_state.h), and
// counted per leg: its states (right, fixed by a patch or right with it, known fault,
// differs, XPASS, not available, not judged) and what Wine did on the way:
//   start hung     a start that had no window in time and was made again
//                  (a "run.sh: retry:" line that says "no window")
//   other retries  every other start or key made again
//   black window   a program whose window came but whose page never did
//                  (the verdict's "no settled page")
//   no window      a program whose window never came, retries and all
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
#include "legs.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char *const kStatusName = "matrix.status";
const char *const kLogName = "matrix.log";

// The columns of a leg's row, in order; a state the matrix may give and
// this list lacks is counted under its own name all the same.
const std::vector<std::string> kStates = {"right", "fixed", "known fault", "differs",
                                          "XPASS", "not available", "not judged"};

struct LegTally {
  int runs = 0;
  std::map<std::string, int> states;
  int hung_starts = 0, runs_with_hung_start = 0;
  int other_retries = 0;
  int black_windows = 0, runs_with_black_window = 0;
  int no_windows = 0;
};

std::string read_text(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string first_line(const std::string &text) { return text.substr(0, text.find('\n')); }

std::string last_line(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const size_t nl = text.rfind('\n');
  return nl == std::string::npos ? text : text.substr(nl + 1);
}

bool contains(const std::string &text, const char *what) { return text.find(what) != std::string::npos; }

// "fixed by x11-15-bit-visual.patch", and a run of an intermittent fault's
// fix that came out right ("right with the fix": one run proves no fix, the
// tally of many does), are counted as "fixed".
std::string column_of(const std::string &state) {
  return state.rfind("fixed by", 0) == 0 || state.rfind("right with the fix", 0) == 0 ? "fixed" : state;
}

// What Wine did on the way, from the leg's results: the retries' lines and
// the programs' problems (leg_state.h keeps neither text).
void count_starts(const LegFiles &files, LegTally *t) {
  if (!files.results) return;
  const json r = json::parse(*files.results, nullptr, false);
  if (r.is_discarded() || !r.is_object() || !r.contains("programs") || !r["programs"].is_array()) return;
  int hung = 0, black = 0;
  for (const json &p : r["programs"]) {
    if (p.contains("retries") && p["retries"].is_array())
      for (const json &line : p["retries"]) {
        const std::string s = line.is_string() ? line.get<std::string>() : "";
        if (s.rfind("run.sh: retry:", 0) == 0 && contains(s, "no window"))
          ++hung;
        else
          ++t->other_retries;
      }
    if (p.value("page_seen", true) || !p.contains("problems") || !p["problems"].is_array()) continue;
    for (const json &problem : p["problems"]) {
      const std::string s = problem.is_string() ? problem.get<std::string>() : "";
      if (s.rfind("no page:", 0) != 0) continue;
      if (contains(s, "no settled page"))
        ++black;
      else if (contains(s, "no window"))
        ++t->no_windows;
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

  std::map<std::string, LegTally> tally;
  std::map<std::string, int> exits;
  std::vector<RunFailure> failures;
  for (const fs::path &run : runs) {
    std::error_code ec;
    if (!fs::is_directory(run, ec)) {
      std::fprintf(stderr, "matrix_stress_tally: %s is not a folder\n", run.c_str());
      return 2;
    }
    std::string status = first_line(read_text(run / kStatusName));
    if (status.empty()) status = "none";
    ++exits[status];
    // The first leg that failed; failing that (a run judged by an older
    // table), the first that was not right.
    std::string failed, not_right;
    for (const Leg &leg : legs) {
      const fs::path dir = run / leg.name;
      if (!fs::is_directory(dir, ec)) continue;
      const LegFiles files = read_leg_files(dir.string());
      const LegOutcome o = judge_leg(leg, files);
      LegTally &t = tally[leg.name];
      ++t.runs;
      ++t.states[column_of(o.state)];
      count_starts(files, &t);
      const std::string line = leg.name + ": " + o.state + (o.note.empty() ? "" : ": " + first_line(o.note));
      if (o.code != 0 && failed.empty()) failed = line;
      if (column_of(o.state) != "right" && column_of(o.state) != "fixed" && not_right.empty()) not_right = line;
    }
    if (status != "0") {
      if (failed.empty()) failed = not_right;
      if (failed.empty()) failed = last_line(read_text(run / kLogName));
      failures.push_back({run.filename().string(), status, failed});
    }
  }

  std::ostringstream s;
  s << "| leg | runs |";
  for (const std::string &state : kStates) s << " " << state << " |";
  s << " starts hung (runs) | other retries | black windows (runs) | no window |\n|---|--:|";
  for (size_t i = 0; i < kStates.size(); ++i) s << "--:|";
  s << "--:|--:|--:|--:|\n";
  for (const Leg &leg : legs) {
    const auto found = tally.find(leg.name);
    if (found == tally.end()) continue;
    const LegTally &t = found->second;
    s << "| " << leg.name << " | " << t.runs << " |";
    for (const std::string &state : kStates) {
      const auto n = t.states.find(state);
      s << " " << cell(n == t.states.end() ? 0 : n->second) << " |";
    }
    s << " " << cell(t.hung_starts) << " (" << t.runs_with_hung_start << ") | " << cell(t.other_retries) << " | "
      << cell(t.black_windows) << " (" << t.runs_with_black_window << ") | " << cell(t.no_windows) << " |\n";
    for (const auto &[state, n] : t.states)
      if (std::find(kStates.begin(), kStates.end(), state) == kStates.end())
        s << "|   " << leg.name << ", also " << state << " | " << n << " |\n";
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
