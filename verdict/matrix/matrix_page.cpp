#include "matrix_page.h"

#include <cstdio>
#include <map>

#include "html.h"
#include "page_layout.h"

namespace {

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

std::string times(const LegOutcome &o) {
  return joined(o, " / ", [](const ProgramSeen &p) {
    char ms[32];
    std::snprintf(ms, sizeof ms, "%.0f ms", p.ms_to_page);
    return p.page_seen ? std::string(ms) : std::string("no page");
  });
}

int retries(const LegOutcome &o) {
  int n = 0;
  for (const ProgramSeen &p : o.programs) n += p.retries;
  return n;
}

}  // namespace

std::string leg_patches(const Leg &l, const LegOutcome &o) {
  if (!o.patches) return l.system == "x11" ? "none: Debian's installed library" : "not recorded";
  if (o.patches->empty()) return "none";
  std::string s;
  for (const LibraryPatch &p : *o.patches) s += (s.empty() ? "" : ", ") + p.name + " (" + p.kind + ")";
  return s;
}

namespace {

std::string visual(const Leg &l, const LegOutcome &o) {
  for (const ProgramSeen &p : o.programs)
    if (p.page_seen) return p.visual;
  return "depth " + std::to_string(l.depth) + " asked";
}

// A region's cell: "ok" when every program judged drew it right, else each
// wrong program's pixels; empty when no program's region was judged.
struct RegionCell {
  std::string text;
  std::string expected_rgb, actual_rgb;  // of the first program wrong there
};

RegionCell region_cell(const LegOutcome &o, const std::string &region) {
  RegionCell c;
  for (const ProgramSeen &p : o.programs)
    for (const ProgramSeen::Region &r : p.regions) {
      if (r.name != region || r.wrong < 0) continue;
      if (r.wrong == 0) {
        if (c.text.empty()) c.text = "ok";
        continue;
      }
      if (c.text == "ok") c.text.clear();
      if (c.expected_rgb.empty()) c.expected_rgb = r.expected_rgb, c.actual_rgb = r.actual_rgb;
      c.text += (c.text.empty() ? "" : ", ") + short_name(p.name) + ": " + std::to_string(r.wrong) + " px";
    }
  return c;
}

}  // namespace

const char *leg_state_class(const std::string &state) {
  return state == "right" || state.rfind("fixed by ", 0) == 0 ? "right" : state == "known fault" ? "known" : state == "not available" ? "na" : "bad";
}

int Matrix::status() const {
  int worst = 0;
  for (const LegOutcome &o : outcomes) worst = std::max(worst, o.code);
  return worst;
}

std::string matrix_text(const Matrix &m) {
  std::string s;
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const LegOutcome &o = m.outcomes[i];
    char head[200];
    std::snprintf(head, sizeof head, "%-12s %-8s %-5s depth %-3d %-5s %-14s ", l.name.c_str(), l.system.c_str(),
                  l.driver.c_str(), l.depth, l.renderer.c_str(), o.state.c_str());
    s += head + ("drew: " + drew(o) + "; page: " + times(o) + "; retries: " + std::to_string(retries(o)) +
                 "; patches: " + leg_patches(l, o) + (o.note.empty() ? "" : "; " + o.note) + "\n");
  }
  return s;
}

std::string matrix_tsv(const Matrix &m) {
  std::string s = "#leg\tsystem\tdriver\tstate\tdrew\tdiffering\tpatches\tretries\n";
  for (size_t i = 0; i < m.legs.size(); ++i) {
    const Leg &l = m.legs[i];
    const LegOutcome &o = m.outcomes[i];
    std::string drivers, differing;
    for (const std::string &d : o.drivers) drivers += (drivers.empty() ? "" : " ") + d;
    for (const ProgramSeen &p : o.programs)
      for (const ProgramSeen::Region &r : p.regions)
        if (r.wrong > 0) differing += (differing.empty() ? "" : ";") + p.name + " " + r.name;
    s += l.name + "\t" + l.system + "\t" + l.driver + "\t" + o.state + "\t" + drivers + "\t" + differing + "\t" +
         leg_patches(l, o) + "\t" + std::to_string(retries(o)) + "\n";
  }
  return s;
}

std::string matrix_html(const Matrix &m) {
  const std::string title = m.as_released ? "Driver matrix: the library as released" : "Driver matrix";
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
                  "</title>\n<style>" + std::string(kHtmlStyle) + "</style></head><body>\n<h1>" + title + "</h1>\n";
  s += "<p id=\"status\">" + html_escape("Exit status " + std::to_string(m.status()) + ". Library: " + m.library + ".") +
       "</p>\n<table class=\"matrix\">\n";
  // Row 1: the systems; row 2: the legs, each linking to its report.
  s += "<tr><th></th>";
  for (size_t i = 0; i < m.legs.size();) {
    size_t span = 1;
    while (i + span < m.legs.size() && m.legs[i + span].system == m.legs[i].system) ++span;
    s += "<th colspan=\"" + std::to_string(span) + "\">" + html_escape(m.legs[i].system) + "</th>";
    i += span;
  }
  s += "</tr>\n<tr><th></th>";
  for (const Leg &l : m.legs)
    s += "<th><a href=\"" + html_escape(l.name) + "/report.html\">" + html_escape(l.name) + "</a></th>";
  s += "</tr>\n";
  auto row = [&](const std::string &title, const std::string &id, auto value, bool by_state) {
    s += "<tr data-row=\"" + html_escape(id) + "\"><th class=\"row\">" + html_escape(title) + "</th>";
    for (size_t i = 0; i < m.legs.size(); ++i) {
      const std::string cls = by_state ? std::string("info ") + leg_state_class(m.outcomes[i].state) : "info";
      s += "<td class=\"" + cls + "\" data-leg=\"" + html_escape(m.legs[i].name) + "\">" +
           html_escape(value(m.legs[i], m.outcomes[i])) + "</td>";
    }
    s += "</tr>\n";
  };
  row("state", "state", [](const Leg &, const LegOutcome &o) { return o.state + (o.note.empty() ? "" : ": " + o.note); }, true);
  row("asked for", "asked", [](const Leg &l, const LegOutcome &) { return l.title(); }, false);
  row("in the suite", "suite", [](const Leg &l, const LegOutcome &) {
    return l.asserted ? std::string("asserted") : "reported only: " + l.reported_why;
  }, false);
  row("library's patches", "patches", [](const Leg &l, const LegOutcome &o) { return leg_patches(l, o); }, false);
  row("driver that drew", "drew", [](const Leg &, const LegOutcome &o) { return drew(o); }, false);
  row("X server", "visual", [](const Leg &l, const LegOutcome &o) { return visual(l, o); }, false);
  row("time to page (sysbuf / membuf)", "time", [](const Leg &, const LegOutcome &o) { return times(o); }, false);
  row("retries", "retries", [](const Leg &, const LegOutcome &o) { return std::to_string(retries(o)); }, false);
  for (const std::string &region : page_regions()) {
    s += "<tr data-row=\"region\"><th class=\"row\">" + html_escape(region) + "</th>";
    for (size_t i = 0; i < m.legs.size(); ++i) {
      const RegionCell c = region_cell(m.outcomes[i], region);
      const char *cls = c.text.empty() ? "na" : c.text == "ok" ? "ok" : m.outcomes[i].state == "known fault" ? "known" : "bad";
      std::string text = c.text.empty() ? "–" : html_escape(c.text);
      if (!c.expected_rgb.empty())
        text += "<br>" + html_swatch(std::stoul(c.expected_rgb.substr(1), nullptr, 16), "expected") + " " +
                html_swatch(std::stoul(c.actual_rgb.substr(1), nullptr, 16), "got");
      s += "<td class=\"" + std::string(cls) + "\" data-leg=\"" + html_escape(m.legs[i].name) +
           "\" data-region=\"" + html_escape(region) + "\">" + text + "</td>";
    }
    s += "</tr>\n";
  }
  s += "</table>\n<p>Each region's cell: <b>ok</b> when both programs drew it right, else the wrong pixels of each "
       "program (sysbuf, membuf) and the colours of the first one; – when it was not judged. A leg <em>reported "
       "only</em> is run and shown here, but the suite does not assert its outcome. The library's patches: each "
       "with its kind, <em>harness</em> (only what the library needs to build or run here), <em>fix</em> (a fault "
       "of the library mended) or <em>fault</em> (one put in to test this test); a leg whose known fault its fix "
       "removes is <em>fixed by</em> that patch.</p>\n</body></html>\n";
  return s;
}
