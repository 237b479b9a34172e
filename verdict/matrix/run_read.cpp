/*
 * Turns a path into a RunRead: read_run looks at what the path holds and hands it to read_matrix
 * or read_verdict. From matrix.json come only the legs' names, the number of runs and facts about
 * the run as a whole; the legs' outcomes are judged again here from the records beside it, as a
 * verdict's are from its results. A reader that fails returns false with *error set and may leave
 * *run half filled, so *run counts only after true. The inner reader says what is wrong and the
 * outer one puts the path in front.
 */
#include "run_read.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "matrix_page.h"
#include "text.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The legs matrix.json lists and the runs of each; false, with *error set,
// for a file that is not a matrix's.
bool read_matrix_json(const std::string &text, std::vector<std::string> *legs, RunRead *run, std::string *error) {
  // The last argument turns exceptions off for the parse alone: bad text comes back as a discarded
  // value, tested next. The at() and get() calls below still throw, hence the try.
  const json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return *error = "matrix.json is not JSON (cut short?)", false;
  try {
    run->format = j.at("format").get<int>();
    // Format 1 is spelled out, not derived from kMatrixFormat: raising the constant to 3 would
    // make format 2 refused until it is named here too.
    if (run->format != kMatrixFormat && run->format != 1)
      return *error = "matrix.json: format " + j.at("format").dump() + ", not " + std::to_string(kMatrixFormat),
             false;
    run->runs = j.at("runs").get<int>();
    for (const json &l : j.at("legs")) legs->push_back(l.at("leg").get<std::string>());
    // These three keys may be absent and then get a default, while format, runs and legs must be
    // there. A library or as_released of the wrong type still throws and is refused.
    run->run = run_info_from_json(j.value("run", json()));
    run->library = j.value("library", std::string());
    run->as_released = j.value("as_released", false);
  } catch (const json::exception &e) {
    return *error = std::string("matrix.json lacks what a matrix holds (") + e.what() + ")", false;
  }
  if (run->runs < 1) return *error = "matrix.json: " + std::to_string(run->runs) + " runs", false;
  return true;
}

bool read_matrix(const std::string &path, const std::vector<Leg> &table, RunRead *run, std::string *error) {
  const std::optional<std::string> text = read_text(path + "/matrix.json");
  if (!text) return *error = path + "/matrix.json cannot be read", false;
  std::vector<std::string> names;
  if (!read_matrix_json(*text, &names, run, error)) return *error = path + "/" + *error, false;
  run->kind = "matrix";
  for (const std::string &name : names) {
    const Leg *l = find_leg(table, name);
    if (l) {
      run->legs.push_back(read_matrix_leg(path, *l, run->runs));
      continue;
    }
    // A leg the table lacks keeps its place in the list, but nothing of it is read: with 3 runs
    // its tally is 3 not judged and runs_alike is 3, while `each` stays empty. Code that walks
    // `each` can't count on one entry per run here.
    RunLeg leg;
    leg.leg.name = name;
    leg.in_table = false;
    leg.outcome = not_judged(LegOutcome{}, NotJudged::not_in_table);
    leg.outcome.runs = run->runs, leg.outcome.runs_alike = run->runs;
    leg.outcome.tally = {{State::not_judged, run->runs}};
    run->legs.push_back(leg);
  }
  return true;
}

bool read_verdict(const std::string &file, RunRead *run, std::string *error) {
  const std::optional<std::string> text = read_text(file);
  if (!text) return *error = file + ": cannot be read", false;
  if (text->empty()) return *error = file + ": empty", false;
  json results;
  if (!read_results_text(*text, &results, &run->format, error)) return *error = file + ": " + *error, false;
  run->kind = "verdict";
  run->run = run_info_from_json(results.value("run", json()));
  // Drops whatever run_info_from_json made of the null it got for an absent key, so that an empty
  // `run` means that the file said nothing.
  if (!results.contains("run")) run->run.reset();
  const json library = results.value("library", json());
  if (library.is_object()) {
    run->library = library.value("description", std::string());
    if (run->library.empty() && library.value("package", json()).is_string())
      run->library = "Debian package " + library["package"].get<std::string>() + " " +
                     library.value("version", std::string());
  }
  RunLeg leg;
  leg.leg.name = "verdict";
  leg.in_table = false;
  LegOutcome o = judge_results(Leg{}, results, "");
  o.dir = fs::path(file).parent_path().string();
  leg.each = {o};
  leg.outcome = combine_runs(leg.leg, leg.each);
  run->legs.push_back(leg);
  return true;
}

}  // namespace

RunLeg read_matrix_leg(const std::string &out, const Leg &leg, int runs) {
  RunLeg r;
  r.leg = leg;
  // The folders are judged in the order leg_run_dirs lists them, and `each` keeps that order.
  for (const std::string &dir : leg_run_dirs(out, leg.name, runs)) r.each.push_back(judge_leg(leg, read_leg_record(dir)));
  r.outcome = combine_runs(leg, r.each);
  return r;
}

bool read_run(const std::string &path, const std::vector<Leg> &table, RunRead *run, std::string *error) {
  *run = RunRead{};
  run->path = path;
  std::error_code ec;
  // A file is taken as a verdict's results whatever its name; a matrix is given as its folder. The
  // error_code makes these tests answer false instead of throwing when the path can't be looked
  // at.
  if (fs::is_regular_file(path, ec)) return read_verdict(path, run, error);
  if (!fs::is_directory(path, ec)) return *error = path + ": no such file or folder", false;
  // Tested before the results file, so a folder that holds both is read as a matrix.
  if (fs::exists(path + "/matrix.json", ec)) return read_matrix(path, table, run, error);
  if (fs::exists(path + "/" + kResultsFile, ec)) return read_verdict(path + "/" + kResultsFile, run, error);
  return *error = path + ": neither a matrix's report (no matrix.json) nor a verdict's (no " + kResultsFile + ")",
         false;
}

std::string format_text(const RunRead &run) {
  const bool older = run.format == 1;
  return "format " + std::to_string(run.format) +
         (older ? run.kind == "matrix" ? " (an older matrix's files, read as today's)"
                                       : " (an older verdict's results, read as today's)"
                : "");
}
