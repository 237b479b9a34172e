/*
 * Decides what a leg of the matrix came to from the files in its folder. read_leg_files loads
 * them, and judge_leg passes them to judge_one, which has read_results turn the JSON into
 * ProgramSeen entries, checks these against the recorded status and drivers, and picks a state
 * from the verdict's exit status and what the table declares of the leg. For a leg with several
 * runs, combine_runs merges outcomes that were each judged alone. Results or patches that cannot
 * be read end as "not judged", with the reason in the note.
 */
#include "leg_state.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "page_layout.h"
#include "results_format.h"

using nlohmann::json;

// The header declares these names extern; without that, constants at namespace scope would be
// private to this source file.
const char *const kResultsFile = "results.json";
const char *const kStatusFile = "status";
const char *const kDriverFile = "driver.txt";
const char *const kPatchesFile = "patches.tsv";
const char *const kTimesFile = "times";
const char *const kBuildFile = "build.txt";

// Opened as binary, so carriage returns written by a program stay in the text and are removed
// where they matter.
std::optional<std::string> read_leg_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file does not set bad(), so it comes back as "" and not as nullopt; judge_one words
  // its note differently for the two.
  if (in.bad()) return std::nullopt;
  return s.str();
}

namespace {

// The lines of driver.txt for one program: what follows "NAME: driver ".
std::string drew(const std::string &driver_txt, const std::string &program) {
  std::istringstream in(driver_txt);
  const std::string prefix = program + ": driver ";
  // rfind from position 0 matches only at the start of the line, and the first matching line wins.
  // A program without a line gives "", which judge_one takes as a driver not recorded.
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

// The leading capitals and digits: "XWIN X11 window" gives "XWIN". Text that starts with anything
// else gives "", the same as no record.
std::string driver_id(const std::string &drew) {
  size_t n = 0;
  while (n < drew.size() && ((drew[n] >= 'A' && drew[n] <= 'Z') || (drew[n] >= '0' && drew[n] <= '9'))) ++n;
  return drew.substr(0, n);
}

// The message of a set_gfx_mode() that failed, as a program wrote it, or "".
std::string gfx_mode_failure(const json &program) {
  static const std::regex failed(R"(set_gfx_mode\([^)]*\) failed: ([^;\n]*))");
  // stderr is searched before the verdict's problems, and the first text that matches supplies the
  // message.
  std::vector<std::string> texts = {program.value("stderr", "")};
  for (const json &p : program.at("problems")) texts.push_back(p.get<std::string>());
  for (const std::string &text : texts) {
    std::smatch m;
    if (!std::regex_search(text, m, failed)) continue;
    std::string message = m[1];
    // The pattern stops at a semicolon or a newline but not at a carriage return, so one may have
    // been captured.
    message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
    // A message quoted inside parentheses brings their closing one along: "(set_gfx_mode(...)
    // failed: no mode)" captures "no mode)" and becomes "no mode".
    if (!message.empty() && message.back() == ')') message.pop_back();
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
  }
  return "";
}

// Wine's own message that came last before the program's diagnostic (its
// last line), without the thread's number: what Wine said went wrong, e.g.
// "err:system:NtUserChangeDisplaySettings Changing ... returned -2.", or "".
// An error outweighs a warning (Wine's threads write in any order).  Wine
// writes its messages only on the channels the run turned on.
std::string wine_reason(const json &program) {
  // Group 1 is the message without the thread's number, group 2 its class: "0024:err:system:Name
  // text" gives "err:system:Name text" and "err".
  static const std::regex message(R"(^[0-9a-f]{4,}:((err|warn|fixme):[a-z0-9_]+:.*)$)");
  // The shape NAME:LINE: TEXT, with neither colon nor space in NAME, as in "test.c:42: no mode".
  static const std::regex diagnostic(R"(^[^: ]+:[0-9]+: .*)");
  std::istringstream in(program.value("stderr", ""));
  std::string error, other;
  for (std::string line; std::getline(in, line);) {
    // The dot in these patterns does not match a carriage return, so a line that kept one would
    // fail regex_match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::smatch m;
    if (std::regex_match(line, m, message))
      (m[2] == "err" ? error : other) = m[1];
    else if (std::regex_match(line, diagnostic))
      break;
  }
  return error.empty() ? other : error;
}

// patches.tsv's lines, KIND<tab>NAME; false, with *error set, on a line that
// is not one.
bool read_patches(const std::string &text, std::vector<LibraryPatch> *patches, std::string *error) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    const size_t tab = line.find('\t');
    LibraryPatch p;
    // A line without a tab leaves both fields empty and is refused below, as is a blank line. An
    // empty file is accepted and gives an empty list, which is not the same as no patches.tsv at
    // all.
    if (tab != std::string::npos) p.kind = line.substr(0, tab), p.name = line.substr(tab + 1);
    if ((p.kind != "harness" && p.kind != "fix" && p.kind != "fault") || p.name.empty() ||
        p.name.find('\t') != std::string::npos) {
      *error = std::string(kPatchesFile) + ": line " + std::to_string(n) +
               " is not KIND<tab>FILE NAME (KIND harness, fix or fault): \"" + line + "\"";
      return false;
    }
    patches->push_back(p);
  }
  return true;
}

// Takes the outcome gathered so far and changes just these three fields, so drivers, patches and
// programs already found still reach the report.
LegOutcome not_judged(LegOutcome o, const std::string &note) {
  o.state = "not judged";
  o.code = 2;
  o.note = note;
  return o;
}

// at() throws on a missing key and read_results turns that into its error, so the keys read this
// way are required. "seconds" may be absent or null; "ms_to_page" and "visual" are needed only
// when the page was seen.
ProgramSeen seen(const json &p, const std::string &driver_txt) {
  ProgramSeen s;
  s.name = p.at("name").get<std::string>();
  s.page_seen = p.at("page_seen").get<bool>();
  if (s.page_seen) s.ms_to_page = p.at("ms_to_page").get<double>();
  if (p.contains("seconds") && !p.at("seconds").is_null()) s.seconds = p.at("seconds").get<double>();
  s.retries = static_cast<int>(p.at("retries").size());
  if (s.page_seen) s.visual = p.at("visual").get<std::string>();
  s.drew = drew(driver_txt, s.name);
  for (const json &r : p.at("regions")) {
    ProgramSeen::Region region;
    region.name = r.at("region").get<std::string>();
    // Any state but "ok" and "differs" leaves `wrong` at -1, not judged.
    const std::string state = r.at("state").get<std::string>();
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

// The leg's duration from its times file; -1 when it holds no start and end.
double leg_seconds(const std::optional<std::string> &times) {
  if (!times) return -1;
  std::istringstream in(*times);
  std::string word;
  double started = -1, ended = -1, t = 0;
  // Reads pairs of a word and a number and stops at the first that is not one. "started 100.5" and
  // "ended 160.75" give 60.25; an end before the start gives -1.
  while (in >> word >> t) {
    if (word == "started") started = t;
    if (word == "ended") ended = t;
  }
  return started >= 0 && ended >= started ? ended - started : -1;
}

}  // namespace

// Everything is gathered in a local that is moved to *out at the very end, so a caller that gets
// false finds *out unchanged.
bool read_results(const std::string &text, const std::string &driver_txt, ResultsRead *out, std::string *error) {
  ResultsRead read;
  // With exceptions turned off, broken JSON comes back as a discarded value, which the next test
  // catches.
  read.json = json::parse(text, nullptr, false);
  const json &r = read.json;
  if (r.is_discarded() || !r.is_object())
    return *error = std::string(kResultsFile) + " is not JSON (cut short?)", false;
  try {
    // Compared before the other keys are read, so that a file in another format is reported as
    // that and not as one with keys missing.
    if (r.at("format").get<int>() != kResultsFormat)
      return *error = std::string(kResultsFile) + ": format " + r.at("format").dump() + ", not " +
                      std::to_string(kResultsFormat),
             false;
    read.exit_status = r.at("exit_status").get<int>();
    read.headline = r.at("headline").get<std::string>();
    for (const json &p : r.at("programs")) {
      // One entry per program goes into each of the three vectors, "" included, so an index means
      // the same program in all of them.
      read.programs.push_back(seen(p, driver_txt));
      read.gfx_failures.push_back(gfx_mode_failure(p));
      read.wine_reasons.push_back(wine_reason(p));
    }
    if (r.contains("run")) read.run = run_info_from_json(r.at("run"));
  } catch (const json::exception &e) {
    return *error = std::string(kResultsFile) + " lacks what a verdict holds (" + e.what() + ")", false;
  }
  // A verdict without programs is accepted only with exit status 2: a 0 or 1 would claim cells
  // right or wrong when there were none.
  if (read.exit_status < 0 || read.exit_status > 2 || (read.programs.empty() && read.exit_status != 2))
    return *error = std::string(kResultsFile) + ": no verdict (exit status " + std::to_string(read.exit_status) + ")",
           false;
  *out = std::move(read);
  return true;
}

// Does not fail itself: for a folder that is not there each file is nullopt, and judge_one then
// notes that there is no results.json.
LegFiles read_leg_files(const std::string &dir) {
  LegFiles f;
  f.dir = dir;
  f.results = read_leg_file(dir + "/" + kResultsFile);
  f.status = read_leg_file(dir + "/" + kStatusFile);
  f.driver = read_leg_file(dir + "/" + kDriverFile);
  f.patches = read_leg_file(dir + "/" + kPatchesFile);
  f.times = read_leg_file(dir + "/" + kTimesFile);
  f.build = read_leg_file(dir + "/" + kBuildFile);
  return f;
}

namespace {

// A marker between two steps: judge_one sets it for a single run, and combine_runs looks for
// exactly this text to decide whether the runs suffice.
const char *const kRightWithTheFix = "right with the fix";

// The first check that fails returns, so its reason is the one shown. The order runs from cause to
// effect: build, patches, results, exit status, drivers, and only then the cells.
LegOutcome judge_one(const Leg &leg, const LegFiles &files) {
  LegOutcome o;
  const std::string driver_txt = files.driver.value_or("");
  {
    // Done before the first return, so that an outcome that is not judged lists its drivers too. A
    // line with no driver after "driver " gives "NAME=".
    std::istringstream in(driver_txt);
    static const std::regex line(R"(^([a-z_]+): driver ([A-Z0-9]*))");
    for (std::string l; std::getline(in, l);) {
      std::smatch m;
      if (std::regex_search(l, m, line)) o.drivers.push_back(std::string(m[1]) + "=" + std::string(m[2]));
    }
  }
  const std::string log = files.dir + "/verdict.log";
  if (files.build) {
    std::string why = *files.build;
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return not_judged(o, why.empty() ? "the library did not build" : why);
  }
  if (files.patches) {
    std::vector<LibraryPatch> patches;
    std::string error;
    if (!read_patches(*files.patches, &patches, &error)) return not_judged(o, error);
    o.patches = patches;
  }
  // The fix counts only as a patch of kind "fix" with exactly the leg's fixed_by name; the same
  // file listed as "harness" or "fault" does not. Without patches.tsv this stays false.
  bool with_fix = false;
  for (const LibraryPatch &p : o.patches.value_or(std::vector<LibraryPatch>{}))
    with_fix = with_fix || (!leg.fixed_by.empty() && p.kind == "fix" && p.name == leg.fixed_by);
  // The verdict's exit status, as the leg recorded it.
  int status = -1;
  // The file must hold one number and nothing more: "1" gives 1, "1 x" gives -1. The reset is
  // needed because a failed extraction stores 0 in `status`, which would read as a verdict that
  // all is right.
  if (files.status) {
    std::istringstream in(*files.status);
    std::string rest;
    if (!(in >> status) || (in >> rest)) status = -1;
  }
  if (!files.results || files.results->empty()) {
    std::string note = std::string(files.results ? "an empty " : "no ") + kResultsFile;
    if (status >= 0) note += "; the verdict ended with status " + std::to_string(status);
    return not_judged(o, note + "; see " + log);
  }
  ResultsRead read;
  std::string error;
  if (!read_results(*files.results, driver_txt, &read, &error)) return not_judged(o, error + "; see " + log);
  const int results_status = read.exit_status;
  const std::string &headline = read.headline;
  const std::vector<std::string> &failures = read.gfx_failures;
  const std::vector<std::string> &wine_reasons = read.wine_reasons;
  // Stored before the statuses are compared, so a leg turned down from here on still shows what
  // its programs did.
  o.programs = read.programs;
  o.run = read.run;
  o.results = read.json;
  // read_results lets through just 0, 1 and 2, so a status that was not recorded (-1) cannot match
  // and is caught here as well.
  if (status != results_status)
    return not_judged(o, status < 0 ? "the verdict's exit status was not recorded; see " + log
                                    : "the verdict ended with status " + std::to_string(status) +
                                          ", but its results say " + std::to_string(results_status));

  // A page drawn by another driver than the one asked for judges nothing,
  // nor one whose driver was not recorded: the driver must be proven.
  std::string wrong, unproven;
  // Programs whose page was not seen are passed over: they have no picture whose driver would need
  // proof.
  for (const ProgramSeen &p : o.programs) {
    const std::string id = driver_id(p.drew);
    if (p.page_seen && !id.empty() && id != leg.driver)
      wrong += (wrong.empty() ? "" : ", ") + p.name + " drew with " + id;
    if (p.page_seen && id.empty()) unproven += (unproven.empty() ? "" : ", ") + p.name;
  }
  if (!wrong.empty()) return not_judged(o, "asked for " + leg.driver + ", but " + wrong);
  if (!unproven.empty())
    return not_judged(o, "asked for " + leg.driver + ", but which driver drew is not recorded for " + unproven +
                             " (" + kDriverFile + ")");

  // The first program with a message speaks for the leg.
  std::string failure, wine;
  for (const std::string &f : failures)
    if (failure.empty()) failure = f;
  for (const std::string &w : wine_reasons)
    if (wine.empty()) wine = w;
  // The fix is looked at before the declared fault. A leg with its fix can still be listed as a
  // known fault, and in the other order a fix that works would be reported as XPASS.
  if (results_status == 0) {
    if (with_fix && leg.intermittent) {
      o.state = kRightWithTheFix, o.code = 0;
    } else if (with_fix) {
      o.state = "fixed by " + leg.fixed_by, o.code = 0;
      o.note = "the known fault (" + leg.reason + ") is gone with the fix";
    } else if (leg.known_fault) {
      o.state = "XPASS", o.code = 1;
      o.note = "declared a known fault (" + leg.reason + "), but every cell is right";
    } else if (leg.unjudgeable) {
      o.state = "XPASS", o.code = 1;
      o.note = "declared unjudgeable here (" + leg.reason + "), but every cell is right";
    } else {
      o.state = "right", o.code = 0;
    }
  } else if (results_status == 1) {
    // Here too the fix comes first: with it in the library, differing cells are no longer excused
    // by the declared fault and add 1.
    if (with_fix)
      o.state = "differs", o.code = 1, o.note = "the library has the fix " + leg.fixed_by + " of its known fault (" +
                                                 leg.reason + "), and still cells differ";
    else if (leg.known_fault || leg.intermittent)
      o.state = "known fault", o.code = 0, o.note = leg.reason;
    else
      o.state = "differs", o.code = 1;
  } else if (!failure.empty() && leg.optional) {
    // Needs both an optional driver and a set_gfx_mode message; an exit 2 for another reason goes
    // to the branch below even on an optional leg.
    o.state = "not available", o.code = 0, o.note = "set_gfx_mode failed: " + failure;
  } else {
    // The headline is the default note. A set_gfx_mode message replaces it, Wine's message is
    // added to whichever stands, and an expected failure gets the leg's reason in front. The state
    // remains "not judged" even where the code drops to 0.
    o = not_judged(o, headline + " (exit status " + std::to_string(results_status) + ")");
    if (!failure.empty()) o.note = "set_gfx_mode failed: " + failure + "; " + leg.driver + " is not optional";
    if (!wine.empty()) o.note += "; Wine: " + wine;
    // Not judged for what Wine says, on a leg the table expects Wine to
    // fail: as expected.  Without a word from Wine it failed otherwise.
    if (leg.unjudgeable && !wine.empty()) o.code = 0, o.note = leg.reason + ": " + o.note;
  }
  return o;
}

}  // namespace

// Duration and tally are set here, after judge_one, so they are filled in whichever of its returns
// was taken.
LegOutcome judge_leg(const Leg &leg, const LegFiles &files) {
  LegOutcome o = judge_one(leg, files);
  o.seconds = leg_seconds(files.times);
  o.tally = {{o.state, 1}};
  return o;
}

// A count of zero or less is treated as a single run, without a run-K folder.
std::vector<std::string> leg_run_dirs(const std::string &out, const std::string &leg, int runs) {
  if (runs <= 1) return {out + "/" + leg};
  std::vector<std::string> dirs;
  for (int k = 1; k <= runs; ++k) dirs.push_back(out + "/" + leg + "/run-" + std::to_string(k));
  return dirs;
}

// The total is the sum of the tally's own counts; an empty tally gives "".
std::string tally_text(const LegOutcome &o) {
  int n = 0;
  for (const auto &[state, count] : o.tally) n += count;
  std::string s;
  for (const auto &[state, count] : o.tally)
    s += (s.empty() ? "" : ", ") + std::to_string(count) + " of " + std::to_string(n) + " " + state;
  return s;
}

LegOutcome combine_runs(const Leg &leg, const std::vector<LegOutcome> &runs) {
  if (runs.empty()) return not_judged(LegOutcome{}, "no run");
  std::vector<std::pair<std::string, int>> tally;
  double seconds = 0;
  for (const LegOutcome &r : runs) {
    // A search through a vector, since a map would sort the states and lose the order in which
    // they were met.
    auto counted = std::find_if(tally.begin(), tally.end(), [&r](const auto &t) { return t.first == r.state; });
    if (counted == tally.end()) tally.emplace_back(r.state, 1);
    else ++counted->second;
    // One run without a duration makes the sum unknown, and it stays so: 10, -1, 20 goes 10, -1,
    // -1.
    seconds = seconds < 0 || r.seconds < 0 ? -1 : seconds + r.seconds;
  }
  const int n = static_cast<int>(runs.size());
  LegOutcome o;
  if (tally.size() == 1) {
    o = runs[0];
    if (o.state == kRightWithTheFix) {
      const int needed = runs_to_show_fix(leg.released_failed, leg.released_runs);
      const std::string released = std::to_string(leg.released_failed) + " of " + std::to_string(leg.released_runs);
      // A `needed` of 0 or less is never enough; without that test any number of runs would count
      // as proof. If 5 are needed, 3 right runs give "right with the fix (3 runs; ...)" and 5 give
      // "fixed by PATCH".
      if (needed > 0 && n >= needed) {
        o.state = "fixed by " + leg.fixed_by;
        o.note = "0 of " + std::to_string(n) + " " + leg.released_what + "; as released " + released;
      } else {
        o.state = std::string(kRightWithTheFix) + " (" + std::to_string(n) + (n == 1 ? " run" : " runs") +
                  "; as released it failed in " + released + ")";
        o.note = n == 1 ? "" : std::to_string(needed) + " runs without a failure would show the fix";
      }
    }
  } else {
    // The worst run speaks for the leg; the tally says how many were like it.
    const auto right = [](const std::string &state) {
      // Prefixes are compared because the patch's name follows "fixed by ".
      return state == "right" || state.rfind(kRightWithTheFix, 0) == 0 || state.rfind("fixed by ", 0) == 0;
    };
    // A higher code wins; at equal codes a state that is not right beats one that is, and
    // otherwise the earlier run stays. Runs of right, known fault, right all have code 0, yet the
    // leg becomes "known fault", noted as "in 1 of 3 runs: REASON".
    const LegOutcome *worst = &runs[0];
    for (const LegOutcome &r : runs)
      if (r.code > worst->code || (r.code == worst->code && right(worst->state) && !right(r.state))) worst = &r;
    o = *worst;
    o.note = "in " + std::to_string(std::count_if(runs.begin(), runs.end(),
                                                  [worst](const LegOutcome &r) { return r.state == worst->state; })) +
             " of " + std::to_string(n) + " runs" + (worst->note.empty() ? "" : ": " + worst->note);
  }
  // The outcome was copied from a single run, so that run's tally and duration are replaced by
  // those of the whole leg. The tally keeps the states as judged, without the wording added above.
  o.tally = tally;
  o.seconds = seconds;
  return o;
}
