// matrix_report: the driver matrix's legs and report, for tools/matrix.sh,
// which only schedules the legs.
//
//   matrix_report --legs LEGS.tsv --list [LEG...]
//       checks the table and prints the legs to run (all, or those named),
//       one a line: leg, system, driver, depth, renderer, strict (the
//       strict DirectDraw's mode, or -), separated by tabs
//   matrix_report --legs LEGS.tsv --twins [LEG...]
//       prints each leg (all, or those named) as its strict twin (legs.h,
//       strict_twin) where it has one, else as itself, each once
//   matrix_report --legs LEGS.tsv --describe [LEG...]
//       prints the legs (all, or those named) as a JSON array, every field
//       of each by name (legs.h, leg_json): the table for jq and CMake
//   matrix_report --legs LEGS.tsv --out OUT [--runs N --run K] --state LEG
//       prints the state of the leg's run (OUT/LEG, or OUT/LEG/run-K of N
//       runs) ("state" or "state: note") and ends with what it adds to the
//       matrix's exit status
//   matrix_report --legs LEGS.tsv --out OUT [--library TEXT] [--as-released]
//                 [--runs N] [--started SECONDS] [--junit FILE] LEG...
//       writes OUT/matrix.txt, OUT/matrix.tsv, OUT/matrix.json and
//       OUT/index.html for the legs named, each run N times (default 1),
//       links each leg's report (OUT/LEG/report.html, each run's of several)
//       back to it, prints matrix.txt and ends with the matrix's exit status;
//       --as-released says in the page's title that the library is as
//       released; --started, the matrix's start in seconds since 1970 (UTC),
//       dates the run and times it; --junit writes the legs as JUnit XML
//
// Exit status: 0 every leg right, a known fault or not available; 1 a cell
// differs or XPASS; 2 a leg not judged, a bad table or command line, or a
// file that cannot be written.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "leg_state.h"
#include "leg_words.h"
#include "legs.h"
#include "matrix_page.h"
#include "output_files.h"
#include "run_read.h"
#include "text.h"

namespace {

// A whole number from 1 to `most`, or 0.
int count(const std::string &text, int most) {
  char *end = nullptr;
  const long n = std::strtol(text.c_str(), &end, 10);
  return end != text.c_str() && !*end && n >= 1 && n <= most ? static_cast<int>(n) : 0;
}

int usage(const std::string &why) {
  std::fprintf(stderr,
               "matrix_report: %s\n"
               "usage: matrix_report --legs LEGS.tsv --list [LEG...]\n"
               "       matrix_report --legs LEGS.tsv --describe [LEG...]\n"
               "       matrix_report --legs LEGS.tsv --twins [LEG...]\n"
               "       matrix_report --legs LEGS.tsv --out OUT [--runs N --run K] --state LEG\n"
               "       matrix_report --legs LEGS.tsv --out OUT [--library TEXT] [--as-released]\n"
               "                     [--runs N] [--started SECONDS] [--junit FILE] LEG...\n",
               why.c_str());
  return 2;
}


}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv,
                       {"--legs", "--out", "--state", "--library", "--runs", "--run", "--started", "--junit"},
                       {"--list", "--describe", "--as-released", "--twins"}, &given, &why))
    return usage(why);
  const std::string legs_file = given.value("--legs"), out = given.value("--out"),
                    state_leg = given.value("--state"), library = given.value("--library"),
                    runs_text = given.value("--runs", "1"), run_text = given.value("--run", "1"),
                    started = given.value("--started"), junit = given.value("--junit");
  const bool describe = given.flags.count("--describe") > 0;
  const bool list = given.flags.count("--list") > 0, as_released = given.flags.count("--as-released") > 0;
  const std::vector<std::string> &named = given.rest;
  if (legs_file.empty()) return usage("give --legs");
  const int runs = count(runs_text, 1000), run = count(run_text, runs);
  if (!runs) return usage("--runs: a number of runs from 1 to 1000, not " + runs_text);
  if (!run) return usage("--run: a run from 1 to " + std::to_string(runs) + ", not " + run_text);
  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) {
    std::fprintf(stderr, "matrix_report: %s\n", error.c_str());
    return 2;
  }
  std::vector<Leg> chosen;
  for (const std::string &name : state_leg.empty() ? named : std::vector<std::string>{state_leg}) {
    const Leg *l = find_leg(legs, name);
    if (!l) {
      std::fprintf(stderr, "matrix_report: no leg %s in %s\n", name.c_str(), legs_file.c_str());
      return 2;
    }
    chosen.push_back(*l);
  }
  if (describe) {
    nlohmann::json all = nlohmann::json::array();
    for (const Leg &l : named.empty() ? legs : chosen) all.push_back(leg_json(l));
    std::printf("%s\n", all.dump(2).c_str());
    return 0;
  }
  if (given.flags.count("--twins")) {
    // Each leg named as its strict twin, where it has one; each once.
    std::vector<std::string> printed;
    for (const Leg &l : named.empty() ? legs : chosen) {
      const Leg *twin = strict_twin(legs, l);
      const std::string name = twin ? twin->name : l.name;
      if (std::find(printed.begin(), printed.end(), name) != printed.end()) continue;
      printed.push_back(name);
      std::printf("%s\n", name.c_str());
    }
    return 0;
  }
  if (list) {
    for (const Leg &l : named.empty() ? legs : chosen)
      std::printf("%s\t%s\t%s\t%d\t%s\t%s\n", l.name.c_str(), l.system.c_str(), l.driver.c_str(), l.depth,
                  l.renderer.c_str(), l.strict.empty() ? "-" : l.strict.c_str());
    return 0;
  }
  if (out.empty()) return usage("give --out");
  if (!state_leg.empty()) {
    if (!named.empty()) return usage("--state takes one leg");
    const LegOutcome o = judge_leg(chosen[0], read_leg_record(leg_run_dirs(out, chosen[0].name, runs)[run - 1]));
    std::printf("%s\n", leg_state_and_note(chosen[0], o).c_str());
    return o.code();
  }
  if (chosen.empty()) return usage("name the legs run");
  Matrix m;
  m.legs = chosen;
  m.library = library;
  m.as_released = as_released;
  m.runs = runs;
  m.run = run_info_now();
  if (!started.empty() && !started_at(started, &m.run))
    return usage("--started: seconds since 1970, not " + started);
  for (const Leg &l : chosen) {
    const RunLeg read = read_matrix_leg(out, l, runs);
    m.outcomes.push_back(read.outcome);
    m.run_outcomes.push_back(read.each);
  }
  const std::string text = matrix_text(m);
  const std::string index = out + "/index.html";
  // All or none: a page of the matrix without the rest is not its report.
  OutputFiles files;
  std::vector<std::string> written = {out + "/matrix.txt", out + "/matrix.tsv", out + "/matrix.json", index};
  if (!junit.empty()) written.push_back(junit);
  files.write(written[0], text) && files.write(written[1], matrix_tsv(m)) &&
      files.write(written[2], matrix_json(m)) && files.write(index, matrix_html(m)) &&
      (junit.empty() || files.write(junit, matrix_junit(m)));
  if (!files.failures().empty()) {
    for (const std::string &path : written) std::remove(path.c_str());
    for (const std::string &f : files.failures()) std::fprintf(stderr, "matrix_report: not written: %s\n", f.c_str());
    std::fputs(text.c_str(), stdout);
    std::printf("matrix: the report could not be written into %s: %s (exit status 2)\n", out.c_str(),
                files.failures()[0].c_str());
    return 2;
  }
  // Each leg's report, of every run, links back to the matrix.
  for (const Leg &l : chosen)
    for (const std::string &dir : leg_run_dirs(out, l.name, runs)) {
      const std::string report = dir + "/report.html";
      if (const std::optional<std::string> html = read_text(report))
        files.write(report, with_link_to_matrix(*html, l.name, runs > 1 ? "../../index.html" : "../index.html"));
    }
  for (const std::string &f : files.failures()) std::fprintf(stderr, "matrix_report: not written: %s\n", f.c_str());
  std::fputs(text.c_str(), stdout);
  std::printf("matrix: %s (exit status %d)\n", index.c_str(), m.status());
  if (!files.failures().empty()) return 2;
  return m.status();
}
