#include "leg_state.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "page_layout.h"
#include "results_format.h"

using nlohmann::json;

const char *const kResultsFile = "results.json";
const char *const kStatusFile = "status";
const char *const kDriverFile = "driver.txt";
const char *const kPatchesFile = "patches.tsv";
const char *const kBuildFile = "build.txt";

namespace {

std::optional<std::string> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// The lines of driver.txt for one program: what follows "NAME: driver ".
std::string drew(const std::string &driver_txt, const std::string &program) {
  std::istringstream in(driver_txt);
  const std::string prefix = program + ": driver ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

std::string driver_id(const std::string &drew) {
  size_t n = 0;
  while (n < drew.size() && ((drew[n] >= 'A' && drew[n] <= 'Z') || (drew[n] >= '0' && drew[n] <= '9'))) ++n;
  return drew.substr(0, n);
}

// The message of a set_gfx_mode() that failed, as a program wrote it, or "".
std::string gfx_mode_failure(const json &program) {
  static const std::regex failed(R"(set_gfx_mode\([^)]*\) failed: ([^;\n]*))");
  std::vector<std::string> texts = {program.value("stderr", "")};
  for (const json &p : program.at("problems")) texts.push_back(p.get<std::string>());
  for (const std::string &text : texts) {
    std::smatch m;
    if (!std::regex_search(text, m, failed)) continue;
    std::string message = m[1];
    message.erase(std::remove(message.begin(), message.end(), '\r'), message.end());
    if (!message.empty() && message.back() == ')') message.pop_back();
    while (!message.empty() && message.back() == ' ') message.pop_back();
    return message;
  }
  return "";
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

LegOutcome not_judged(LegOutcome o, const std::string &note) {
  o.state = "not judged";
  o.code = 2;
  o.note = note;
  return o;
}

ProgramSeen seen(const json &p, const std::string &driver_txt) {
  ProgramSeen s;
  s.name = p.at("name").get<std::string>();
  s.page_seen = p.at("page_seen").get<bool>();
  if (s.page_seen) s.ms_to_page = p.at("ms_to_page").get<double>();
  s.retries = static_cast<int>(p.at("retries").size());
  if (s.page_seen) s.visual = p.at("visual").get<std::string>();
  s.drew = drew(driver_txt, s.name);
  for (const json &r : p.at("regions")) {
    ProgramSeen::Region region;
    region.name = r.at("region").get<std::string>();
    const std::string state = r.at("state").get<std::string>();
    if (state == "ok") region.wrong = 0;
    if (state == "differs") {
      region.wrong = r.at("wrong").get<int>();
      region.expected_rgb = r.at("expected").at("rgb").get<std::string>();
      region.actual_rgb = r.at("actual").at("rgb").get<std::string>();
    }
    s.regions.push_back(region);
  }
  return s;
}

}  // namespace

LegFiles read_leg_files(const std::string &dir) {
  LegFiles f;
  f.dir = dir;
  f.results = read_file(dir + "/" + kResultsFile);
  f.status = read_file(dir + "/" + kStatusFile);
  f.driver = read_file(dir + "/" + kDriverFile);
  f.patches = read_file(dir + "/" + kPatchesFile);
  f.build = read_file(dir + "/" + kBuildFile);
  return f;
}

LegOutcome judge_leg(const Leg &leg, const LegFiles &files) {
  LegOutcome o;
  const std::string driver_txt = files.driver.value_or("");
  {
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
  bool with_fix = false;
  for (const LibraryPatch &p : o.patches.value_or(std::vector<LibraryPatch>{}))
    with_fix = with_fix || (!leg.fixed_by.empty() && p.kind == "fix" && p.name == leg.fixed_by);
  // The verdict's exit status, as the leg recorded it.
  int status = -1;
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
  const json r = json::parse(*files.results, nullptr, false);
  if (r.is_discarded() || !r.is_object())
    return not_judged(o, std::string(kResultsFile) + " is not JSON (cut short?); see " + log);
  int results_status = -1;
  std::string headline;
  std::vector<std::string> failures;
  try {
    if (r.at("format").get<int>() != kResultsFormat)
      return not_judged(o, std::string(kResultsFile) + ": format " + r.at("format").dump() + ", not " +
                               std::to_string(kResultsFormat));
    results_status = r.at("exit_status").get<int>();
    headline = r.at("headline").get<std::string>();
    for (const json &p : r.at("programs")) {
      o.programs.push_back(seen(p, driver_txt));
      failures.push_back(gfx_mode_failure(p));
    }
  } catch (const json::exception &e) {
    o.programs.clear();
    return not_judged(o, std::string(kResultsFile) + " lacks what a verdict holds (" + e.what() + ")");
  }
  if (results_status < 0 || results_status > 2 || (o.programs.empty() && results_status != 2))
    return not_judged(o, std::string(kResultsFile) + ": no verdict (exit status " +
                             std::to_string(results_status) + ")");
  if (status != results_status)
    return not_judged(o, status < 0 ? "the verdict's exit status was not recorded; see " + log
                                    : "the verdict ended with status " + std::to_string(status) +
                                          ", but its results say " + std::to_string(results_status));

  // A page drawn by another driver than the one asked for judges nothing,
  // nor one whose driver was not recorded: the driver must be proven.
  std::string wrong, unproven;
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

  std::string failure;
  for (const std::string &f : failures)
    if (failure.empty()) failure = f;
  if (results_status == 0) {
    if (with_fix) {
      o.state = "fixed by " + leg.fixed_by, o.code = 0;
      o.note = "the known fault (" + leg.reason + ") is gone with the fix";
    } else if (leg.known_fault) {
      o.state = "XPASS", o.code = 1;
      o.note = "declared a known fault (" + leg.reason + "), but every cell is right";
    } else {
      o.state = "right", o.code = 0;
    }
  } else if (results_status == 1) {
    if (with_fix)
      o.state = "differs", o.code = 1, o.note = "the library has the fix " + leg.fixed_by + " of its known fault (" +
                                                 leg.reason + "), and still cells differ";
    else if (leg.known_fault || leg.intermittent)
      o.state = "known fault", o.code = 0, o.note = leg.reason;
    else
      o.state = "differs", o.code = 1;
  } else if (!failure.empty() && leg.optional) {
    o.state = "not available", o.code = 0, o.note = "set_gfx_mode failed: " + failure;
  } else {
    o = not_judged(o, headline + " (exit status " + std::to_string(results_status) + ")");
    if (!failure.empty()) o.note = "set_gfx_mode failed: " + failure + "; " + leg.driver + " is not optional";
  }
  return o;
}
