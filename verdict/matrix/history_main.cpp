// history_report: the report of a release history, for tools/history.sh,
// which only runs the driver matrix once per revision.
//
//   history_report --legs LEGS.tsv --out OUT [--title TEXT] [--leg LEG]...
//                  [--library-source DIR] [--bisect-step WORD]...
//                  [--as-released] [--started SECONDS] FOLDER...
//       judges every leg (all the table's, or those named) of each
//       revision's matrix in OUT/FOLDER, puts the revisions in release
//       order (in_release_order), finds each leg's changes, and writes
//       OUT/history.tsv, OUT/history.json and OUT/index.html; prints
//       history.tsv, then each change with the command that bisects it
//       (in DIR, by the step given word by word: its path and the
//       history's library options) and what its bisect found; the page
//       says the run (--started: the history's start in seconds since
//       1970, which dates and times it), the library's source and the
//       patches of each system's library, and in its title whether the
//       library had its fixes (--as-released: the Windows library without
//       those of its series)
//   history_report --legs LEGS.tsv --step OUT [--find-fix] LEG...
//       a step of git bisect run (tools/bisect_step.sh): the legs' states
//       in the matrix run into OUT, each taken as a bisect takes it
//       (bisect_side), and the commit's: bad when a leg is, else skip when
//       a leg is, else good; printed as JSON, "exit" (0 good, 1 bad, 125
//       skip; with --find-fix 0 bad, 1 good), "verdict" (good, bad, skip;
//       broken, fixed) and "legs", each with its "leg", "state",
//       "state_text", "note", "side", "did_not_end", "headline",
//       "differing" and its "library" (its verdict's, else the run's)
//
// Exit status: 0 the report is written (whatever the legs' states: a
// history shows faults on purpose), or the step judged; 2 a bad table or
// command line, a file that cannot be written, or a step's run that cannot
// be read (why on stderr).

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "arguments.h"
#include "history_page.h"
#include "leg_words.h"
#include "legs.h"
#include "output_files.h"
#include "run_read.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "history_report: %s\n"
               "usage: history_report --legs LEGS.tsv --out OUT [--title TEXT] [--leg LEG]...\n"
               "                      [--library-source DIR] [--bisect-step WORD]... FOLDER...\n"
               "       history_report --legs LEGS.tsv --step OUT [--find-fix] LEG...\n",
               why.c_str());
  return 2;
}

// The step of a bisect, from the matrix's run in `out`.
int step(const std::vector<Leg> &table, const std::string &out, const std::vector<Leg> &legs, bool find_fix) {
  RunRead run;
  std::string error;
  if (!read_run(out, table, &run, &error)) {
    std::fprintf(stderr, "history_report: %s\n", error.c_str());
    return 2;
  }
  nlohmann::json said = nlohmann::json::array();
  bool bad = false, skip = false;
  for (const Leg &l : legs) {
    const auto in_run = std::find_if(run.legs.begin(), run.legs.end(),
                                     [&l](const RunLeg &rl) { return rl.leg.name == l.name; });
    LegOutcome o;
    if (in_run != run.legs.end()) o = in_run->outcome;
    else o = not_judged(o, NotJudged::no_run, "the matrix's report in " + out + " has no leg " + l.name);
    // The leg's own library, as its verdict says it; else the run's.
    std::string library = run.library;
    if (o.results.is_object() && o.results.contains("library") && o.results["library"].is_object())
      library = o.results["library"].value("description", library);
    const Side side = bisect_side(o.state);
    bad = bad || side == Side::bad, skip = skip || side == Side::skip;
    said.push_back({{"leg", l.name}, {"state", state_name(o.state)}, {"state_text", leg_state_text(l, o)},
                    {"note", leg_note(l, o)}, {"side", side_name(side)}, {"did_not_end", o.did_not_end},
                    {"headline", o.headline}, {"differing", differing_regions(o)}, {"library", library}});
  }
  const Side commit = bad ? Side::bad : skip ? Side::skip : Side::good;
  const int exit = commit == Side::skip ? 125 : (commit == Side::bad) != find_fix ? 1 : 0;
  const char *verdict = commit == Side::skip ? "skip"
                        : find_fix           ? (commit == Side::bad ? "broken" : "fixed")
                                             : side_name(commit);
  std::printf("%s\n", nlohmann::json{{"exit", exit}, {"verdict", verdict}, {"legs", said}}.dump(2).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv,
                       {"--legs", "--out", "--title", "--leg", "--library-source", "--bisect-step", "--step",
                        "--started"},
                       {"--find-fix", "--as-released"}, &given, &why))
    return usage(why);
  const std::string legs_file = given.value("--legs"), out = given.value("--out"),
                    title = given.value("--title", "Release history"), step_out = given.value("--step");
  const bool step_mode = !step_out.empty();
  const std::vector<std::string> &named = step_mode ? given.rest : given.values["--leg"], &folders = given.rest;
  if (legs_file.empty()) return usage("give --legs");
  if (step_mode && (!out.empty() || given.values.count("--leg")))
    return usage("--step takes its legs as arguments, and no --out");
  if (step_mode && named.empty()) return usage("name the step's legs");
  if (!step_mode && given.flags.count("--find-fix")) return usage("--find-fix is for --step");
  if (!step_mode && out.empty()) return usage("give --out");
  if (!step_mode && folders.empty()) return usage("name the revisions' folders");
  std::vector<Leg> legs, chosen;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) {
    std::fprintf(stderr, "history_report: %s\n", error.c_str());
    return 2;
  }
  for (const std::string &name : named) {
    const Leg *l = find_leg(legs, name);
    if (!l) {
      std::fprintf(stderr, "history_report: no leg %s in %s\n", name.c_str(), legs_file.c_str());
      return 2;
    }
    chosen.push_back(*l);
  }
  if (step_mode) return step(legs, step_out, chosen, given.flags.count("--find-fix") > 0);
  History h = read_history(out, named.empty() ? legs : chosen, folders);
  h.run = run_info_now();
  const std::string started = given.value("--started");
  if (!started.empty() && !started_at(started, &h.run)) return usage("--started: seconds since 1970, not " + started);
  h.as_released = given.flags.count("--as-released") > 0;
  in_release_order(&h);
  if (given.values.count("--library-source")) h.bisect.source = given.value("--library-source");
  if (given.values.count("--bisect-step")) h.bisect.step = given.values["--bisect-step"];
  find_changes(out, &h);
  const std::string tsv = history_tsv(h);
  OutputFiles files;
  const std::string written[] = {out + "/history.tsv", out + "/history.json", out + "/index.html"};
  files.write(written[0], tsv) && files.write(written[1], history_json(h)) &&
      files.write(written[2], history_html(h, title));
  if (!files.failures().empty()) {
    for (const std::string &path : written) std::remove(path.c_str());
    for (const std::string &f : files.failures()) std::fprintf(stderr, "history_report: not written: %s\n", f.c_str());
    return 2;
  }
  std::fputs(tsv.c_str(), stdout);
  std::fputs(changes_text(h).c_str(), stdout);
  std::printf("history: %s\n", written[2].c_str());
  return 0;
}
