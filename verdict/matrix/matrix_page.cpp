/*
 * Turns a Matrix, the legs run and the outcome judged for each, into its five written forms: plain
 * text, TSV, HTML, JSON and JUnit XML. The writers walk m.legs and m.outcomes by the same index
 * without checking it, so the two vectors must be of equal length and order. Small helpers word
 * the facts shared between the forms, such as drivers, patches, times and wrong regions.
 * m.run_outcomes, which holds the single runs of each leg, may be absent, and the writers then
 * show or use the leg's own outcome. Nothing here touches a file: the caller writes the strings.
 */
#include "matrix_page.h"

#include <cstdio>
#include <map>

#include <nlohmann/json.hpp>

#include "html.h"
#include "junit.h"
#include "leg_words.h"
#include "page_layout.h"

namespace {

// The test is for strictly longer than the suffix, so a program named just "_test" keeps its name
// instead of becoming empty: "sysbuf_test" gives "sysbuf", "_test" stays "_test".
std::string short_name(const std::string &program) {
  const std::string suffix = "_test";
  return program.size() > suffix.size() && program.compare(program.size() - suffix.size(), suffix.size(), suffix) == 0
             ? program.substr(0, program.size() - suffix.size())
             : program;
}

// The programs of a leg as seen; both, without a page, when it has no results.
std::vector<ProgramSeen> programs(const LegOutcome &o) {
  if (!o.programs.empty()) return o.programs;
  std::vector<ProgramSeen> none;
  for (Program p : kPrograms) {
    none.emplace_back();
    none.back().name = program_name(p);
  }
  return none;
}

// `each` is a plain function pointer, so the lambdas passed in can capture nothing: all they show
// must come from the ProgramSeen they are given.
std::string joined(const LegOutcome &o, const char *separator,
                   std::string (*each)(const ProgramSeen &)) {
  std::string s;
  for (const ProgramSeen &p : programs(o)) s += (s.empty() ? "" : separator) + each(p);
  return s;
}

std::string drew(const LegOutcome &o) {
  return joined(o, "; ", [](const ProgramSeen &p) {
    return short_name(p.name) + ": " + (p.page_seen ? p.drew : std::string("no page"));
  });
}

// "XWIN / XWIN": the driver each program drew with, "no page" without one.
std::string drew_ids(const LegOutcome &o) {
  // The ID is the text before the first space of the probe's line; with no space find gives npos
  // and substr keeps the whole line.
  return joined(o, " / ", [](const ProgramSeen &p) {
    return p.page_seen ? p.drew.substr(0, p.drew.find(' ')) : std::string("no page");
  });
}

// The time to page of each program, rounded to whole milliseconds: 1234.6 becomes "1235 ms". The
// number is formatted even when there was no page, but then it is not used.
std::string times(const LegOutcome &o) {
  return joined(o, " / ", [](const ProgramSeen &p) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.0f ms", p.ms_to_page);
    return p.page_seen ? std::string(ms) : std::string("no page");
  });
}

// Summed over both programs' lists of retries; a leg without results counts 0, not "unknown".
int retries(const LegOutcome &o) {
  int n = 0;
  for (const ProgramSeen &p : o.programs) n += static_cast<int>(p.retries.size());
  return n;
}

}  // namespace

// Tells three cases apart: no record of patches (the installed library for X11, "not recorded" for
// any other system), a record that is empty ("none"), and a list, joined as "NAME (KIND), NAME
// (KIND)". Testing o.patches alone would not separate the last two, as an optional holding an
// empty list is still set.
std::string leg_patches(const Leg &l, const LegOutcome &o) {
  if (!o.patches) return l.system == "x11" ? "none: Debian's installed library" : "not recorded";
  if (o.patches->empty()) return "none";
  std::string s;
  for (const LibraryPatch &p : *o.patches) s += (s.empty() ? "" : ", ") + p.name + " (" + p.kind + ")";
  return s;
}

namespace {

// What the first program with a page saw of the X server. Without any page only the depth asked
// for is known, and the word "asked" keeps it from being read as a measurement.
std::string visual(const Leg &l, const LegOutcome &o) {
  for (const ProgramSeen &p : o.programs)
    if (p.page_seen) return p.visual;
  return "depth " + std::to_string(l.depth) + " asked";
}

// The folder of the leg's report, relative to the matrix's page: LEG, or
// LEG/run-K of the run that speaks for a leg run several times.
std::string report_folder(const Leg &l, const LegOutcome &o) {
  // With the leg "xwin", a folder "out/xwin/run-3" gives "xwin/run-3", and "out/xwin", from a
  // single run, has no match and gives "xwin". The search goes from the end, so that a folder of
  // the same shape higher up in the output path is not taken for the leg's. The +1 drops the
  // leading slash, which would make the link absolute.
  const std::string runs = "/" + l.name + "/run-";
  const size_t at = o.dir.rfind(runs);
  return at == std::string::npos ? l.name : o.dir.substr(at + 1);
}

// A region's cell: "ok" when every program judged drew it right, else each
// wrong program's pixels, where the first is and its colours; empty when no
// program's region was judged.  It links to the region in the leg's report:
// the first wrong program's enlarged pictures, or the first program's row.
struct RegionCell {
  // matrix_html turns "bad" into "known" when the leg's state is a known fault, so region_cell
  // itself knows nothing of that fourth class.
  std::string cls;   // "ok", "bad" or "na"
  // Markup already, put into the page as it is; whatever goes in from the results must be escaped
  // here.
  std::string html;
  std::string href;  // relative to the matrix's page
};

// Goes through both programs' results for one region. Say the first program is right and the
// second has 12 wrong pixels: the link is first set to the first program's row and the class to
// "ok", then the second program moves the link to its enlarged pictures and makes the class "bad".
// In the other order the class is "bad" at once and the right program changes neither.
RegionCell region_cell(const Leg &l, const LegOutcome &o, const std::string &region) {
  RegionCell c{"na", "", ""};
  std::string wrong;
  const std::string report = report_folder(l, o) + "/report.html#";
  for (const ProgramSeen &p : o.programs)
    for (const ProgramSeen::Region &r : p.regions) {
      // A negative count means the region was not judged for this program. It must be passed over
      // before the test for 0, and it sets no link, so a region judged for no program stays "na"
      // without one.
      if (r.name != region || r.wrong < 0) continue;
      if (c.href.empty()) c.href = report + region_anchor(p.name, region);
      if (r.wrong == 0) {
        // Only "na" may become "ok": a program that drew the region right must not hide that the
        // other got it wrong.
        if (c.cls == "na") c.cls = "ok";
        continue;
      }
      // Tested before the class is set, so only the first wrong program moves the link; a second
      // one adds its text to the cell but leaves the link alone.
      if (c.cls != "bad") c.href = report + region_anchor(p.name, region) + kEnlargedSuffix;
      c.cls = "bad";
      // Drops the leading sign of the colour and reads the rest as hexadecimal, so "#ff0000"
      // becomes 0xff0000. A wrong region must carry both colours in this form, since substr throws
      // on an empty string and stoul on text that is no number.
      const unsigned long expected = std::stoul(r.expected_rgb.substr(1), nullptr, 16),
                          actual = std::stoul(r.actual_rgb.substr(1), nullptr, 16);
      // The count and the two colours at a glance; where the first wrong
      // pixel is, and the colours' values, on a hover.
      wrong += "<span class=\"wrong\" title=\"" +
               html_escape(p.name + ": " + std::to_string(r.wrong) + " px, first at (" + std::to_string(r.first_x) +
                           ", " + std::to_string(r.first_y) + "): expected " + r.expected_rgb + ", got " +
                           r.actual_rgb) +
               "\">" + html_escape(short_name(p.name) + " " + std::to_string(r.wrong) + " px") + "<br>" +
               html_swatch(expected, "") + "&rarr;" + html_swatch(actual, "") + "</span>";
    }
  c.html = c.cls == "bad" ? wrong : c.cls == "ok" ? "ok" : "–";
  return c;
}


// The differing regions of a leg, "sysbuf_test masked_blit fuel[1]", joined.
std::string differing(const LegOutcome &o, const char *separator) {
  std::string s;
  for (const std::string &r : differing_regions(o)) s += (s.empty() ? "" : separator) + r;
  return s;
}

}  // namespace

// The index of the first leg of the system whose patches are recorded, an empty record included.
// Both lengths bound the loop, so a shorter list of outcomes only ends the search.
std::optional<size_t> first_patched(const std::vector<Leg> &legs, const std::vector<LegOutcome> &outcomes,
                                    const std::string &system) {
  for (size_t i = 0; i < legs.size() && i < outcomes.size(); ++i)
    if (legs[i].system == system && outcomes[i].patches) return i;
  return std::nullopt;
}

// Anything but "x11" is called Windows, so a third system in the table would need its own case
// here.
const char *system_title(const std::string &system) { return system == "x11" ? "Linux" : "Windows"; }

// Joins up to four parts: the library as the caller named it, the patches of the Linux and of the
// Windows build, and the installed package of the X11 legs. A part that no leg recorded is left
// out. One leg speaks for all those of its system, which holds only while they all ran the same
// build.
std::string matrix_library(const Matrix &m) {
  // Both systems' builds had their own patches.
  std::string patched;
  for (const char *system : {"x11", "windows"})
    if (const std::optional<size_t> i = first_patched(m.legs, m.outcomes, system))
      patched += std::string("; ") + system_title(system) + " library's patches: " + leg_patches(m.legs[*i], m.outcomes[*i]);
  std::string package;
  // The first X11 run whose results name a package ends both loops: the break leaves the leg's
  // runs, and the test of package.empty() leaves the legs.
  for (size_t i = 0; i < m.legs.size() && package.empty(); ++i) {
    if (m.legs[i].system != "x11") continue;
    for (const LegOutcome &r : m.run_outcomes.empty() ? std::vector<LegOutcome>{m.outcomes[i]} : m.run_outcomes[i]) {
      // The results may be null when a run left none, and value() throws on anything but an
      // object, hence the check before it and the one on lib after it.
      const nlohmann::json &lib = r.results.is_object() ? r.results.value("library", nlohmann::json()) : nlohmann::json();
      if (lib.is_object() && lib.value("package", nlohmann::json()).is_string()) {
        package = "Debian package " + lib["package"].get<std::string>() + " " + lib.value("version", std::string());
        break;
      }
    }
  }
  return m.library + patched + (package.empty() ? "" : "; X11 legs: " + package);
}

// The highest code wins, so a leg that was not judged (2) outweighs one that differs (1): codes 0,
// 1 and 2 give 2, codes 0, 1 and 0 give 1. A matrix without outcomes gives 0.
int Matrix::status() const {
  int worst = 0;
  for (const LegOutcome &o : outcomes) worst = std::max(worst, o.code());
  return worst;
}

std::string matrix_text(const Matrix &m) {
  std::string s = "run: " + run_info_text(m.run) + (m.runs > 1 ? "; " + std::to_string(m.runs) + " runs of each leg" : "") +
                  "\nlibrary: " + matrix_library(m) + "\n";
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const LegOutcome &o = m.outcomes[i];
    char head[200];
    // The widths line the legs up in columns; a longer value shifts the rest of its line rather
    // than being cut. Only a head beyond 199 characters is cut, as snprintf keeps within the
    // buffer.
    std::snprintf(head, sizeof head, "%-12s %-8s %-5s depth %-3d %-5s %-14s ", l.name.c_str(), l.system.c_str(),
                  l.driver.c_str(), l.depth, l.renderer.c_str(), leg_state_text(l, o).c_str());
    const std::string note = leg_note(l, o);
    s += head + ("drew: " + drew(o) + "; page: " + times(o) + "; retries: " + std::to_string(retries(o)) +
                 "; patches: " + leg_patches(l, o) + "; took: " + duration_text(o.seconds) +
                 (m.runs > 1 ? "; runs: " + tally_text(l, o) : "") + (note.empty() ? "" : "; " + note) + "\n");
  }
  return s;
}

// The fields of a row must stay in the order of the header's names. They are written without
// escaping, so a tab or a line break inside a value would shift the columns.
std::string matrix_tsv(const Matrix &m) {
  std::string s = "# run: " + run_info_text(m.run) + "\n# library: " + matrix_library(m) + "\n" +
                  "#leg\tsystem\tdriver\tstate\tdrew\tdiffering\tpatches\tretries\truns\tseconds\n";
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const LegOutcome &o = m.outcomes[i];
    std::string drivers;
    for (const std::string &d : o.drivers) drivers += (drivers.empty() ? "" : " ") + d;
    // Stays "-" when the time is negative, which stands for not known; seconds_json makes the same
    // case null.
    char seconds[32] = "-";
    if (o.seconds >= 0) std::snprintf(seconds, sizeof seconds, "%.1f", o.seconds);
    // The differing regions are parted by ";" because each holds spaces of its own.
    s += l.name + "\t" + l.system + "\t" + l.driver + "\t" + leg_state_text(l, o) + "\t" + drivers + "\t" +
         differing(o, ";") + "\t" + leg_patches(l, o) + "\t" + std::to_string(retries(o)) + "\t" + tally_text(l, o) +
         "\t" + seconds + "\n";
  }
  return s;
}

// Shared by the leg's heading in matrix_html and by the link that with_link_to_matrix writes, so
// that the two cannot drift apart.
std::string matrix_leg_anchor(const std::string &leg) { return "leg-" + leg; }

// Can be run again on a report that already has the link, as when the matrix's report is made anew
// over the same folders: the old paragraph is taken out first, so links do not pile up and a
// changed target is replaced.
std::string with_link_to_matrix(const std::string &report, const std::string &leg, const std::string &matrix) {
  const std::string start = "<p id=\"matrix-link\">", body = "<body>\n";
  std::string page = report;
  const size_t old = page.find(start);
  // The 5 is the length of the closing tag with its line break, which go too. With the paragraph
  // at 120 and its end found at 300, 300 + 5 - 120 = 185 characters are erased.
  if (old != std::string::npos) page.erase(old, page.find("</p>\n", old) + 5 - old);
  const size_t at = page.find(body);
  // Without the body tag on a line of its own there is no place for the link, and the report is
  // returned untouched, not the copy that may have lost its old link.
  if (at == std::string::npos) return report;
  return page.insert(at + body.size(), start + "<a href=\"" + html_escape(matrix) + "#" + html_escape(matrix_leg_anchor(leg)) +
                                           "\">The driver matrix</a>: this is its leg " + html_escape(leg) +
                                           ".</p>\n");
}

// Builds the page as one string, row by row. Each row must add exactly one cell for each leg, in
// the order of m.legs, or the columns no longer stand under their headings.
std::string matrix_html(const Matrix &m) {
  const std::string title = m.as_released ? "Driver matrix: the library as released" : "Driver matrix";
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                  "</title>\n<style>" + std::string(kHtmlStyle) + "</style></head><body>\n<h1>" + title + "</h1>\n";
  s += "<p id=\"status\">" + html_escape("Exit status " + std::to_string(m.status()) + ". Library: " + matrix_library(m) + ".") +
       "</p>\n" + run_info_html(m.run) +
       (m.runs > 1 ? "<p id=\"runs\">" + std::to_string(m.runs) + " runs of each leg.</p>\n" : "") +
       "<table class=\"matrix\">\n<colgroup><col class=\"rows\"></colgroup>\n";
  // Row 1: the systems; row 2: the legs, each linking to its report.
  s += "<tr><th></th>";
  // Neighbouring legs of one system share a heading: x11, x11, windows gives cells spanning 2 and
  // 1. Only neighbours are joined, so a system that comes up again later gets a second heading and
  // the columns still match. The loop moves on by the span, not by one.
  for (size_t i = 0; i < m.legs.size();) {
    size_t span = 1;
    while (i + span < m.legs.size() && m.legs[i + span].system == m.legs[i].system) ++span;
    s += "<th colspan=\"" + std::to_string(span) + "\">" + html_escape(m.legs[i].system) + "</th>";
    i += span;
  }
  s += "</tr>\n<tr><th></th>";
  for (size_t i = 0; i < m.legs.size(); ++i)
    s += "<th id=\"" + html_escape(matrix_leg_anchor(m.legs[i].name)) + "\"><a href=\"" +
         html_escape(report_folder(m.legs[i], m.outcomes[i])) + "/report.html\">" + html_escape(m.legs[i].name) +
         "</a></th>";
  s += "</tr>\n";
  // Adds a whole row of plain text. `value` is generic so that each caller can pass its own lambda
  // from leg and outcome to text; the text is escaped here, so the lambdas must not escape it or
  // return markup. Rows that need a link, a hover or a fold are written out by hand instead.
  auto row = [&](const std::string &title, const std::string &id, auto value, bool by_state) {
    s += "<tr data-row=\"" + html_escape(id) + "\"><th class=\"row\">" + html_escape(title) + "</th>";
    for (size_t i = 0; i < m.legs.size(); ++i) {
      const std::string cls = by_state ? std::string("info ") + leg_state_class(m.outcomes[i]) : "info";
      s += "<td class=\"" + cls + "\" data-leg=\"" + html_escape(m.legs[i].name) + "\">" +
           html_escape(value(m.legs[i], m.outcomes[i])) + "</td>";
    }
    s += "</tr>\n";
  };
  // The state, its note folded below it: a long one would make the row as
  // tall as the page.
  s += "<tr data-row=\"state\"><th class=\"row\">state</th>";
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const LegOutcome &o = m.outcomes[i];
    // An empty note gives just the state, without a fold that would open on nothing.
    const std::string state = leg_state_text(m.legs[i], o), note = leg_note(m.legs[i], o);
    s += "<td class=\"info " + std::string(leg_state_class(o)) + "\" data-leg=\"" + html_escape(m.legs[i].name) +
         "\" data-state=\"" + state_name(o.state) + "\">" +
         (note.empty() ? "<b>" + html_escape(state) + "</b>"
                       : "<details><summary><b>" + html_escape(state) + "</b></summary>" + html_escape(note) +
                             "</details>") +
         "</td>";
  }
  s += "</tr>\n";
  // What was asked for, in short (the driver, the programs' variant, the
  // depth, Wine's renderer, the strict DirectDraw), the whole of it on a
  // hover.
  s += "<tr data-row=\"asked\"><th class=\"row\">asked for</th>";
  for (const Leg &l : m.legs)
    s += "<td class=\"info\" data-leg=\"" + html_escape(l.name) + "\" title=\"" + html_escape(l.title()) + "\">" +
         html_escape(l.driver + (l.fullscreen() ? " fullscreen" : "") + " " + std::to_string(l.depth) +
                     (l.renderer == "-" ? "" : " " + l.renderer) + (l.strict.empty() ? "" : ", strict")) +
         "</td>";
  s += "</tr>\n";
  row("in the suite", "suite", [](const Leg &l, const LegOutcome &) {
    return l.asserted ? std::string("asserted") : "reported only: " + l.reported_why;
  }, false);
  row("library's patches", "patches", [](const Leg &l, const LegOutcome &o) { return leg_patches(l, o); }, false);
  // The driver each program drew with, its ID (the probe's whole line on a
  // hover).
  s += "<tr data-row=\"drew\"><th class=\"row\">driver that drew</th>";
  for (size_t i = 0; i < m.legs.size(); ++i)
    s += "<td class=\"info\" data-leg=\"" + html_escape(m.legs[i].name) + "\" title=\"" +
         html_escape(drew(m.outcomes[i])) + "\">" + html_escape(drew_ids(m.outcomes[i])) + "</td>";
  s += "</tr>\n";
  row("X server", "visual", [](const Leg &l, const LegOutcome &o) { return visual(l, o); }, false);
  row("time to page (sysbuf / membuf)", "time", [](const Leg &, const LegOutcome &o) { return times(o); }, false);
  row("retries", "retries", [](const Leg &, const LegOutcome &o) { return std::to_string(retries(o)); }, false);
  row("took", "took", [](const Leg &, const LegOutcome &o) { return duration_text(o.seconds); }, false);
  if (m.runs > 1) {
    // The tally, then every run's report, each in its state's colour.
    s += "<tr data-row=\"runs\"><th class=\"row\">runs</th>";
    for (size_t i = 0; i < m.legs.size(); ++i) {
      s += "<td class=\"info\" data-leg=\"" + html_escape(m.legs[i].name) + "\">" +
           html_escape(tally_text(m.legs[i], m.outcomes[i])) + "<span class=\"runs\">";
      // A leg with no recorded runs gets an empty list, and so its tally alone. The links take
      // each run's own folder, while the number shown is its place in the list counted from 1.
      const std::vector<LegOutcome> &each = i < m.run_outcomes.size() ? m.run_outcomes[i] : std::vector<LegOutcome>{};
      for (size_t k = 0; k < each.size(); ++k)
        s += "<a class=\"run " + std::string(leg_state_class(each[k])) + "\" href=\"" +
             html_escape(report_folder(m.legs[i], each[k])) + "/report.html\" title=\"" +
             html_escape("run " + std::to_string(k + 1) + ": " + leg_state_and_note(m.legs[i], each[k])) + "\">" +
             std::to_string(k + 1) + "</a>";
      s += "</span></td>";
    }
    s += "</tr>\n";
  }
  // The rows come from page_regions(), not from the results, so every leg has a cell in each: a
  // region with no judged result shows a dash.
  for (const std::string &region : page_regions()) {
    s += "<tr data-row=\"region\"><th class=\"row\">" + html_escape(region) + "</th>";
    for (size_t i = 0; i < m.legs.size(); ++i) {
      RegionCell c = region_cell(m.legs[i], m.outcomes[i], region);
      // Recolours a wrong region of a known fault, so that it does not look like a new one. The
      // pixels and the link stay, and right cells keep "ok". Only the leg's own outcome decides,
      // not the states of its single runs.
      if (c.cls == "bad" && m.outcomes[i].state == State::known_fault) c.cls = "known";
      // c.html goes in unescaped because region_cell has already made it markup; escaping it again
      // would show the tags as text.
      s += "<td class=\"" + c.cls + "\" data-leg=\"" + html_escape(m.legs[i].name) + "\" data-region=\"" +
           html_escape(region) + "\">" +
           (c.href.empty() ? c.html : "<a href=\"" + html_escape(c.href) + "\">" + c.html + "</a>") + "</td>";
    }
    s += "</tr>\n";
  }
  s += "</table>\n<p>Each region's cell: <b>ok</b> when both programs drew it right, else for each program "
       "(sysbuf, membuf) that did not its wrong pixels, the first of them on the page and its colours, expected "
       "&rarr; got; – when it was not judged. A cell links to the region in the leg's report (a wrong one to its "
       "enlarged pictures), and each leg's report links back here. A leg <em>reported "
       "only</em> is run and shown here, but the suite does not assert its outcome. The library's patches: each "
       "with its kind, <em>harness</em> (only what the library needs to build or run here), <em>fix</em> (a fault "
       "of the library mended) or <em>fault</em> (one put in to test this test); a leg whose known fault its fix "
       "removes is <em>fixed by</em> that patch.</p>\n</body></html>\n";
  return s;
}

namespace {

nlohmann::json seconds_json(double seconds) { return seconds < 0 ? nlohmann::json() : nlohmann::json(seconds); }

// The patches of the leg's library, each its kind and name; null for the
// installed library.
nlohmann::json patches_json(const LegOutcome &o) {
  // Null and an empty list differ for a reader of the JSON: null says no patches were recorded, an
  // empty list that the library was built with none.
  if (!o.patches) return nullptr;
  nlohmann::json list = nlohmann::json::array();
  for (const LibraryPatch &p : *o.patches) list.push_back({{"kind", p.kind}, {"name", p.name}});
  return list;
}

// A leg's outcome as data: its state's name and code, and beside them what
// the state carries (the fix, the runs, why it was not judged).
nlohmann::json outcome_json(const Leg &l, const LegOutcome &o) {
  using nlohmann::json;
  // Used for the leg as a whole and for each of its runs, so both have the same keys. What does
  // not apply is null rather than absent, apart from as_released, which is there only for an
  // intermittent fault. The patch named in the table appears as fixed_by only when the state or
  // with_fix says that it played a part.
  json j = {{"state", state_name(o.state)},
            {"code", o.code()},
            {"note", leg_note(l, o)},
            {"fixed_by", o.state == State::fixed || o.state == State::right_with_fix || o.with_fix ? json(l.fixed_by)
                                                                                                   : json()},
            {"with_fix", o.with_fix},
            {"not_judged", o.why == NotJudged::none ? json()
                                                    : json{{"why", not_judged_name(o.why)}, {"detail", o.detail}}},
            {"gfx_mode_failed", o.gfx_mode_failed.empty() ? json() : json(o.gfx_mode_failed)},
            {"wine_message", o.wine_message.empty() ? json() : json(o.wine_message)},
            {"did_not_end", o.did_not_end},
            {"drivers", o.drivers},
            {"library_patches", patches_json(o)},
            {"seconds", seconds_json(o.seconds)}};
  // These figures come from the table, not from this matrix, so they are the same in the leg and
  // in each of its runs.
  if (l.intermittent)
    j["as_released"] = {{"failed", l.released_failed}, {"runs", l.released_runs}, {"what", l.released_what},
                        {"how", l.released_how}};
  return j;
}

}  // namespace

std::string matrix_json(const Matrix &m) {
  using nlohmann::json;
  json j = {{"format", kMatrixFormat}, {"run", run_info_json(m.run)}, {"library", matrix_library(m)},
            {"as_released", m.as_released}, {"runs", m.runs}, {"exit_status", m.status()}};
  j["legs"] = json::array();
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const LegOutcome &o = m.outcomes[i];
    json tally = json::object();
    // States become keys by name, so only states that the tally holds appear; a reader should take
    // a missing one as 0.
    for (const auto &[state, count] : o.tally) tally[state_name(state)] = count;
    json runs = json::array();
    // Without recorded runs the leg's own outcome counts as its one run, so "runs" is never empty
    // for a leg the matrix has no list for.
    const std::vector<LegOutcome> each = m.run_outcomes.size() > i ? m.run_outcomes[i] : std::vector<LegOutcome>{o};
    for (const LegOutcome &r : each) {
      // The folder and the full results go with the runs only; the leg itself carries just the
      // summary.
      json run = outcome_json(l, r);
      run["dir"] = r.dir;
      run["results"] = r.results;
      runs.push_back(run);
    }
    json leg = {{"leg", l.name}, {"system", l.system}, {"driver", l.driver}, {"depth", l.depth},
                {"renderer", l.renderer}, {"title", l.title()}};
    // update overwrites keys that are already there, so a new key in outcome_json must not share a
    // name with the leg's fields above or the ones added next. Thus "library_patches" is the list
    // as data and "patches" its wording.
    leg.update(outcome_json(l, o));
    leg.update(json{{"state_text", leg_state_text(l, o)}, {"tally", tally}, {"runs_alike", o.runs_alike},
                    {"runs_needed", o.runs_needed}, {"patches", leg_patches(l, o)},
                    {"differing", differing_regions(o)}, {"runs", runs}});
    j["legs"].push_back(leg);
  }
  // Strings taken from outside, such as Wine's messages, may not be valid UTF-8. By default dump
  // throws on them; with replace each bad sequence becomes the replacement character and the
  // report is still written.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

// Each leg becomes one test case. The order of the tests matters, as the first that fits decides:
// did not end, not judged, skipped, failed. A leg that fits none keeps the default outcome of
// JunitCase, with its state and note in the output only.
std::string matrix_junit(const Matrix &m) {
  std::vector<JunitCase> cases;
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const LegOutcome &o = m.outcomes[i];
    JunitCase c;
    c.name = m.legs[i].name;
    c.seconds = o.seconds;
    const Leg &l = m.legs[i];
    const std::string note = leg_note(l, o);
    c.output = l.title() + ": " + leg_state_and_note(l, o) + (m.runs > 1 ? "; runs: " + tally_text(l, o) : "");
    // Asked before the code, so that a leg that did not end gets its own message and is not
    // reported as merely not judged.
    if (o.state == State::did_not_end) {
      c.outcome = JunitCase::Outcome::error, c.message = "did not end: " + note;
    } else if (o.code() == 2) {
      c.outcome = JunitCase::Outcome::error, c.message = "not judged: " + note;
    } else if (o.state == State::not_available || o.state == State::unjudgeable) {
      // Not judged and no fault: a driver not here, or a leg the table
      // declares unjudgeable here.
      c.outcome = JunitCase::Outcome::skipped, c.message = note;
    } else if (o.code() == 1) {
      // May be empty although the leg failed, as when a fault that was expected did not show; the
      // message is then the state and the note, without a dangling colon.
      const std::string regions = differing(o, ", ");
      c.outcome = JunitCase::Outcome::failed;
      c.message = leg_state_text(l, o) + (regions.empty() ? "" : ": " + regions) + (note.empty() ? "" : "; " + note);
      for (const ProgramSeen &p : o.programs)
        for (const ProgramSeen::Region &r : p.regions)
          if (r.wrong > 0)
            c.details += p.name + " " + r.name + ": " + std::to_string(r.wrong) + " px, first at (" +
                         std::to_string(r.first_x) + ", " + std::to_string(r.first_y) + "): expected " +
                         r.expected_rgb + ", got " + r.actual_rgb + "\n";
    }
    cases.push_back(c);
  }
  return junit_xml("matrix", cases, m.run, matrix_library(m));
}
