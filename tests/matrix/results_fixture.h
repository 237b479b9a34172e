// A leg's files as the verdict and tools/matrix.sh write them, made up for
// the tests of the matrix's rules and of the comparison: no leg is run.
#pragma once

#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "page_layout.h"

namespace fixture {

using nlohmann::json;

// A verdict's results: `status`, and per program whether its page was seen
// and how many pixels of masked_blit fuel[1] are wrong (and the colour
// shown at the first of them); `stderr` is the first program's.
inline json results(int status, bool pages = true, int wrong = 0, const std::string &stderr_text = "",
                    const std::string &actual_rgb = "#0000ff") {
  json r = {{"format", 1}, {"exit_status", status}, {"headline", "what the verdict says"}, {"problem", ""}};
  r["programs"] = json::array();
  for (Program p : kPrograms) {
    json program = {{"name", program_name(p)}, {"page_seen", pages}, {"ms_to_page", pages ? json(41.6) : json()},
                    {"retries", json::array()}, {"visual", pages ? json("depth 24 TrueColor") : json()},
                    {"problems", pages ? json::array() : json::array({"no page: ended before its page was shown"})},
                    {"stderr", p == kPrograms[0] ? stderr_text : ""}};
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

}  // namespace fixture
