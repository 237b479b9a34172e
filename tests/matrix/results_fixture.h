// A leg's files as the verdict and matrix_leg write them, made up for the
// tests of the matrix's rules and of the comparison: no leg is run.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "leg_record.h"
#include "outcome.h"
#include "page_layout.h"

namespace fixture {

using nlohmann::json;

// A verdict's results: `status`, and per program whether its page was seen
// and how many pixels of masked_blit fuel[1] are wrong (and the colour
// shown at the first of them); `stderr` is the first program's.
inline json results(int status, bool pages = true, int wrong = 0, const std::string &stderr_text = "",
                    const std::string &actual_rgb = "#0000ff") {
  json r = {{"format", 2}, {"exit_status", status}, {"headline", "what the verdict says"}, {"problem", ""}};
  r["programs"] = json::array();
  for (Program p : kPrograms) {
    Problem no_page;
    no_page.kind = ProblemKind::no_page, no_page.detail = "ended before its page was shown";
    no_page.page = NoPage::ended_before_page;
    const std::string said = p == kPrograms[0] ? stderr_text : "";
    json program = {{"name", program_name(p)},
                    {"state", pages ? wrong ? "differs" : "right" : "not judged"},
                    {"page_seen", pages},
                    {"ms_to_page", pages ? json(41.6) : json()},
                    {"retries", json::array()},
                    {"visual", pages ? json("depth 24 TrueColor") : json()},
                    {"problems", pages ? json::array() : json::array({problem_json(no_page)})},
                    {"stderr", said},
                    {"gfx_mode_failed", gfx_mode_failure(said).empty() ? json() : json(gfx_mode_failure(said))},
                    {"wine_message", wine_message(said).empty() ? json() : json(wine_message(said))}};
    program["regions"] = json::array();
    for (const std::string &region : page_regions()) {
      json r = {{"region", region}, {"state", pages ? "ok" : "not judged"}};
      if (pages) r["wrong"] = 0;
      if (pages && wrong && region == "masked_blit fuel[1]")
        r = {{"region", region}, {"state", "differs"}, {"wrong", wrong}, {"first", {{"x", 1}, {"y", 2}}},
             {"expected", {{"pixel", 0}, {"rgb", "#000000"}, {"said", "#000000"}}},
             {"actual", {{"pixel", 255}, {"rgb", actual_rgb}, {"said", actual_rgb}}}};
      program["regions"].push_back(r);
    }
    r["programs"].push_back(program);
  }
  return r;
}

inline const std::string kDrewXwin = "sysbuf_test: driver XWIN X11 window\nmembuf_test: driver XWIN X11 window\n";

// Writes `text` to `path`; nothing for nullopt.
inline void write(const std::string &path, const std::optional<std::string> &text) {
  if (!text) return;
  std::ofstream(path, std::ios::binary) << *text;
}

// What one run of a leg leaves in `dir`: the verdict's results and driver
// evidence, the programs' patches.tsv, and the leg's record that
// matrix_leg writes from them (its exit status `status`, -1 for none
// recorded; why the library did not build, "" when it did).
struct LegRun {
  std::optional<std::string> results = std::nullopt;
  int status = -1;
  std::string driver = "";
  std::optional<std::string> patches = std::nullopt;  // nullopt: the installed library
  std::string build = "";
  double started = -1, ended = -1;
};
inline void write_leg(const std::string &dir, const LegRun &run) {
  std::filesystem::create_directories(dir);
  write(dir + "/" + kResultsFile, run.results);
  write(dir + "/" + kDriverFile, run.driver);
  write(dir + "/patches.tsv", run.patches);
  const LegRecord record = record_leg(dir, "leg", run.started, run.ended, run.status, run.build,
                                      run.patches ? dir + "/patches.tsv" : "");
  write(dir + "/" + kLegRecordFile, leg_record_json(record));
}

// The exit status a status file's text says: -1 for none, or one that is
// no number.
inline int status_of(const std::optional<std::string> &text) {
  if (!text || text->empty()) return -1;
  try {
    return std::stoi(*text);
  } catch (const std::exception &) {
    return -1;
  }
}

}  // namespace fixture
