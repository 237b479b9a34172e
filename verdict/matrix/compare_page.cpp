/*
 * Renders the result of compare_sides as a table, a plain text summary, JSON and an HTML page,
 * each returned as a string for the caller to write. Apart from the table, which keeps the order
 * of the lines, the outputs draw on shared helpers for counts, wording and links, so that they
 * agree with one another. The text and the page go through the kinds in the order of kCompareKinds
 * and pick out the matching lines each time. Counting legs and giving a new or gone leg one entry
 * both rely on the lines of a leg standing together, as compare_sides leaves them. Pictures and
 * reports are linked, not opened or copied.
 */
#include "compare_page.h"

#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "html.h"
#include "page_layout.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

std::string state(const std::optional<SideRegion> &r) { return r ? state_name(r->state) : "-"; }

// "differs: 389 px, first at (131, 20): expected #ff7814, got #000000".
std::string said(const std::optional<SideRegion> &r) {
  // An empty optional means the leg is absent from that side, which is not the same as a region
  // that is there but was not judged.
  if (!r) return "not in this run";
  if (r->state != State::differs) return state_name(r->state);
  return "differs: " + std::to_string(r->wrong) + " px, first at (" + std::to_string(r->first_x) + ", " +
         std::to_string(r->first_y) + "): expected " + r->expected_rgb + ", got " + r->actual_rgb;
}

std::map<std::string, int> counts(const std::vector<CompareLine> &lines) {
  std::map<std::string, int> n;
  // Each kind starts at 0 so that summary() can use at(), which throws on a missing key, and so
  // that the JSON lists kinds that did not occur.
  for (const char *k : kCompareKinds) n[k] = 0;
  for (const CompareLine &l : lines) ++n[l.kind];
  return n;
}

// "3 regressions, 0 fixes, 1 change, 41 unchanged".
std::string summary(const std::vector<CompareLine> &lines) {
  const std::map<std::string, int> n = counts(lines);
  auto many = [](int k, const char *one, const char *more) { return std::to_string(k) + " " + (k == 1 ? one : more); };
  std::string s = many(n.at("regression"), "regression", "regressions") + ", " + many(n.at("fix"), "fix", "fixes") +
                  ", " + many(n.at("change"), "change", "changes");
  // Legs in one run only are counted as legs.
  std::map<std::string, std::vector<std::string>> legs;
  // Comparing with the last name stored is enough to drop repeats because a leg's lines are
  // adjacent. A leg whose lines came in two separate groups of one kind would be counted twice.
  for (const CompareLine &l : lines)
    if ((l.kind == "new" || l.kind == "gone") &&
        (legs[l.kind].empty() || legs[l.kind].back() != l.leg))
      legs[l.kind].push_back(l.leg);
  // The count of lines only decides whether the phrase appears; the number printed is that of
  // legs. One new leg brings a line for each program and region, yet reads "1 new leg".
  if (n.at("new")) s += ", " + many(static_cast<int>(legs["new"].size()), "new leg", "new legs");
  if (n.at("gone")) s += ", " + many(static_cast<int>(legs["gone"].size()), "leg gone", "legs gone");
  return s + ", " + std::to_string(n.at("unchanged")) + " unchanged";
}

// Plain text, not markup: compare_html escapes the result before using it, since the path and the
// library may hold any characters.
std::string side_text(const Side &s) {
  return s.path + " (" + s.kind + ", " + s.format + (s.runs > 1 ? ", " + std::to_string(s.runs) + " runs of each leg" : "") + "; run: " +
         (s.run ? run_info_text(*s.run) : std::string("not recorded")) +
         (s.library.empty() ? "" : "; library: " + s.library) + ")";
}

json region_json(const std::optional<SideRegion> &r) {
  // A leg absent from this side becomes JSON null, while a region not judged is an object with
  // just its state. The pixel fields are added only for a region that differs, because the -1
  // defaults of first_x and first_y are no position.
  if (!r) return nullptr;
  json j = {{"state", state_name(r->state)}};
  if (r->state == State::differs)
    j.update({{"wrong", r->wrong}, {"first", {{"x", r->first_x}, {"y", r->first_y}}},
              {"expected", r->expected_rgb}, {"actual", r->actual_rgb}});
  return j;
}

json side_json(const Side &s) {
  json legs = json::array();
  for (const SideLeg &l : s.legs) legs.push_back({{"leg", l.name}, {"state", state_name(l.state)}, {"said", l.said}});
  // A run that was not recorded is written as null, but a library that is not known stays an empty
  // string.
  return {{"path", s.path}, {"kind", s.kind}, {"runs", s.runs},
          {"run", s.run ? run_info_json(*s.run) : json()}, {"library", s.library}, {"legs", legs}};
}

// A path relative to the page's folder, for a link.
std::string link(const std::string &target, const std::string &out) {
  std::error_code ec;
  // Both paths are made absolute and canonical first, as lexically_relative compares names only
  // and would go wrong over symbolic links or a differing start. With out at /t/cmp, the target
  // /t/old/report.html becomes ../old/report.html.
  const fs::path from = fs::weakly_canonical(fs::absolute(out, ec), ec);
  const fs::path to = fs::weakly_canonical(fs::absolute(target, ec), ec);
  fs::path rel = to.lexically_relative(from);
  // The relative path is empty when none can be formed, for instance between two drives; the
  // absolute path is then used. generic_string gives forward slashes, as a link needs.
  return (rel.empty() ? to : rel).generic_string();
}

// Page pixels are multiplied by this for the window, the picture and its offset alike. Scaling one
// of them without the others would show the wrong part of the page.
constexpr int kZoom = 4;

// The part of a page picture around the region, enlarged: the cell with a
// pixel around it, or 32 x 32 around the first wrong pixel elsewhere.
std::string crop(const std::string &picture, const std::string &region, int first_x, int first_y,
                 const std::string &caption) {
  int x = 0, y = 0, w = 32, h = 32;
  if (const Cell *c = cell_named(region)) {
    // Starting one pixel before the cell and adding 2 to its size leaves a border of one pixel on
    // each side. A cell of size 16 at page_x 40 gives x = 39 and w = 18, a window 72 px wide.
    x = c->page_x - 1, y = c->page_y - 1, w = h = c->frame.size + 2;
  } else {
    // The window is centred on the pixel, then pushed back inside the page: first_x = 5 gives 5 -
    // 16 = -11, raised to 0. The outer max comes last, so a page narrower than the window also
    // starts at 0.
    x = std::max(0, std::min(kPageW - w, first_x - w / 2));
    y = std::max(0, std::min(kPageH - h, first_y - h / 2));
  }
  // The whole page picture is placed in a small clipping box and moved left and up by the window's
  // origin. With x = 39 its left is -156px, which brings column 39 to the edge of the box.
  return "<figure><div class=\"crop\" style=\"width:" + std::to_string(w * kZoom) + "px;height:" +
         std::to_string(h * kZoom) + "px\"><img src=\"" + html_escape(picture) + "\" alt=\"" + html_escape(caption) +
         "\" width=\"" + std::to_string(kPageW * kZoom) + "\" height=\"" + std::to_string(kPageH * kZoom) +
         "\" style=\"left:" + std::to_string(-x * kZoom) + "px;top:" + std::to_string(-y * kZoom) +
         "px\"></div><figcaption>" + html_escape(caption) + "</figcaption></figure>";
}

std::string leg_state(const Side &side, const std::string &leg) {
  for (const SideLeg &l : side.legs)
    if (l.name == leg) return l.said;
  return "";
}

// crop() depends on these rules: the box must clip and be positioned for the inline left and top
// of the picture to select a part of it. Without pixelated the browser may blur the enlarged
// pixels together.
const char *const kStyle = R"(
.crop { position: relative; overflow: hidden; background: #000; }
.crop img { position: absolute; image-rendering: pixelated; max-width: none; }
.side-by-side { display: flex; gap: 1.5em; flex-wrap: nowrap; margin: .4em 0 1.2em; }
tr.regression td { background: #f6c4c4; } tr.fix td { background: #d4f4d4; } tr.change td { background: #fde0c0; }
)";

}  // namespace

// The old and new columns hold a state name, or "-" where the leg is not on that side. Two
// differing regions with other pixels therefore look alike here, and only the kind tells them
// apart.
std::string compare_tsv(const std::vector<CompareLine> &lines) {
  std::string s = "#leg\tprogram\tregion\told\tnew\tkind\n";
  for (const CompareLine &l : lines)
    s += l.leg + "\t" + l.program + "\t" + l.region + "\t" + state(l.old_region) + "\t" + state(l.new_region) + "\t" +
         l.kind + "\n";
  return s;
}

std::string compare_text(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines) {
  std::string s = "old: " + side_text(old_side) + "\nnew: " + side_text(new_side) + "\n";
  for (const char *kind : kCompareKinds) {
    if (std::string(kind) == "unchanged") continue;
    std::string leg_said;  // a leg new or gone is one line
    for (const CompareLine &l : lines) {
      if (l.kind != kind) continue;
      if (l.kind == "new" || l.kind == "gone") {
        // The words come from the side that has the leg: the new side for "new", the old side for
        // "gone". The other side would give an empty string.
        if (l.leg != leg_said) s += std::string(kind) + ": " + l.leg + ": " + leg_state(l.kind == "new" ? new_side : old_side, l.leg) + "\n";
        leg_said = l.leg;
        continue;
      }
      s += std::string(kind) + ": " + l.leg + " " + l.program + " " + l.region + ": " + said(l.old_region) + " -> " +
           said(l.new_region) + "\n";
    }
  }
  // A leg that did not end after its key was compared as judged: said once.
  for (const Side *side : {&old_side, &new_side})
    for (const SideLeg &l : side->legs)
      if (l.state == State::did_not_end)
        s += std::string("did not end: ") + l.name + " (" + (side == &old_side ? "old" : "new") + "): " + l.said +
             "; its cells are compared as judged\n";
  // The status comes from the same compare_status call that compare_report returns once its files
  // are written, so the text and the process agree.
  return s + "compare: " + summary(lines) + " (exit status " + std::to_string(compare_status(lines)) + ")\n";
}

std::string compare_json(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines) {
  json j = {{"format", 2}, {"old", side_json(old_side)}, {"new", side_json(new_side)},
            {"exit_status", compare_status(lines)}};
  json n = json::object();
  // These are counts of lines, so "new" and "gone" count regions here, whereas the summary
  // sentence gives legs.
  for (const auto &[kind, count] : counts(lines)) n[kind] = count;
  j["counts"] = n;
  j["lines"] = json::array();
  for (const CompareLine &l : lines)
    j["lines"].push_back({{"leg", l.leg}, {"program", l.program}, {"region", l.region},
                          {"old", region_json(l.old_region)}, {"new", region_json(l.new_region)}, {"kind", l.kind}});
  // Bytes that are not valid UTF-8, as a path may contain, are replaced; the default handler would
  // throw and lose the whole output.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string compare_html(const Side &old_side, const Side &new_side, const std::vector<CompareLine> &lines,
                         const std::string &out) {
  const std::string title = "Comparison: " + summary(lines);
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
                  "</title>\n<style>" + std::string(kHtmlStyle) + kStyle + "</style></head><body>\n<h1>" +
                  html_escape(title) + "</h1>\n";
  s += "<p class=\"verdict status" + std::to_string(compare_status(lines)) + "\" id=\"status\">Exit status " +
       std::to_string(compare_status(lines)) + ".</p>\n<ul id=\"sides\"><li>old: " + html_escape(side_text(old_side)) +
       "</li><li>new: " + html_escape(side_text(new_side)) + "</li></ul>\n";
  // A leg that did not end after its key was compared as judged: why the
  // comparison does not count it against the run.
  std::string hung;
  for (const Side *side : {&old_side, &new_side})
    for (const SideLeg &l : side->legs)
      if (l.state == State::did_not_end)
        hung += "<li class=\"hung\" data-leg=\"" + html_escape(l.name) + "\">" + html_escape(l.name) + " (" +
                (side == &old_side ? "old" : "new") + "): " + html_escape(l.said) +
                "; its cells are compared as judged</li>\n";
  if (!hung.empty()) s += "<ul id=\"did-not-end\">\n" + hung + "</ul>\n";
  // Returns finished markup, with its link already escaped, so callers must append it outside
  // html_escape.
  const auto report = [&out](const std::optional<SideRegion> &r, const CompareLine &l, const char *which) {
    if (!r || r->dir.empty()) return std::string(which) + ": no report";
    // The anchor is added after link() has worked on the path, so that "#" and the region are not
    // taken for part of a file name.
    return "<a href=\"" + html_escape(link(r->dir + "/report.html", out) + "#" + region_anchor(l.program, l.region)) +
           "\">" + which + " report</a>";
  };
  for (const char *kind : kCompareKinds) {
    std::vector<const CompareLine *> these;
    // The pointers refer into lines, which the caller owns and which is not changed while the page
    // is built.
    for (const CompareLine &l : lines)
      if (l.kind == kind) these.push_back(&l);
    if (std::string(kind) == "unchanged") {
      s += "<details id=\"unchanged\" class=\"folded\"><summary>" + std::to_string(these.size()) +
           (these.size() == 1 ? " region" : " regions") + " unchanged</summary>\n<table class=\"compare\">\n";
      // One description serves for both sides: unchanged means both right, both not judged, or
      // differing with the same count, first pixel and colours.
      for (const CompareLine *l : these)
        s += "<tr class=\"unchanged\"><td>" + html_escape(l->leg) + "</td><td>" + html_escape(l->program) +
             "</td><td>" + html_escape(l->region) + "</td><td>" + html_escape(said(l->new_region)) + "</td></tr>\n";
      s += "</table></details>\n";
      continue;
    }
    if (these.empty()) continue;
    // kind is a char pointer, so it is turned into a std::string before it meets a literal; == on
    // two pointers would compare addresses, not text.
    const bool gone_or_new = std::string(kind) == "new" || std::string(kind) == "gone";
    std::string heading = std::to_string(these.size()) + " " + kind +
                          (these.size() == 1 ? "" : std::string(kind) == "fix" ? "es" : "s");
    if (gone_or_new) {
      size_t legs = 0;
      // Adds 1 at each line whose leg is not that of the line before: lines of legs A, A, B give
      // 2.
      for (size_t i = 0; i < these.size(); ++i) legs += i == 0 || these[i]->leg != these[i - 1]->leg;
      heading = std::to_string(legs) + (kind == std::string("new") ? (legs == 1 ? " new leg" : " new legs")
                                                                   : (legs == 1 ? " leg gone" : " legs gone"));
    }
    s += "<section id=\"" + std::string(kind) + "\"><h2>" + heading + "</h2>\n";
    if (gone_or_new) {
      // A leg in one run only is one line: its state there.
      s += "<ul>";
      std::string leg_said;
      for (const CompareLine *l : these) {
        if (l->leg == leg_said) continue;
        leg_said = l->leg;
        // This is the region on the leg's first line, so with several runs of a leg the link leads
        // to the run that decided that region.
        const std::optional<SideRegion> &r = kind == std::string("new") ? l->new_region : l->old_region;
        s += "<li data-leg=\"" + html_escape(l->leg) + "\">" + html_escape(l->leg) + ": " +
             html_escape(leg_state(kind == std::string("new") ? new_side : old_side, l->leg)) +
             (r && !r->dir.empty() ? "; <a href=\"" + html_escape(link(r->dir + "/report.html", out)) + "\">report</a>" : "") +
             "</li>\n";
      }
      s += "</ul>\n</section>\n";
      continue;
    }
    for (const CompareLine *l : these) {
      s += "<div class=\"" + std::string(kind) + "\" data-leg=\"" + html_escape(l->leg) + "\" data-program=\"" +
           html_escape(l->program) + "\" data-region=\"" + html_escape(l->region) + "\"><h3>" +
           html_escape(l->leg + " " + l->program + " " + l->region) + "</h3>\n<p>" +
           html_escape("old: " + said(l->old_region)) + "; " + report(l->old_region, *l, "old") + "<br>" +
           html_escape("new: " + said(l->new_region)) + "; " + report(l->new_region, *l, "new") + "</p>\n";
      if (!gone_or_new) {
        // Both optionals hold a value here: compare_sides leaves one empty only for new and gone,
        // and those kinds took the continue above.
        const SideRegion &o = *l->old_region, &n = *l->new_region;
        // Both pictures are cut around the same pixel so that they can be compared. It is the old
        // side's first wrong pixel if that side differed, else the new side's: a regression from
        // right to differs uses the new one. If neither side differs it stays -1.
        const int fx = o.state == State::differs ? o.first_x : n.first_x,
                  fy = o.state == State::differs ? o.first_y : n.first_y;
        // A caption or the background is shown around its first wrong pixel:
        // without one there is nothing to point at.
        const bool pictured = cell_named(l->region) || fx >= 0;
        s += "<div class=\"side-by-side\">";
        // A side that was not judged gets no figure, so a regression to not judged shows the old
        // picture alone.
        for (const auto &[r, which] : {std::pair{&o, "old"}, std::pair{&n, "new"}})
          if (pictured && !r->dir.empty() && r->state != State::not_judged)
            s += crop(link(r->dir + "/" + l->program + "-page.png", out), l->region, fx, fy,
                      std::string(which) + ": " + state_name(r->state) + ", enlarged " + std::to_string(kZoom) + " times");
        s += "</div>\n";
      }
      s += "</div>\n";
    }
    s += "</section>\n";
  }
  s += "<p>Each leg, program and region: a <em>regression</em> was right and now differs or was not judged; a "
       "<em>fix</em> differed or was not judged and is now right; a <em>change</em> is not right in either run, "
       "with other pixels or colours; <em>new</em> and <em>gone</em> are of a leg in one run only. A results file "
       "missing, cut short or unreadable judges nothing: its regions are not judged.</p>\n</body></html>\n";
  return s;
}
