/*
 * Gathers the matrix runs of several library revisions into one History and renders it as plain
 * text, TSV, JSON and HTML. read_history makes one revision per folder, in_release_order sorts
 * them, and find_changes then walks the sorted list and records each leg's switches between good
 * and bad. A change stores positions in History::revisions, so sorting after find_changes would
 * leave those positions pointing at other revisions. The writers read the History without altering
 * it, so its run, bisect command and as_released flag have to be filled in first. Every revision's
 * outcomes and has_report run in step with History::legs, which the writers rely on when they
 * index by leg.
 */
#include "history_page.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "html.h"
#include "leg_words.h"
#include "matrix_page.h"
#include "run_read.h"
#include "text.h"

namespace {

// The first line of a small file, "" when there is none.
std::string first_line_of(const std::string &path) { return first_line(read_text(path).value_or("")); }

// What a cell adds under its state, where the state alone does not say
// enough: why a leg was not judged, whole (the cell wraps it), and for cells
// that differ which regions do, as the verdict's headline names them.  A
// known fault's reason or a fix's note is the same in every row and is left
// to the cell's title.
std::string detail(const Leg &l, const LegOutcome &o) {
  // The test for not_judged comes first because its whole note is wanted, not the regions.
  // history_html also compares this text when it decides whether two legs can share a cell.
  if (o.state == State::not_judged) return leg_note(l, o);
  if (o.state != State::differs && o.state != State::xpass) return "";
  return differing_text(o);
}

// Every leg's outcome of every revision, with its leg, for what a system's
// build had: each revision's legs of a system share its one build.
struct AllLegs {
  // The two lists run in step: outcomes[i] belongs to legs[i]. With 3 legs and 2 full revisions,
  // the second leg stands at 1 and again at 4.
  std::vector<Leg> legs;
  std::vector<LegOutcome> outcomes;
};
// Flattens the history revision by revision, so one index from first_patched picks both the leg
// and its outcome. The second bound in the loop keeps a revision with fewer outcomes than legs
// from being read past its end.
AllLegs all_legs(const History &h) {
  AllLegs a;
  for (const HistoryRevision &r : h.revisions)
    for (size_t i = 0; i < h.legs.size() && i < r.outcomes.size(); ++i)
      a.legs.push_back(h.legs[i]), a.outcomes.push_back(r.outcomes[i]);
  return a;
}

// The patches of every revision's library of either system, once each, in
// the order first met.
std::vector<LibraryPatch> patches_had(const History &h) {
  // A patch counts as met only when both kind and name agree, so one name recorded as a fix and as
  // a fault is kept twice. Outcomes without a record of patches add nothing.
  std::vector<LibraryPatch> had;
  for (const HistoryRevision &r : h.revisions)
    for (const LegOutcome &o : r.outcomes)
      if (o.patches)
        for (const LibraryPatch &p : *o.patches)
          if (std::none_of(had.begin(), had.end(),
                           [&p](const LibraryPatch &q) { return q.kind == p.kind && q.name == p.name; }))
            had.push_back(p);
  return had;
}

// A word for the shell: as it is when it needs no quotes, else in single
// quotes.
std::string quoted(const std::string &s) {
  // The empty string has to be quoted too, or the word would vanish from the command and shift
  // those after it.
  const bool plain = !s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                      "0123456789._/:=@%+,-") == std::string::npos;
  if (plain) return s;
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Takes the object of a found.json; find_changes makes sure it is an object before calling. Keys
// that are absent leave the defaults (not found, empty texts, status -1), and entries of "files"
// that are not strings are passed over.
BisectFound read_found(const nlohmann::json &j) {
  BisectFound f;
  f.found = j.value("found", false);
  f.commit = j.value("commit", std::string());
  f.subject = j.value("subject", std::string());
  if (j.contains("files") && j["files"].is_array())
    for (const auto &file : j["files"])
      if (file.is_string()) f.files.push_back(file.get<std::string>());
  f.why = j.value("why", std::string());
  f.status = j.value("status", -1);
  return f;
}

}  // namespace

Side bisect_side(State s) {
  // There is no default label, so a compiler that warns of unhandled enumerators can point out a
  // State added later. Until it gets a case, such a state ends as skip and takes no part in the
  // changes.
  switch (s) {
    case State::right:
    case State::fixed:
    case State::right_with_fix:
    case State::did_not_end:
      return Side::good;
    case State::differs:
    case State::breach:
    case State::xpass:
    case State::known_fault:
      return Side::bad;
    case State::not_judged:
    case State::unjudgeable:
    case State::not_available:
      break;
  }
  return Side::skip;
}

const char *side_name(Side s) { return s == Side::good ? "good" : s == Side::bad ? "bad" : "skip"; }

// Reads one revision per folder and, for each, one outcome and one has_report entry per leg,
// whatever could be read. A missing file leaves its field empty or at its default instead of
// ending the read, so one broken revision still gets its row.
History read_history(const std::string &out, const std::vector<Leg> &legs, const std::vector<std::string> &folders) {
  History h;
  h.legs = legs;
  for (const std::string &folder : folders) {
    HistoryRevision r;
    const std::string dir = out + "/" + folder;
    r.folder = folder;
    r.revision = first_line_of(dir + "/revision");
    // The revision's name labels its row and goes into the git command, so the folder's name
    // stands in when none was recorded.
    if (r.revision.empty()) r.revision = folder;
    r.commit = first_line_of(dir + "/commit");
    const std::string time = first_line_of(dir + "/commit_time");
    char *end = nullptr;
    const double t = std::strtod(time.c_str(), &end);
    // The whole line has to be a number: "1700000000" is taken, "1700000000 +0200" stops at the
    // space and is not. An empty line also leaves *end at zero, hence its own test, and a negative
    // time is refused because a value below 0 means not recorded.
    if (!time.empty() && !*end && t >= 0) r.commit_time = t;
    if (std::filesystem::exists(dir + "/failure.txt")) {
      r.failure = trimmed(read_text(dir + "/failure.txt").value_or(""));
      // The leg loop below tells a failed matrix by this text not being empty, so an empty
      // failure.txt still needs words.
      if (r.failure.empty()) r.failure = "the matrix gave no report";
    }
    // The revision's matrix, read as every run is; the runs of each leg as
    // it says.  Without its report, each leg's folder as it was left.
    RunRead run;
    std::string error;
    // The report's presence is tested first, so read_run is not called for a folder without one.
    // When matrix is false, the legs below are not looked up in the run.
    const bool matrix = std::filesystem::exists(dir + "/matrix.json") && read_run(dir, legs, &run, &error);
    if (matrix) r.library = run.library, r.run = run.run;
    r.has_page = std::filesystem::exists(dir + "/index.html");
    for (const Leg &l : legs) {
      const std::string leg_dir = dir + "/" + l.name;
      LegOutcome o;
      const auto in_run = std::find_if(run.legs.begin(), run.legs.end(),
                                       [&l](const RunLeg &rl) { return rl.leg.name == l.name; });
      // The matrix's own report is preferred. Failing that, the recorded failure is the reason
      // only where the leg left no folder; a folder that is there can still be judged from its
      // files.
      if (matrix && in_run != run.legs.end()) {
        o = in_run->outcome;
      } else if (!r.failure.empty() && !std::filesystem::exists(leg_dir)) {
        o = not_judged(o, NotJudged::no_report, r.failure);
      } else if (matrix && !error.empty()) {
        o = not_judged(o, NotJudged::no_report, error);
      } else {
        o = read_matrix_leg(dir, l, 1).outcome;
      }
      // Both lists grow once per leg in the same pass, which keeps them in step with h.legs.
      r.outcomes.push_back(o);
      r.has_report.push_back(std::filesystem::exists(leg_dir + "/report.html"));
    }
    h.revisions.push_back(r);
  }
  return h;
}

// Has to run before find_changes, which compares neighbours in this order and stores their
// positions.
void in_release_order(History *h) {
  std::stable_sort(h->revisions.begin(), h->revisions.end(), [](const HistoryRevision &a, const HistoryRevision &b) {
    // A dated revision goes before an undated one, and two undated ones compare as equal, so the
    // stable sort leaves them as given. Times 5, -1, 3 come out as 3, 5, -1.
    if (a.commit_time < 0 || b.commit_time < 0) return a.commit_time >= 0 && b.commit_time < 0;
    return a.commit_time < b.commit_time;
  });
}

// Walks each leg through the revisions on its own, comparing each judged one with the judged one
// before it. The old changes are cleared first, so a second call does not double them. `out` is
// needed only to look for the bisects' results.
void find_changes(const std::string &out, History *h) {
  h->changes.clear();
  for (size_t l = 0; l < h->legs.size(); ++l) {
    // Empty until the leg's first judged revision, so the revisions skipped before that belong to
    // no change.
    std::optional<size_t> last;  // the last revision judged
    std::vector<size_t> between;
    for (size_t r = 0; r < h->revisions.size(); ++r) {
      const Side side = bisect_side(h->revisions[r].outcomes[l].state);
      // A skipped revision is remembered but does not become `last`. Good, skip, bad at 0, 1, 2
      // thus gives one change from 0 to 2 with 1 between.
      if (side == Side::skip) {
        if (last) between.push_back(r);
        continue;
      }
      // Sides are compared, not states: going from differs to known_fault stays bad and is no
      // change.
      if (last && bisect_side(h->revisions[*last].outcomes[l].state) != side) {
        HistoryChange c;
        c.leg = l, c.from = *last, c.to = r, c.mend = side == Side::good, c.between = between;
        // Built from the folders' names, not the revisions' names, and relative to `out`. A bisect
        // has to leave its files under exactly this path to be found here, and the page uses the
        // same path for its link.
        c.dir = "bisect/" + h->legs[l].name + "/" + h->revisions[*last].folder + ".." + h->revisions[r].folder;
        const std::optional<std::string> found = read_text(out + "/" + c.dir + "/found.json");
        if (found) {
          // With exceptions turned off, text that is not JSON gives a discarded value, which is
          // not an object. The change then still gets a BisectFound, with the reason in `why`, so
          // the report shows that a bisect ran.
          const nlohmann::json j = nlohmann::json::parse(*found, nullptr, false);
          BisectFound f;
          if (j.is_object()) f = read_found(j);
          else f.why = "its found.json cannot be read";
          c.found = f;
        }
        h->changes.push_back(c);
      }
      // Moves on at every judged revision, changed or not, so a change starts at the nearest
      // judged revision before it and `between` holds only what was skipped since.
      last = r;
      between.clear();
    }
  }
}

// The change's positions have to fit this History as it stood when find_changes ran.
std::string change_text(const History &h, const HistoryChange &c) {
  const Leg &l = h.legs[c.leg];
  const HistoryRevision &from = h.revisions[c.from], &to = h.revisions[c.to];
  std::string s = l.name + ": " + leg_state_text(l, from.outcomes[c.leg]) + " up to " + from.revision + ", " +
                  leg_state_text(l, to.outcomes[c.leg]) + " from " + to.revision;
  if (!c.between.empty()) {
    s += " (not judged between them:";
    for (size_t i : c.between) s += " " + h.revisions[i].revision;
    s += ")";
  }
  return s;
}

std::string change_command(const History &h, const HistoryChange &c) {
  std::string step;
  // Each word is quoted by itself, so a path with a space stays one word while the spaces between
  // words still part them.
  for (const std::string &word : h.bisect.step) step += (step.empty() ? "" : " ") + quoted(word);
  // git bisect start takes the later revision first, then the earlier. For a mend the earlier one
  // is the faulty one, so the terms are renamed, and --find-fix makes the step exit 0 for a fault
  // and 1 for none, matching old and new.
  return "cd " + quoted(h.bisect.source) + " && git bisect start " +
         (c.mend ? "--term-old=broken --term-new=fixed " : "") + quoted(h.revisions[c.to].revision) + " " +
         quoted(h.revisions[c.from].revision) + " && git bisect run " + step + " --leg " +
         quoted(h.legs[c.leg].name) + (c.mend ? " --find-fix" : "");
}

// Gives "" when no bisect ran; changes_text and history_html test c.found first and so add no
// empty line for it.
std::string found_text(const HistoryChange &c) {
  if (!c.found) return "";
  const BisectFound &f = *c.found;
  if (!f.found) return "the bisect named no commit: " + (f.why.empty() ? "no reason recorded" : f.why);
  std::string files;
  for (const std::string &file : f.files) files += (files.empty() ? "" : ", ") + file;
  return std::string(c.mend ? "mended by " : "brought by ") + f.commit + " (" + f.subject + "); files: " +
         (files.empty() ? "none" : files);
}

std::string changes_text(const History &h) {
  std::string s;
  for (const HistoryChange &c : h.changes) {
    s += change_text(h, c) + "\n  bisect: " + change_command(h, c) + "\n";
    if (c.found) s += "  " + found_text(c) + "\n";
  }
  return s;
}

std::string history_json(const History &h) {
  using nlohmann::json;
  json revisions = json::array(), legs = json::array(), changes = json::array();
  for (const Leg &l : h.legs) legs.push_back(l.name);
  for (const HistoryRevision &r : h.revisions) {
    // Keyed by the leg's name, so two legs of one name would leave a single entry.
    json states = json::object();
    for (size_t i = 0; i < h.legs.size(); ++i)
      states[h.legs[i].name] = {{"state", state_name(r.outcomes[i].state)},
                                {"state_text", leg_state_text(h.legs[i], r.outcomes[i])},
                                {"side", side_name(bisect_side(r.outcomes[i].state))}};
    // What was not recorded is written as null, so a reader need not know that "" or a time below
    // 0 means missing.
    revisions.push_back({{"revision", r.revision}, {"folder", r.folder},
                         {"commit", r.commit.empty() ? json() : json(r.commit)},
                         {"library", r.library.empty() ? json() : json(r.library)},
                         {"run", r.run ? run_info_json(*r.run) : json()},
                         {"commit_time", r.commit_time < 0 ? json() : json(r.commit_time)},
                         {"failure", r.failure.empty() ? json() : json(r.failure)}, {"legs", states}});
  }
  for (const HistoryChange &c : h.changes) {
    // Describes one end of the change for this change's leg, giving "from" and "to" the same
    // shape.
    const auto end = [&](size_t r) {
      const HistoryRevision &v = h.revisions[r];
      return json{{"revision", v.revision}, {"folder", v.folder}, {"commit", v.commit},
                  {"state", state_name(v.outcomes[c.leg].state)},
                  {"state_text", leg_state_text(h.legs[c.leg], v.outcomes[c.leg])}};
    };
    json between = json::array();
    for (size_t r : c.between) between.push_back(h.revisions[r].revision);
    // Stays null when no bisect ran, which differs from an object whose "found" is false: a bisect
    // that named no commit.
    json found;
    if (c.found)
      found = {{"found", c.found->found}, {"commit", c.found->commit}, {"subject", c.found->subject},
               {"files", c.found->files}, {"why", c.found->why}, {"status", c.found->status}};
    changes.push_back({{"leg", h.legs[c.leg].name}, {"from", end(c.from)}, {"to", end(c.to)}, {"mend", c.mend},
                       {"between", between}, {"text", change_text(h, c)}, {"command", change_command(h, c)},
                       {"dir", c.dir}, {"found", found}});
  }
  // Each system's patches, as the leg that speaks for its build recorded
  // them; null for a system without a record (or without a leg).
  const AllLegs all = all_legs(h);
  json patches = json::object();
  for (const char *system : {"x11", "windows"}) {
    const std::optional<size_t> i = first_patched(all.legs, all.outcomes, system);
    // An empty list says that a record exists and names no patches; null says that there is no
    // record.
    json list = i ? json::array() : json();
    if (i)
      for (const LibraryPatch &p : *all.outcomes[*i].patches) list.push_back({{"kind", p.kind}, {"name", p.name}});
    patches[system] = list;
  }
  return json{{"format", 1},
              {"run", run_info_json(h.run)},
              {"library_source", h.bisect.source},
              {"as_released", h.as_released},
              {"patches", patches},
              {"legs", legs},
              {"revisions", revisions},
              {"changes", changes}}
             .dump(2) +
         "\n";
}

// A line per revision and leg, in the order the History holds them. A commit not recorded is
// written as "-", so the column is not empty.
std::string history_tsv(const History &h) {
  std::string s = "#revision\tcommit\tleg\tstate\n";
  for (const HistoryRevision &r : h.revisions)
    for (size_t i = 0; i < h.legs.size(); ++i)
      s += r.revision + "\t" + (r.commit.empty() ? "-" : r.commit) + "\t" + h.legs[i].name + "\t" +
           leg_state_text(h.legs[i], r.outcomes[i]) + "\n";
  return s;
}

std::string history_title(const History &h, const std::string &base) {
  std::string fixes, faults;
  for (const LibraryPatch &p : patches_had(h)) {
    // Patches of other kinds, such as harness, do not touch the title. With a fix a.patch and a
    // fault b.patch it reads "BASE: the library with the fixes, with the fault b.patch", or, under
    // as_released, "BASE: the library as released but for the fixes a.patch, with the fault
    // b.patch".
    if (p.kind == "fix") fixes += (fixes.empty() ? "" : ", ") + p.name;
    if (p.kind == "fault") faults += ", with the fault " + p.name;
  }
  // No fix in any revision's library is the library as released, whatever
  // was asked; --as-released with fixes given names them.
  std::string had = "the library as released";
  if (!fixes.empty()) had = h.as_released ? had + " but for the fixes " + fixes : "the library with the fixes";
  return base + ": " + had + faults;
}

std::string history_patches_text(const History &h) {
  const AllLegs all = all_legs(h);
  std::string s;
  for (const char *system : {"x11", "windows"}) {
    const bool run = std::any_of(h.legs.begin(), h.legs.end(), [system](const Leg &l) { return l.system == system; });
    // One outcome speaks for the whole system here, whereas history_title gathers patches from all
    // revisions.
    const std::optional<size_t> i = first_patched(all.legs, all.outcomes, system);
    // Without a record the text tells two cases apart: the history has legs of this system but
    // none with patches recorded, or it has no leg of it at all.
    s += (s.empty() ? "" : "; ") + std::string(system_title(system)) + " library's patches: " +
         (i ? leg_patches(all.legs[*i], all.outcomes[*i])
            : run ? std::string("not recorded (no revision's library of it was built)")
                  : std::string("none built (no leg of it in this history)"));
  }
  return s;
}

// Builds the page in one string: heading, table of revisions by legs, then the changes. Texts such
// as the title and change_text are composed plain and escaped once, where they go into the markup;
// escaping them earlier as well would show the entities to the reader.
std::string history_html(const History &h, const std::string &base_title) {
  const std::string title = history_title(h, base_title);
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                  "</title>\n<style>" + std::string(kHtmlStyle) + "</style></head><body>\n<h1>" +
                  html_escape(title) + "</h1>\n" + run_info_html(h.run) + "<p id=\"library\" class=\"said\">" +
                  html_escape("Library source: " + h.bisect.source + ". " + history_patches_text(h) + ".") +
                  "</p>\n<table class=\"matrix history\">\n<colgroup><col class=\"rows\"></colgroup>\n";
  s += "<tr><th></th>";
  // One heading spans neighbouring legs of the same system: x11, x11, windows gives spans of 2 and
  // 1. Legs of one system that do not stand together get a heading for each group.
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
    // The row's title joins the library and the matrix's duration, with "; " only when both are
    // there; with neither, the title attribute is left out.
    const std::string said = r.library + (r.run ? std::string(r.library.empty() ? "" : "; ") + "its matrix took " +
                                                      duration_text(r.run->seconds)
                                                : "");
    s += "<tr data-revision=\"" + html_escape(r.revision) + "\"><th class=\"row\"" +
         (said.empty() ? "" : " title=\"" + html_escape(said) + "\"") + ">" +
         (r.has_page ? "<a href=\"" + html_escape(r.folder) + "/index.html\">" + html_escape(r.revision) + "</a>"
                     : html_escape(r.revision)) +
         (commit.empty() ? "" : "<br><small>" + html_escape(commit) + "</small>") + "</th>";
    // The step is the cell's span, added at the end of the body, so each leg is covered by exactly
    // one cell and the row stays in line with the headings.
    for (size_t i = 0; i < h.legs.size();) {
      const LegOutcome &o = r.outcomes[i];
      const std::string note = leg_note(h.legs[i], o), state_text = leg_state_text(h.legs[i], o);
      const std::string more = detail(h.legs[i], o);
      // The legs after it that say the same (state, note and detail), none
      // with a report, share its cell.
      size_t span = 1;
      std::string names = h.legs[i].name;
      // Compares the texts shown as well as the state, since a shared cell has a single text and
      // title for all its legs. A leg with a report is never alike, because it needs a cell of its
      // own for its link.
      const auto alike = [&](size_t k) {
        const Leg &l = h.legs[k];
        const LegOutcome &other = r.outcomes[k];
        return !r.has_report[k] && other.state == o.state && leg_state_text(l, other) == state_text &&
               leg_note(l, other) == note && detail(l, other) == more;
      };
      // The name is taken at the old span before it grows. With legs a, b, c, where b is like a
      // and c has a report, names becomes "a b", span 2, and c starts its own cell.
      if (!r.has_report[i])
        while (i + span < h.legs.size() && alike(i + span)) names += " " + h.legs[i + span++].name;
      std::string state = html_escape(state_text);
      if (r.has_report[i])
        state = "<a href=\"" + html_escape(r.folder + "/" + h.legs[i].name) + "/report.html\">" + state + "</a>";
      s += "<td class=\"info " + std::string(leg_state_class(o)) + "\"" +
           (span > 1 ? " colspan=\"" + std::to_string(span) + "\"" : "") + " data-leg=\"" + html_escape(names) +
           "\" data-state=\"" + state_name(o.state) + "\"" +
           (note.empty() ? "" : " title=\"" + html_escape(note) + "\"") + ">" + state +
           (more.empty() ? "" : "<br><small>" + html_escape(more) + "</small>") + "</td>";
      i += span;
    }
    s += "</tr>\n";
  }
  s += "</table>\n<p>Each row a revision of the library (its commit below it, linked to that revision's driver "
       "matrix), in the order of the releases (by the date of each revision's commit), each column a leg; each "
       "cell the leg's state by the matrix's rules, linked to the leg's report where the leg ran. <em>not "
       "judged</em> says why: a library that did not build for the leg's system, or a page that could not be "
       "judged; neighbouring legs not judged for one reason share a cell. A row's title names the library its "
       "matrix judged. The library's patches: each with its kind, <em>harness</em> (only what the library needs "
       "to build or run here), <em>fix</em> (a fault of the library mended) or <em>fault</em> (one put in to test "
       "this test).</p>\n<h2>Changes</h2>\n";
  if (h.changes.empty())
    s += "<p>No leg goes from a fault to none, or back, between the revisions it was judged on.</p>\n";
  else
    s += "<p>Each leg whose state goes from a fault (differs, XPASS, a known fault) to none (right, fixed, did not "
         "end) or back between two revisions judged one after the other, and the command that bisects it in the "
         "library's checkout.</p>\n<ul class=\"changes\">\n";
  for (const HistoryChange &c : h.changes) {
    s += "<li data-leg=\"" + html_escape(h.legs[c.leg].name) + "\" data-from=\"" +
         html_escape(h.revisions[c.from].revision) + "\" data-to=\"" + html_escape(h.revisions[c.to].revision) +
         "\">" + html_escape(change_text(h, c)) + "<br><code>" + html_escape(change_command(h, c)) + "</code>";
    // The link is relative, so it works only when the page lies in the folder that find_changes
    // was given as `out`.
    if (c.found)
      s += "<br><span class=\"found\" data-commit=\"" + html_escape(c.found->commit) + "\">" +
           html_escape(found_text(c)) + "</span> (<a href=\"" + html_escape(c.dir) + "/bisect.log\">the bisect</a>)";
    s += "</li>\n";
  }
  // Closes the list under the same condition that opened it.
  if (!h.changes.empty()) s += "</ul>\n";
  s += "</body></html>\n";
  return s;
}
