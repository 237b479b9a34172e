/*
 * Builds a leg's record from a finished run or from a folder on disk, and turns it into JSON.
 * read_leg_record parses leg.json and falls back to the separate files of an older folder when
 * there is none; record_leg gathers the same fields right after a run. Both record_leg and the
 * fallback pass the results text through take_results to read_results_text, where format 1 is
 * upgraded. Results inside leg.json are taken as they stand, so the keys leg_record_json writes
 * must stay those read_leg_record asks for.
 */
#include "leg_record.h"

#include <sstream>

#include "outcome.h"
#include "output_files.h"
#include "results_format.h"
#include "text.h"

using nlohmann::json;

// Constants at namespace scope are private to their source file by default; the extern
// declarations in the header are what let other sources link to these three.
const char *const kLegRecordFile = "leg.json";
const char *const kResultsFile = "results.json";
const char *const kDriverFile = "driver.txt";

namespace {

// What an older matrix kept of a leg, a file each.
const char *const kOldStatusFile = "status", *const kOldPatchesFile = "patches.tsv", *const kOldTimesFile = "times",
                  *const kOldBuildFile = "build.txt";

// A format-1 problem, a line of text, as a record: its kind from the words
// the verdict of that format wrote first.
Problem problem_of_line(const std::string &line) {
  struct Start {
    const char *words;
    ProblemKind kind;
  };
  // The first match wins. No entry is the beginning of another, so their order does not matter as
  // long as that stays true.
  static const Start starts[] = {
      {"not run, the display failed: ", ProblemKind::display_failed},
      {"could not be started: ", ProblemKind::not_started},
      {"no page: ", ProblemKind::no_page},
      {"did not load the library asked for, ", ProblemKind::wrong_library},
      {"did not end after the key: ", ProblemKind::did_not_end},
      {"ended with ", ProblemKind::bad_exit},
      {"the expected page cannot be computed: ", ProblemKind::no_expected_page},
      {"cannot be judged: ", ProblemKind::no_model},
      {"not judged: ", ProblemKind::covered},
  };
  Problem p;
  // A line that matches no entry keeps this kind and its whole text as detail, so nothing the old
  // verdict said is lost.
  p.kind = ProblemKind::setup;
  p.detail = line;
  for (const Start &s : starts)
    if (line.rfind(s.words, 0) == 0) {
      p.kind = s.kind;
      p.detail = line.substr(std::string(s.words).size());
      break;
    }
  // Works on the detail with the opening words already cut: "no page: no window after 10 s" leaves
  // "no window after 10 s", which gives no_window.
  if (p.kind == ProblemKind::no_page) {
    p.page = p.detail.rfind("no settled page", 0) == 0  ? NoPage::no_settled_page
             : p.detail.rfind("no window", 0) == 0      ? NoPage::no_window
             : p.detail.rfind("ended before", 0) == 0   ? NoPage::ended_before_page
                                                         : NoPage::other;
  }
  return p;
}

// Results of format 1 brought to today's: the problems and retries as
// records, the program's own messages as fields, a judged page that did
// not end after its key as such.
void upgrade_from_format_1(json *results) {
  for (json &p : (*results)["programs"]) {
    json problems = json::array(), retries = json::array();
    bool did_not_end = false;
    // Collects stderr and the text of each problem, because the graphics mode failure is searched
    // for in both, while the Wine message is taken from stderr alone.
    std::string all = p.value("stderr", "");
    for (const json &line : p.value("problems", json::array())) {
      const Problem problem = problem_of_line(line.is_string() ? line.get<std::string>() : "");
      did_not_end = did_not_end || problem.kind == ProblemKind::did_not_end;
      problems.push_back(problem_json(problem));
      all += "\n" + problem_text(problem);
    }
    for (const json &line : p.value("retries", json::array())) {
      const std::string text = line.is_string() ? line.get<std::string>() : "";
      const std::string key = "verdict: key: ";
      // The key prefix is tested before retry_of_line is asked. A line neither recognises becomes
      // a start_again holding the full text, so the number of retries stays the same.
      const std::optional<Retry> r = text.rfind(key, 0) == 0
                                         ? Retry{RetryKind::key_again, "", text.substr(key.size())}
                                         : retry_of_line(text);
      retries.push_back(retry_json(r.value_or(Retry{RetryKind::start_again, "", text})));
    }
    p["problems"] = problems;
    p["retries"] = retries;
    const std::string failed = gfx_mode_failure(all), wine = wine_message(p.value("stderr", ""));
    p["gfx_mode_failed"] = failed.empty() ? json() : json(failed);
    p["wine_message"] = wine.empty() ? json() : json(wine);
    // Only a page judged right whose sole problem is the missing end changes state; with a second
    // problem beside it the state stays as written.
    if (did_not_end && problems.size() == 1 && p.value("state", "") == "right") p["state"] = "did not end";
  }
}

// The lines of driver.txt kept as they were, "" for none.
std::string driver_text(const std::string &dir) { return read_text(dir + "/" + kDriverFile).value_or(""); }

// The results file's text into the record.
void take_results(const std::optional<std::string> &text, LegRecord *r) {
  // Missing, empty and unreadable are kept apart: the first two set only their flag and leave
  // results_error empty, the third fills results_error.
  r->results_missing = !text;
  r->results_empty = text && text->empty();
  if (!text || text->empty()) return;
  if (!read_results_text(*text, &r->results, &r->results_format, &r->results_error)) r->results = nullptr;
}

LegRecord read_old_folder(const std::string &dir) {
  LegRecord r;
  r.dir = dir;
  r.format = 1;
  take_results(read_text(dir + "/" + kResultsFile), &r);
  if (const std::optional<std::string> status = read_text(dir + "/" + kOldStatusFile)) {
    std::istringstream in(*status);
    std::string rest;
    // The file must hold one integer and nothing else. A failed extraction stores 0, which would
    // read as a successful exit, hence the reset to -1.
    if (!(in >> r.status) || (in >> rest)) r.status = -1;
  }
  r.driver = driver_text(dir);
  if (const std::optional<std::string> patches = read_text(dir + "/" + kOldPatchesFile)) {
    std::vector<LibraryPatch> list;
    // The list is handed over only when every line parsed; otherwise patches stays nullopt and
    // patches_error says why.
    if (read_patches(*patches, &list, &r.patches_error)) r.patches = list;
  }
  if (const std::optional<std::string> times = read_text(dir + "/" + kOldTimesFile)) {
    std::istringstream in(*times);
    std::string word;
    // The conditional picks the variable to assign: "started 100 ended 160" fills both times, and
    // any other word assigns t to itself, which skips that pair.
    for (double t = 0; in >> word >> t;) (word == "started" ? r.started : word == "ended" ? r.ended : t) = t;
  }
  if (const std::optional<std::string> build = read_text(dir + "/" + kOldBuildFile)) {
    r.build_failure = trimmed(*build);
    // The file's presence alone means the build failed. An empty reason would read as a library
    // that did build, so a text is put in.
    if (r.build_failure.empty()) r.build_failure = "the library did not build";
  }
  return r;
}

}  // namespace

bool read_patches(const std::string &text, std::vector<LibraryPatch> *patches, std::string *error) {
  std::istringstream in(text);
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    ++n;
    const size_t tab = line.find('\t');
    LibraryPatch p;
    // A line without a tab, a blank one included, leaves kind and name empty and is refused by the
    // check that follows.
    if (tab != std::string::npos) p.kind = line.substr(0, tab), p.name = line.substr(tab + 1);
    if ((p.kind != "harness" && p.kind != "fix" && p.kind != "fault") || p.name.empty() ||
        p.name.find('\t') != std::string::npos) {
      *error = std::string(kOldPatchesFile) + ": line " + std::to_string(n) +
               " is not KIND<tab>FILE NAME (KIND harness, fix or fault): \"" + line + "\"";
      return false;
    }
    // Entries before a bad line are already in *patches when the call fails, so both callers here
    // pass a local list and drop it on failure.
    patches->push_back(p);
  }
  return true;
}

bool read_results_text(const std::string &text, json *results, int *format, std::string *error) {
  // With exceptions turned off, a text that does not parse comes back as a discarded value, tested
  // on the next line.
  json r = json::parse(text, nullptr, false);
  if (r.is_discarded() || !r.is_object()) return *error = std::string(kResultsFile) + " is not JSON (cut short?)", false;
  // Everything up to the end of this block works on the local r, so *results is untouched by a
  // text that is refused. *format may already be set by then.
  try {
    *format = r.at("format").get<int>();
    if (*format != kResultsFormat && *format != 1)
      return *error = std::string(kResultsFile) + ": format " + r.at("format").dump() + ", not " +
                      std::to_string(kResultsFormat),
             false;
    const int status = r.at("exit_status").get<int>();
    r.at("headline").get<std::string>();
    for (const json &p : r.at("programs")) {
      // The values are not used: at() throws on a missing key and get on a wrong type, and the
      // handler below turns either into an error text.
      p.at("name").get<std::string>();
      p.at("page_seen").get<bool>();
      p.at("regions").is_array();
      p.at("problems").is_array();
      p.at("retries").is_array();
    }
    // Stays inside the try because the upgrade itself throws when an old field has an unexpected
    // type.
    if (*format == 1) upgrade_from_format_1(&r);
    // A run with no programs is accepted only with status 2; status 0 and an empty list is
    // refused, as nothing was judged.
    if (status < 0 || status > 2 || (r.at("programs").empty() && status != 2))
      return *error = std::string(kResultsFile) + ": no verdict (exit status " + std::to_string(status) + ")", false;
  } catch (const json::exception &e) {
    return *error = std::string(kResultsFile) + " lacks what a verdict holds (" + e.what() + ")", false;
  }
  *results = std::move(r);
  return true;
}

LegRecord read_leg_record(const std::string &dir) {
  const std::optional<std::string> text = read_text(dir + "/" + kLegRecordFile);
  // Only an absent leg.json leads to the old files. One that is present but damaged gives the
  // error record below, even if old files lie beside it.
  if (!text) return read_old_folder(dir);
  LegRecord r;
  r.dir = dir;
  const json j = json::parse(*text, nullptr, false);
  try {
    if (!j.is_object() || j.at("format").get<int>() != kLegFormat) throw std::runtime_error("format");
    r.leg = j.at("leg").get<std::string>();
    r.started = j.at("started").is_null() ? -1 : j.at("started").get<double>();
    r.ended = j.at("ended").is_null() ? -1 : j.at("ended").get<double>();
    r.status = j.at("status").is_null() ? -1 : j.at("status").get<int>();
    r.build_failure = j.at("build_failure").is_null() ? "" : j.at("build_failure").get<std::string>();
    if (!j.at("patches").is_null()) {
      // An empty array must still give a list, since a nullopt means that no patches were recorded
      // at all.
      r.patches.emplace();
      for (const json &p : j.at("patches"))
        r.patches->push_back({p.at("kind").get<std::string>(), p.at("name").get<std::string>()});
    }
    // Unlike the fields read with at(), this one may be absent without spoiling the record.
    r.patches_error = j.value("patches_error", "");
    r.driver = j.at("driver").get<std::string>();
    r.results_missing = j.at("results_missing").get<bool>();
    r.results_empty = j.at("results_empty").get<bool>();
    r.results_error = j.at("results_error").get<std::string>();
    r.results_format = j.at("results_format").get<int>();
    r.results = j.at("results");
    if (!r.results.is_null() && !r.results.is_object()) throw std::runtime_error("results");
  } catch (const std::exception &) {
    // A record cut short or of another format judges nothing.
    LegRecord bad;
    // Starts from a fresh record, since r may hold fields read before the throw; status stays -1
    // and results null.
    bad.dir = dir;
    bad.results_error = std::string(kLegRecordFile) + " is not a leg's record (cut short, or of another format)";
    return bad;
  }
  return r;
}

LegRecord record_leg(const std::string &dir, const std::string &leg, double started, double ended, int status,
                     const std::string &build_failure, const std::string &patches_file) {
  LegRecord r;
  r.dir = dir;
  r.leg = leg;
  r.started = started, r.ended = ended, r.status = status;
  r.build_failure = build_failure;
  // Returns before the folder is read, so results or driver evidence lying there from another run
  // are not taken for this one's.
  if (!build_failure.empty()) return r;
  if (!patches_file.empty()) {
    std::vector<LibraryPatch> list;
    const std::optional<std::string> text = read_text(patches_file);
    if (!text)
      r.patches_error = patches_file + ": cannot be read";
    else if (read_patches(*text, &list, &r.patches_error))
      r.patches = list;
  }
  r.driver = driver_text(dir);
  take_results(read_text(dir + "/" + kResultsFile), &r);
  return r;
}

std::string leg_record_json(const LegRecord &r) {
  // Negative means not recorded and is written as null, which read_leg_record turns back into -1.
  const auto time = [](double t) { return t < 0 ? json() : json(t); };
  // A default json is null, so absent patches are written as null and an empty list as [].
  json patches;
  if (r.patches) {
    patches = json::array();
    for (const LibraryPatch &p : *r.patches) patches.push_back({{"kind", p.kind}, {"name", p.name}});
  }
  // "seconds" is derived from the two times for readers of the file; read_leg_record does not read
  // it back.
  const json j = {{"format", kLegFormat},
                  {"leg", r.leg},
                  {"started", time(r.started)},
                  {"ended", time(r.ended)},
                  {"seconds", time(r.seconds())},
                  {"status", r.status < 0 ? json() : json(r.status)},
                  {"build_failure", r.build_failure.empty() ? json() : json(r.build_failure)},
                  {"patches", patches},
                  {"patches_error", r.patches_error},
                  {"driver", r.driver},
                  {"results_missing", r.results_missing},
                  {"results_empty", r.results_empty},
                  {"results_error", r.results_error},
                  {"results_format", r.results_format},
                  {"results", r.results}};
  // Driver or program text may hold bytes that are not UTF-8, on which dump would throw by
  // default; replace writes a substitute character instead.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}
