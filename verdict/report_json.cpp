/*
 * Builds a nlohmann::json tree from a finished Verdict and returns it as indented text.
 * json_report() fills the fields about the whole run, then has program() describe each program and
 * between() the pair. Both of these hand a Comparison and two lambdas to regions(), which uses the
 * lambdas to turn raw pixel values into colours and words. What is not known is mostly written as
 * null under its usual key rather than left out. The json object keeps its keys sorted, so the
 * order of the assignments does not show in the output.
 */
#include "report_json.h"

#include <cstdio>
#include <functional>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

// Both arguments are evaluated before the call, even when `have` is false. That is why callers
// guard a pointer, an optional or a first element with a conditional inside `value` as well.
json or_null(bool have, const json &value) { return have ? value : json(nullptr); }

// A pixel value: as the display holds it, the colour it stands for and as
// the text says it.
json pixel(uint32_t value, const std::function<uint32_t(uint32_t)> &stands_for,
           const std::function<std::string(uint32_t)> &said) {
  return {{"pixel", value}, {"rgb", hex_colour(stands_for(value))}, {"said", said(value)}};
}

// Every region of the page in the verdict's order; "not judged" for all when
// `cmp` is null or not of a whole page.
json regions(const Comparison *cmp, const std::function<uint32_t(uint32_t)> &stands_for,
             const std::function<std::string(uint32_t)> &said) {
  // Made an array at once: a default json is null, and would be written as null if no region were
  // added.
  json list = json::array();
  for (const std::string &name : page_regions()) {
    json r = {{"region", name}};
    const Cell *cell = cell_named(name);
    r["routine"] = or_null(cell, cell ? json(cell->routine) : json());
    r["frame"] = or_null(cell, cell ? json(cell->frame.name()) : json());
    // A comparison of pages of another size is treated like no comparison, so its regions read
    // "not judged" and never "ok".
    const RegionResult *found = cmp && cmp->size_matches ? cmp->find(name) : nullptr;
    if (!found) {
      r["state"] = "not judged";
    } else {
      // A region with no wrong pixel still gets "wrong": 0, but "first", "expected" and "actual"
      // exist only when it differs, so a reader must look at "state" before them.
      r["state"] = found->wrong ? "differs" : "ok";
      r["wrong"] = found->wrong;
      if (found->wrong) {
        r["first"] = {{"x", found->first_x}, {"y", found->first_y}};
        r["expected"] = pixel(found->expected, stands_for, said);
        r["actual"] = pixel(found->actual, stands_for, said);
      }
    }
    list.push_back(r);
  }
  return list;
}

json colour_cell(const ColourCell &c) { return json::array({c.red, c.green, c.blue}); }

json program(const ProgramVerdict &p) {
  const PageRunResult &r = p.run;
  json j;
  j["name"] = program_name(p.program);
  j["state"] = state_name(p.state());
  j["problems"] = json::array();
  for (const Problem &problem : p.problems) j["problems"].push_back(problem_json(problem));
  j["command"] = p.command;
  j["command_line"] = p.command_line();
  j["window"] = p.title;
  j["page_window"] = r.page_window;
  j["ran"] = p.ran;
  j["page_seen"] = r.page_seen;
  j["ms_to_page"] = or_null(r.page_seen, r.ms_to_page);
  j["ended"] = r.ended;
  // Three cases: null for a program that was not run, the described status for one that ended by
  // itself, and "killed" for one that ran but did not.
  j["exit"] = !p.ran ? json(nullptr) : r.ended ? json(r.status.describe()) : json("killed");
  j["retries"] = json::array();
  // This `r` hides the PageRunResult `r` for the length of the loop only; the lines after it read
  // the run again.
  for (const Retry &r : p.retries) j["retries"].push_back(retry_json(r));
  // What the program's own output says went wrong, for the readers: the
  // library's message of a set_gfx_mode() that failed, and Wine's last.
  j["gfx_mode_failed"] = or_null(!gfx_mode_failure(r.stderr_text).empty(), gfx_mode_failure(r.stderr_text));
  j["wine_message"] = or_null(!wine_message(r.stderr_text).empty(), wine_message(r.stderr_text));
  // A negative time means none is known and becomes null; 0 is kept as a time.
  j["seconds"] = or_null(p.seconds >= 0, p.seconds);
  j["strict"] = p.strict ? strict_json(*p.strict) : json(nullptr);
  j["driver"] = p.driver;
  j["libraries_loaded"] = p.allegro_loaded;
  // The first of "libraries_loaded", repeated for readers that want a single name; null when the
  // list is empty or no page was seen.
  j["library_loaded"] = or_null(r.page_seen && !p.allegro_loaded.empty(),
                                p.allegro_loaded.empty() ? json() : json(p.allegro_loaded[0]));
  j["visual"] = or_null(r.page_seen, r.visual.describe());
  j["precision"] = or_null(p.model.has_value(), p.model ? json(p.model->precision()) : json());
  j["stderr"] = r.stderr_text;
  j["stderr_after_kill"] = r.stderr_after_kill;
  j["backtraces"] = r.backtraces;
  j["capture"] = or_null(r.page_seen, json{{"width", r.page.w}, {"height", r.page.h},
                                           {"read_from", r.own_contents ? "own contents" : "screen"},
                                           {"not_judged", r.not_judged}});
  // Null unless a page was judged on a colormapped visual, so an empty "faults" list says the
  // cells were looked at and none was recorded as wrong.
  if (p.judged && r.visual.colormapped()) {
    json faults = json::array();
    for (const CellFault &f : p.colormap_faults)
      faults.push_back({{"cell", f.index}, {"held", colour_cell(f.held)}, {"wanted", colour_cell(f.wanted)}});
    j["colormap"] = {{"cells_used", p.cells_used}, {"faults", faults}};
  } else {
    j["colormap"] = nullptr;
  }
  // The lambdas below copy this pointer into p.model, which is sound because regions() uses them
  // before `p` can go away. Without a model the raw pixel value stands for itself.
  const DisplayModel *m = p.model ? &*p.model : nullptr;
  j["regions"] = regions(p.judged ? &p.cmp : nullptr,
                         [m](uint32_t v) { return m ? m->stands_for(v) : v; },
                         [m](uint32_t v) { return m ? m->colour(v) : hex_colour(v); });
  return j;
}

json between(const Verdict &v) {
  json j;
  j["title"] = between_title();
  j["compared"] = v.compared;
  j["size_matches"] = v.compared && v.between.size_matches;
  j["caption_1_apart"] = caption_1_apart(v);
  // The first program's model, or else the second's. Verdict::colour() searches in the same order,
  // so "rgb" and "said" of a pixel come from one model.
  const DisplayModel *m = v.programs[0].model ? &*v.programs[0].model
                          : v.programs[1].model ? &*v.programs[1].model
                                                : nullptr;
  // Of each region: "actual" is the first program's pixel, "expected" the second's.
  j["regions"] = regions(v.compared ? &v.between : nullptr,
                         [m](uint32_t p) { return m ? m->stands_for(p) : p; },
                         [&v](uint32_t p) { return v.colour(p); });
  return j;
}

}  // namespace

std::string json_report(const Verdict &v) {
  json j;
  j["format"] = kResultsFormat;
  j["exit_status"] = v.exit_status();
  j["headline"] = v.headline();
  j["problem"] = v.problem;
  // The 0 never reaches the output: it only gives the conditional a value when there is no decoded
  // sheet, and or_null() then writes null.
  j["sheet"] = {{"path", v.sheet},
                {"width", or_null(v.decoded.has_value(), v.decoded ? v.decoded->pixels.w : 0)},
                {"height", or_null(v.decoded.has_value(), v.decoded ? v.decoded->pixels.h : 0)}};
  j["run"] = run_info_json(v.run);
  j["library"] = {{"description", v.library_description}, {"file", v.library_file},
                  {"loaded", library_loaded(v)},
                  {"package", or_null(v.package.has_value(), v.package ? json(v.package->name) : json())},
                  {"version", or_null(v.package.has_value(), v.package ? json(v.package->version) : json())}};
  j["display"] = {{"name", v.display}, {"private", v.private_display},
                  {"depth", or_null(v.private_display, v.depth)},
                  {"screen", or_null(v.private_display, v.screen)}, {"server", v.kind.server},
                  {"window_manager", v.kind.window_manager}, {"compositing_manager", v.kind.compositing_manager},
                  {"composite", v.kind.composite}, {"keys_by_person", v.keys_by_person}};
  j["converter"] = converter_name(v.converter);
  j["converter_description"] = converter_description(v.converter);
  j["driver_asked"] = v.driver_asked;
  // Stays an empty array, not null, when a problem kept the programs from being run.
  j["programs"] = json::array();
  if (v.problem.empty())
    for (const ProgramVerdict &p : v.programs) j["programs"].push_back(program(p));
  // Written even when nothing was compared; each region then reads "not judged".
  j["between"] = between(v);
  // Bytes the text shows as they are (a program's stderr) may not be UTF-8.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// With exceptions turned off, text that does not parse gives a discarded value, which is no
// object, so empty or broken text returns false. Both keys must be there, but their values are not
// looked at.
bool is_results_file(const std::string &text) {
  const json j = json::parse(text, nullptr, false);
  return j.is_object() && j.contains("format") && j.contains("exit_status");
}
