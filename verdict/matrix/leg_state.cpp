/*
 * Turns a leg's record into an outcome, and the outcomes of several runs into one. judge_leg goes
 * through judge_one, which settles what needs no results (a failed build, patches that cannot be
 * read, missing results) and hands the rest to judge_results, which can also be called on its own.
 * There the JSON is read first, then the evidence is checked, and the exit status decides last, so
 * a state other than not judged rests on evidence that passed. The outcome is handed on by value,
 * so an early return keeps what earlier steps filled in. combine_runs works on finished outcomes
 * and ranks them by the order of State's values.
 */
#include "leg_state.h"

#include <algorithm>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "page_layout.h"

using nlohmann::json;

namespace {

// Indexed by the value of NotJudged, so the order must be that of the enum. A reason added there
// needs its name at the same place here, or not_judged_name gives a wrong name or reads past the
// end.
const char *const kNotJudgedNames[] = {"",           "build_failed", "no_results",     "unreadable_results",
                                       "status_unrecorded", "status_mismatch", "bad_patches", "wrong_driver",
                                       "driver_unproven", "gfx_mode_failed", "verdict",   "no_run",
                                       "not_in_table", "no_report", "strict_unseen"};

// The driver evidence's line for one program: what follows "NAME: driver ".
std::string drew(const std::string &driver_txt, const std::string &program) {
  std::istringstream in(driver_txt);
  // The prefix must stand at the start of a line, so a program "test" does not match "sysbuf_test:
  // driver XWIN". The first matching line counts.
  const std::string prefix = program + ": driver ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

// The driver's ID at the start of the evidence, "XWIN" of "XWIN X11 window".
std::string driver_id(const std::string &drew) {
  // Evidence that is empty or starts with a small letter gives "", which judge_results treats as a
  // driver not recorded.
  size_t n = 0;
  while (n < drew.size() && ((drew[n] >= 'A' && drew[n] <= 'Z') || (drew[n] >= '0' && drew[n] <= '9'))) ++n;
  return drew.substr(0, n);
}

}  // namespace

LegOutcome not_judged(LegOutcome o, NotJudged why, const std::string &detail) {
  o.state = State::not_judged;
  o.why = why;
  o.detail = detail;
  return o;
}

namespace {

// A key read with at() must be present and of the right type, or json throws and judge_results
// makes the whole leg unreadable_results. Keys asked for with contains() or value() may be absent.
ProgramSeen seen(const json &p, const std::string &driver_txt) {
  ProgramSeen s;
  s.name = p.at("name").get<std::string>();
  // An absent or unknown word counts as not judged, which keeps all_judged in judge_results false.
  s.state = state_named(p.value("state", "")).value_or(State::not_judged);
  s.page_seen = p.at("page_seen").get<bool>();
  if (s.page_seen) s.ms_to_page = p.at("ms_to_page").get<double>();
  if (p.contains("seconds") && !p.at("seconds").is_null()) s.seconds = p.at("seconds").get<double>();
  for (const json &r : p.at("retries")) {
    Retry retry;
    // An entry for which retry_from_json returns false is left out and the rest of the program
    // still counts. Problems are read the same way.
    if (retry_from_json(r, &retry)) s.retries.push_back(retry);
  }
  for (const json &r : p.at("problems")) {
    Problem problem;
    if (problem_from_json(r, &problem)) s.problems.push_back(problem);
  }
  // value() gives null for an absent key, so an absent key, a null and any other non-string all
  // leave the message empty.
  if (p.value("gfx_mode_failed", json()).is_string()) s.gfx_mode_failed = p["gfx_mode_failed"].get<std::string>();
  if (p.value("wine_message", json()).is_string()) s.wine_message = p["wine_message"].get<std::string>();
  if (s.page_seen) s.visual = p.at("visual").get<std::string>();
  s.drew = drew(driver_txt, s.name);
  const json strict = p.value("strict", json());
  // is_object() must come first, because value() throws on a null, which is what an absent
  // "strict" gives.
  s.strict_seen = strict.is_object() && strict.value("loaded", false) && strict.value("counted", false);
  for (const json &r : p.at("regions")) {
    ProgramSeen::Region region;
    region.name = r.at("region").get<std::string>();
    const std::string state = r.at("state").get<std::string>();
    // Any state but "ok" and "differs" leaves wrong at -1, so tests for wrong > 0 do not count the
    // region as differing.
    if (state == "ok") region.wrong = 0;
    if (state == "differs") {
      region.wrong = r.at("wrong").get<int>();
      region.expected_rgb = r.at("expected").at("rgb").get<std::string>();
      region.actual_rgb = r.at("actual").at("rgb").get<std::string>();
      region.first_x = r.at("first").at("x").get<int>();
      region.first_y = r.at("first").at("y").get<int>();
    }
    s.regions.push_back(region);
  }
  return s;
}

// The first reason found is the one reported, so the checks run from cause to effect: a failed
// build comes before the results it would leave missing. The drivers are gathered before them all
// and so are kept in an outcome that is not judged.
LegOutcome judge_one(const Leg &leg, const LegRecord &record) {
  LegOutcome o;
  o.dir = record.dir;
  o.status = record.status;
  {
    std::istringstream in(record.driver);
    // The ID may match nothing: "sysbuf_test: driver none" is listed as "sysbuf_test=".
    static const std::regex line(R"(^([a-z_]+): driver ([A-Z0-9]*))");
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, line)) o.drivers.push_back(std::string(m[1]) + "=" + std::string(m[2]));
    }
  }
  if (!record.build_failure.empty()) return not_judged(o, NotJudged::build_failed, record.build_failure);
  if (!record.patches_error.empty()) return not_judged(o, NotJudged::bad_patches, record.patches_error);
  o.patches = record.patches;
  // A patch of the right name but of another kind does not count. Without recorded patches the
  // loop runs over an empty list.
  for (const LibraryPatch &p : o.patches.value_or(std::vector<LibraryPatch>{}))
    o.with_fix = o.with_fix || (!leg.fixed_by.empty() && p.kind == "fix" && p.name == leg.fixed_by);
  if (record.results_missing || record.results_empty)
    return not_judged(o, NotJudged::no_results, record.results_missing ? "missing" : "empty");
  if (record.results.is_null()) return not_judged(o, NotJudged::unreadable_results, record.results_error);
  return judge_results(leg, record.results, record.driver, std::move(o));
}

}  // namespace

LegOutcome judge_results(const Leg &leg, const json &results, const std::string &driver_txt, LegOutcome o) {
  o.results = results;
  try {
    for (const json &p : o.results.at("programs")) o.programs.push_back(seen(p, driver_txt));
    o.results_status = o.results.at("exit_status").get<int>();
    o.headline = o.results.at("headline").get<std::string>();
    if (o.results.contains("run")) o.run = run_info_from_json(o.results.at("run"));
  } catch (const json::exception &e) {
    // The throw may come after some programs were added, and a partial list would look like a
    // whole one.
    o.programs.clear();
    return not_judged(o, NotJudged::unreadable_results,
                      std::string(kResultsFile) + " lacks what a verdict holds (" + e.what() + ")");
  }
  // A verdict read on its own has no status recorded beside its results.
  if (!o.dir.empty() && o.status < 0) return not_judged(o, NotJudged::status_unrecorded);
  if (!o.dir.empty() && o.status != o.results_status) return not_judged(o, NotJudged::status_mismatch);

  // A page drawn by another driver than the one asked for judges nothing,
  // nor one whose driver was not recorded: the driver must be proven.
  std::string wrong, unproven;
  // Both lists are gathered over all programs before either is returned, so the detail names each
  // program concerned. One without a page is passed over, since no driver's drawing was seen.
  for (const ProgramSeen &p : o.programs) {
    const std::string id = driver_id(p.drew);
    if (p.page_seen && !id.empty() && id != leg.driver)
      wrong += (wrong.empty() ? "" : ", ") + p.name + " drew with " + id;
    if (p.page_seen && id.empty()) unproven += (unproven.empty() ? "" : ", ") + p.name;
  }
  if (leg.driver.empty()) wrong.clear(), unproven.clear();  // no driver asked for
  if (!wrong.empty()) return not_judged(o, NotJudged::wrong_driver, wrong);
  if (!unproven.empty()) return not_judged(o, NotJudged::driver_unproven, unproven);
  // A strict leg is judged only from programs the strict DirectDraw saw
  // through: a right page from a DirectDraw that was never there says nothing.
  if (!leg.strict.empty()) {
    std::string unseen;
    for (const ProgramSeen &p : o.programs)
      if (p.page_seen && !p.strict_seen) unseen += (unseen.empty() ? "" : ", ") + p.name;
    if (!unseen.empty()) return not_judged(o, NotJudged::strict_unseen, unseen);
  }

  // The first message in program order stands for the leg; a later program's is not used.
  for (const ProgramSeen &p : o.programs) {
    if (o.gfx_mode_failed.empty()) o.gfx_mode_failed = p.gfx_mode_failed;
    if (o.wine_message.empty()) o.wine_message = p.wine_message;
    // A program whose cells differ has the state differs even when it also did not end, so that is
    // looked up among its problems.
    if (p.state == State::did_not_end ||
        (p.state == State::differs && std::any_of(p.problems.begin(), p.problems.end(), [](const Problem &q) {
           return q.kind == ProblemKind::did_not_end;
         })))
      o.did_not_end.push_back(p.name);
  }
  // The size is tested because all_of is true of an empty list, and because one page judged says
  // nothing of the other.
  const bool all_judged = o.programs.size() == 2 && std::all_of(o.programs.begin(), o.programs.end(), [](const ProgramSeen &p) {
                            return p.state == State::right || p.state == State::differs || p.state == State::did_not_end ||
                                   p.state == State::breach;
                          });
  const bool cells_differ = std::any_of(o.programs.begin(), o.programs.end(),
                                        [](const ProgramSeen &p) { return p.state == State::differs; });
  const bool breached = std::any_of(o.programs.begin(), o.programs.end(),
                                    [](const ProgramSeen &p) { return p.state == State::breach; });
  const int status = o.results_status;
  if (status == 0) {
    // The fix is asked about first, so a known fault that is right with its fix is fixed and not
    // an XPASS.
    o.state = o.with_fix && leg.intermittent ? State::right_with_fix
              : o.with_fix                   ? State::fixed
              : leg.known_fault || leg.unjudgeable ? State::xpass
                                                   : State::right;
  } else if (status == 1 || (status == 2 && all_judged && cells_differ && !o.did_not_end.empty())) {
    // Cells that differ decide, whatever kept a program from ending after
    // its key once they were judged.
    o.state = !o.with_fix && (leg.known_fault || leg.intermittent) ? State::known_fault
              : cells_differ || !breached                             ? State::differs
                                                                      : State::breach;
  } else if (all_judged && !o.did_not_end.empty() &&
             std::all_of(o.programs.begin(), o.programs.end(), [](const ProgramSeen &p) {
               return p.state == State::right || p.state == State::did_not_end;
             })) {
    o.state = State::did_not_end;
  } else if (!o.gfx_mode_failed.empty() && leg.optional) {
    o.state = State::not_available;
  } else {
    // The reason set here stays when the state is changed to unjudgeable below, and the note is
    // made from it.
    o = not_judged(o, o.gfx_mode_failed.empty() ? NotJudged::verdict : NotJudged::gfx_mode_failed);
    // Not judged for what Wine says, on a leg the table expects Wine to
    // fail: as expected.  Without a word from Wine it failed otherwise.
    if (leg.unjudgeable && !o.wine_message.empty()) o.state = State::unjudgeable;
  }
  return o;
}

const char *not_judged_name(NotJudged n) { return kNotJudgedNames[static_cast<int>(n)]; }

LegOutcome judge_leg(const Leg &leg, const LegRecord &record) {
  LegOutcome o = judge_one(leg, record);
  // Set after judge_one has returned, so that outcomes it left early have a time and a tally too.
  o.seconds = record.seconds();
  o.tally = {{o.state, 1}};
  return o;
}

std::vector<std::string> leg_run_dirs(const std::string &out, const std::string &leg, int runs) {
  // Zero and negative counts also give the plain folder. Three runs of leg "a" in "out" give
  // out/a/run-1 to out/a/run-3.
  if (runs <= 1) return {out + "/" + leg};
  std::vector<std::string> dirs;
  for (int k = 1; k <= runs; ++k) dirs.push_back(out + "/" + leg + "/run-" + std::to_string(k));
  return dirs;
}

LegOutcome combine_runs(const Leg &leg, const std::vector<LegOutcome> &runs) {
  if (runs.empty()) {
    LegOutcome none;
    // The state is not_judged by default, but both counts default to 1, which stands for a single
    // run, and must be cleared.
    none.why = NotJudged::no_run;
    none.runs = 0, none.runs_alike = 0;
    return none;
  }
  std::vector<std::pair<State, int>> tally;
  double seconds = 0;
  const LegOutcome *worst = &runs[0];
  for (const LegOutcome &r : runs) {
    auto counted = std::find_if(tally.begin(), tally.end(), [&r](const auto &t) { return t.first == r.state; });
    if (counted == tally.end()) tally.emplace_back(r.state, 1);
    else ++counted->second;
    // One time not recorded makes the sum not recorded: 3, -1 and 4 give 3, then -1, and the test
    // of seconds itself keeps it at -1.
    seconds = seconds < 0 || r.seconds < 0 ? -1 : seconds + r.seconds;
    // A lower State value is the worse one, so reordering that enum changes the result here. The
    // strict comparison keeps the first run among equals.
    if (r.state < worst->state) worst = &r;
  }
  const int n = static_cast<int>(runs.size());
  LegOutcome o = *worst;
  o.runs = n;
  o.runs_alike = static_cast<int>(std::count_if(runs.begin(), runs.end(),
                                                [worst](const LegOutcome &r) { return r.state == worst->state; }));
  // One run in another state rules out proof of the fix. For a fault seen in 20 of 200 runs
  // runs_to_show_fix gives 29, so 28 right runs stay right_with_fix and 29 become fixed.
  if (tally.size() == 1 && o.state == State::right_with_fix) {
    o.runs_needed = runs_to_show_fix(leg.released_failed, leg.released_runs);
    if (o.runs_needed > 0 && n >= o.runs_needed) o.state = State::fixed;
  }
  // The tally still says right_with_fix when the state has just become fixed, as it counts what
  // each run showed alone.
  o.tally = tally;
  o.seconds = seconds;
  return o;
}

std::vector<std::string> differing_regions(const LegOutcome &o) {
  std::vector<std::string> list;
  for (const ProgramSeen &p : o.programs)
    for (const ProgramSeen::Region &r : p.regions)
      if (r.wrong > 0) list.push_back(p.name + " " + r.name);
  return list;
}
