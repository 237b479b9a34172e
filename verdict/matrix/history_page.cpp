#include "history_page.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "html.h"
#include "leg_words.h"
#include "run_read.h"
#include "text.h"

namespace {

// The first line of a small file, "" when there is none.
std::string first_line_of(const std::string &path) { return first_line(read_text(path).value_or("")); }

// What a cell adds under its state, where the state alone does not say
// enough: why a leg was not judged (its first 100 characters; the whole in
// the cell's title), and for cells that differ how many of each program's
// regions do.  A known fault's reason or a fix's note is the same in every
// row and is left to the title.
std::string detail(const Leg &l, const LegOutcome &o) {
  if (o.state == State::not_judged) {
    const std::string note = leg_note(l, o);
    return note.size() > 100 ? note.substr(0, 99) + "…" : note;
  }
  if (o.state != State::differs && o.state != State::xpass) return "";
  std::map<std::string, int> wrong;
  for (const ProgramSeen &p : o.programs)
    for (const ProgramSeen::Region &r : p.regions)
      if (r.wrong > 0) ++wrong[p.name];
  std::string s;
  for (const auto &[program, n] : wrong)
    s += (s.empty() ? "" : ", ") + program + ": " + std::to_string(n) + (n == 1 ? " region" : " regions");
  return s;
}

}  // namespace

History read_history(const std::string &out, const std::vector<Leg> &legs, const std::vector<std::string> &folders) {
  History h;
  h.legs = legs;
  for (const std::string &folder : folders) {
    HistoryRevision r;
    const std::string dir = out + "/" + folder;
    r.folder = folder;
    r.revision = first_line_of(dir + "/revision");
    if (r.revision.empty()) r.revision = folder;
    r.commit = first_line_of(dir + "/commit");
    if (std::filesystem::exists(dir + "/failure.txt")) {
      r.failure = trimmed(read_text(dir + "/failure.txt").value_or(""));
      if (r.failure.empty()) r.failure = "the matrix gave no report";
    }
    // The revision's matrix, read as every run is; the runs of each leg as
    // it says.  Without its report, each leg's folder as it was left.
    RunRead run;
    std::string error;
    const bool matrix = std::filesystem::exists(dir + "/matrix.json") && read_run(dir, legs, &run, &error);
    for (const Leg &l : legs) {
      const std::string leg_dir = dir + "/" + l.name;
      LegOutcome o;
      const auto in_run = std::find_if(run.legs.begin(), run.legs.end(),
                                       [&l](const RunLeg &rl) { return rl.leg.name == l.name; });
      if (matrix && in_run != run.legs.end()) {
        o = in_run->outcome;
      } else if (!r.failure.empty() && !std::filesystem::exists(leg_dir)) {
        o = not_judged(o, NotJudged::no_report, r.failure);
      } else if (matrix && !error.empty()) {
        o = not_judged(o, NotJudged::no_report, error);
      } else {
        o = read_matrix_leg(dir, l, 1).outcome;
      }
      r.outcomes.push_back(o);
      r.has_report.push_back(std::filesystem::exists(leg_dir + "/report.html"));
    }
    h.revisions.push_back(r);
  }
  return h;
}

std::string history_tsv(const History &h) {
  std::string s = "#revision\tcommit\tleg\tstate\n";
  for (const HistoryRevision &r : h.revisions)
    for (size_t i = 0; i < h.legs.size(); ++i)
      s += r.revision + "\t" + (r.commit.empty() ? "-" : r.commit) + "\t" + h.legs[i].name + "\t" +
           leg_state_text(h.legs[i], r.outcomes[i]) + "\n";
  return s;
}

std::string history_html(const History &h, const std::string &title) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                  "</title>\n<style>" + std::string(kHtmlStyle) + "</style></head><body>\n<h1>" +
                  html_escape(title) + "</h1>\n<table class=\"matrix\">\n";
  s += "<tr><th></th>";
  for (size_t i = 0; i < h.legs.size();) {
    size_t span = 1;
    while (i + span < h.legs.size() && h.legs[i + span].system == h.legs[i].system) ++span;
    s += "<th colspan=\"" + std::to_string(span) + "\">" + html_escape(h.legs[i].system) + "</th>";
    i += span;
  }
  s += "</tr>\n<tr><th>revision</th>";
  for (const Leg &l : h.legs) s += "<th title=\"" + html_escape(l.title()) + "\">" + html_escape(l.name) + "</th>";
  s += "</tr>\n";
  for (const HistoryRevision &r : h.revisions) {
    const std::string commit = r.commit.substr(0, 12);
    s += "<tr data-revision=\"" + html_escape(r.revision) + "\"><th class=\"row\"><a href=\"" +
         html_escape(r.folder) + "/index.html\">" + html_escape(r.revision) + "</a>" +
         (commit.empty() ? "" : "<br><small>" + html_escape(commit) + "</small>") + "</th>";
    for (size_t i = 0; i < h.legs.size(); ++i) {
      const LegOutcome &o = r.outcomes[i];
      std::string state = html_escape(leg_state_text(h.legs[i], o));
      const std::string note = leg_note(h.legs[i], o);
      if (r.has_report[i])
        state = "<a href=\"" + html_escape(r.folder + "/" + h.legs[i].name) + "/report.html\">" + state + "</a>";
      const std::string more = detail(h.legs[i], o);
      s += "<td class=\"info " + std::string(leg_state_class(o)) + "\" data-leg=\"" +
           html_escape(h.legs[i].name) + "\" data-state=\"" + state_name(o.state) + "\"" +
           (note.empty() ? "" : " title=\"" + html_escape(note) + "\"") + ">" +
           state + (more.empty() ? "" : "<br><small>" + html_escape(more) + "</small>") + "</td>";
    }
    s += "</tr>\n";
  }
  s += "</table>\n<p>Each row a revision of the library (its commit below it, linked to that revision's driver "
       "matrix), each column a leg; each cell the leg's state by the matrix's rules, linked to the leg's report "
       "where the leg ran. <em>not judged</em> says why: a library that did not build for the leg's system, or "
       "a page that could not be judged.</p>\n</body></html>\n";
  return s;
}
