/*
 * Builds the whole report as one string of HTML. Each section writer appends to a shared stream,
 * in the order a reader needs: the headline, what is wrong, each program, the two pages against
 * each other, the sheet, and how to read it all. The writers only read the Verdict. Links rest on
 * ids made by region_anchor, which join a region's table row to its enlarged pictures. Pictures
 * are named by file and not embedded, and one that is not there is left out. When the run as a
 * whole has a problem, the sections on programs are skipped.
 */
#include "report_html.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sstream>

#include "html.h"
#include "report_pictures.h"
#include "report_run.h"

namespace {

std::string esc(const std::string &s) { return html_escape(s); }

// A swatch of what the pixel value stands for, and the value as `said`.
std::string colour(uint32_t pixel, const std::function<uint32_t(uint32_t)> &stands_for,
                   const std::function<std::string(uint32_t)> &said) {
  return html_swatch(stands_for(pixel), said(pixel));
}

// The usual case, with a model at hand. between_section passes its own two functions to the other
// overload, because there neither program may have a model.
std::string colour(uint32_t pixel, const DisplayModel &m) {
  return colour(pixel, [&m](uint32_t v) { return m.stands_for(v); }, [&m](uint32_t v) { return m.colour(v); });
}

// The 22 cells drawn over a page picture, outside each cell so that no pixel
// of it is covered; differing cells in red, their first wrong pixel circled
// when `mark_first` is set.
std::string page_grid(const Comparison *cmp, bool mark_first) {
  // With no comparison, or one of pages of another size, every cell gets the plain blue outline.
  // The viewBox has one unit for each page pixel, so page coordinates are used as they are.
  std::ostringstream s;
  s << "<svg width=\"" << kPageW << "\" height=\"" << kPageH << "\" viewBox=\"0 0 " << kPageW << " "
    << kPageH << "\" aria-hidden=\"true\">";
  for (const Cell &c : page_cells()) {
    const RegionResult *r = cmp && cmp->size_matches ? cmp->find(c.name()) : nullptr;
    bool wrong = r && r->wrong;
    // The half pixel puts the line wholly on the ring of pixels around the cell. A cell of 24 at x
    // = 10 covers 10 to 33; its rectangle runs from 9.5 to 34.5, and a line one unit wide there
    // covers pixels 9 and 34.
    s << "<rect x=\"" << c.page_x - 0.5 << "\" y=\"" << c.page_y - 0.5 << "\" width=\"" << c.frame.size + 1
      << "\" height=\"" << c.frame.size + 1 << "\" fill=\"none\" stroke=\"" << (wrong ? "#ff3030" : "#40c0ff")
      << "\" stroke-opacity=\"" << (wrong ? "1" : "0.55") << "\" stroke-width=\"1\"><title>"
      << esc(c.name()) << (wrong ? ": differs" : "") << "</title></rect>";
    // Adding 0.5 centres the circle on the pixel and not on its corner.
    if (wrong && mark_first)
      s << "<circle cx=\"" << r->first_x + 0.5 << "\" cy=\"" << r->first_y + 0.5
        << "\" r=\"4\" fill=\"none\" stroke=\"#ffff00\" stroke-width=\"1.5\"/>";
  }
  // A wrong pixel outside the cells (a caption, the background) has no
  // outline to show it; a larger ring makes even a single one plain.
  if (mark_first && cmp && cmp->size_matches)
    for (const RegionResult &r : cmp->regions)
      if (r.wrong && !cell_named(r.region))
        s << "<circle cx=\"" << r.first_x + 0.5 << "\" cy=\"" << r.first_y + 0.5
          << "\" r=\"8\" fill=\"none\" stroke=\"#ffff00\" stroke-width=\"2\"><title>" << esc(r.region)
          << ": differs</title></circle>";
  s << "</svg>";
  return s.str();
}

// `src` and `alt` are escaped here; `overlay` and `caption` go in as markup, so the caller escapes
// any text in them.
std::string picture(const std::string &src, int w, int h, const std::string &alt,
                    const std::string &overlay, const std::string &caption, int scale = 1) {
  std::ostringstream s;
  // `w` and `h` are the image's own size; `scale` enlarges only how it is shown. An overlay has to
  // be made for the enlarged size, as sheet_section does.
  s << "<figure><div class=\"picture\"><img src=\"" << esc(src) << "\" width=\"" << w * scale
    << "\" height=\"" << h * scale << "\" alt=\"" << esc(alt) << "\">" << overlay
    << "</div><figcaption>" << caption << "</figcaption></figure>\n";
  return s.str();
}

// Where the frames lie on the sheet, per animation, e.g. "fuel[0] to
// fuel[3]: 24 &times; 24, side by side from (0, 32)".
std::string frames_caption() {
  std::ostringstream s;
  const std::vector<SheetFrame> &frames = sheet_frames();
  // The loop has no step of its own: each pass takes a run of neighbours of one animation and
  // moves `i` past it. With four frames of "fuel" at 0 to 3, `last` becomes 3 and the next pass
  // starts at 4. The frames of an animation must therefore stand together in the list.
  for (size_t i = 0; i < frames.size();) {
    size_t last = i;
    while (last + 1 < frames.size() && frames[last + 1].animation == frames[i].animation) ++last;
    // The size and position of the first frame speak for the whole run.
    const SheetFrame &f = frames[i];
    s << (i ? "; " : "") << esc(f.name()) << " to " << esc(frames[last].name()) << ": " << f.size
      << " &times; " << f.size << ", side by side from (" << f.sheet_x << ", " << f.sheet_y << ")";
    i = last + 1;
  }
  return s.str();
}

void sheet_section(std::ostringstream &s, const Verdict &v) {
  // The paragraph stays open, because both the failure below and the normal text go on with the
  // same sentence.
  s << "<section id=\"sheet\"><h2>The sheet</h2>\n<p><code>" << esc(v.sheet) << "</code>";
  const Image *sheet = sheet_picture(v);
  // This way out closes the paragraph and the section itself, since the end of the function is not
  // reached.
  if (!sheet) {
    s << ": the library cannot read it as a BMP.</p></section>\n";
    return;
  }
  const int w = sheet->w, h = sheet->h;
  // Enlarges by a whole number from 1 to 4, aiming at no more than 960 pixels across: a sheet 96
  // wide would allow 10 and gets 4, one 320 wide gets 3, and one 1000 wide gives 0, raised to 1.
  // The inner max keeps a width of 0 from dividing.
  const int scale = std::max(1, std::min(4, 960 / std::max(1, w)));
  s << ", " << w << " &times; " << h << " pixels, as the library decodes it";
  if (scale > 1) s << ", enlarged " << scale << " times";
  s << ". The frames the programs cut out of it are outlined; magenta is the mask colour.</p>\n";
  std::ostringstream grid;
  grid << "<svg width=\"" << w * scale << "\" height=\"" << h * scale << "\" viewBox=\"0 0 " << w
       << " " << h << "\" aria-hidden=\"true\">";
  // One sheet pixel covers `scale` screen pixels, so this is the width of one screen pixel in
  // sheet units. Sizes given as multiples of it look the same at every scale: 11 * line is text 11
  // screen pixels high.
  const double line = 1.0 / scale;
  for (const SheetFrame &f : sheet_frames()) {
    const std::string name = f.name();
    // The name sits in the lower left corner of its frame. Painting the black stroke before the
    // white fill keeps the letters legible over any colour of the sheet.
    grid << "<rect x=\"" << f.sheet_x << "\" y=\"" << f.sheet_y << "\" width=\"" << f.size
         << "\" height=\"" << f.size << "\" fill=\"none\" stroke=\"#40c0ff\" stroke-width=\"" << line
         << "\"><title>" << name << "</title></rect><text x=\"" << f.sheet_x + 1.5 * line
         << "\" y=\"" << f.sheet_y + f.size - 2 * line << "\" font-size=\"" << 11 * line
         << "\" font-family=\"sans-serif\" fill=\"#ffffff\" stroke=\"#000000\" stroke-width=\""
         << 2.5 * line << "\" paint-order=\"stroke\">" << name << "</text>";
  }
  grid << "</svg>";
  s << "<div class=\"pictures sheet\">" << picture(kSheetFile, w, h, "the sheet", grid.str(), frames_caption(), scale)
    << "</div>";
  s << "</section>\n";
}

// The rows follow how far the program got: one with no page still gets its table, with words in
// place of what could not be seen.
void run_table(std::ostringstream &s, const ProgramVerdict &p) {
  const PageRunResult &r = p.run;
  s << "<table class=\"run\">\n<tr><th>command</th><td><code>" << esc(p.command_line())
    << "</code></td></tr>\n<tr><th>window</th><td>"
    << (p.title.empty() ? "any top-level window" : "&ldquo;" + esc(p.title) + "&rdquo;")
    << (r.page_window.empty() ? "" : "; the page: " + esc(r.page_window))
    << "</td></tr>\n<tr><th>time to page</th><td>";
  // Adding 0.5 before the cast rounds to the nearest millisecond: 1234.6 becomes 1235.
  if (r.page_seen)
    s << static_cast<long>(r.ms_to_page + 0.5) << " ms";
  else
    s << "no page";
  s << "</td></tr>\n<tr><th>library loaded</th><td>";
  // No page comes before the test for an empty list, because only at the page does an empty list
  // say something about how the library is linked.
  if (!r.page_seen)
    s << "not seen";
  else if (p.allegro_loaded.empty())
    s << "no liballeg mapped (linked statically, or run through a wrapper)";
  else
    s << "<code>" << esc(p.allegro_loaded[0]) << "</code> (from /proc/PID/maps at the page)";
  s << "</td></tr>\n<tr><th>exit status</th><td>";
  // Not started is asked first: `ended` alone could not tell a program that never ran from one
  // that was killed.
  if (!p.ran)
    s << "not started";
  else if (r.ended)
    s << esc(r.status.describe());
  else
    s << "killed: it did not end in time";
  s << "</td></tr>\n<tr><th>retries</th><td>";
  if (p.retries.empty()) {
    s << "none";
  } else {
    s << esc(retries_text(p.retries)) << "<pre>";
    // Inside this loop `r` is a Retry and hides the run result of the same name.
    for (const Retry &r : p.retries) s << esc(retry_text(r)) << "\n";
    s << "</pre>";
  }
  s << "</td></tr>\n";
  if (p.strict) {
    const StrictEvidence &e = *p.strict;
    // The counts are given only when the log shows the whole run. Breaches are asked about
    // separately below, so those found in a log that breaks off are still listed.
    s << "<tr><th>strict DirectDraw</th><td>" << esc(e.mode) << ": "
      << (e.seen() ? esc(strict_counts_text(e.counts)) : "its log does not show the whole run");
    if (e.breached()) {
      s << "<ul class=\"breaches\">";
      for (const StrictBreach &b : e.breaches) s << "<li>breach: " << esc(strict_breach_text(b)) << "</li>";
      for (const StrictHeld &h : e.held) s << "<li>held: " << esc(strict_held_text(h)) << "</li>";
      s << "</ul>";
    }
    s << "</td></tr>\n";
  }
  if (r.page_seen) s << "<tr><th>visual</th><td>" << esc(r.visual.describe()) << "</td></tr>\n";
  if (r.page_seen) s << "<tr><th>capture</th><td>" << esc(capture_source(r)) << "</td></tr>\n";
  // Tested apart from page_seen, since a page can be seen on a visual that has no model.
  if (p.model) s << "<tr><th>compared</th><td>" << esc(p.model->precision()) << "</td></tr>\n";
  // Only a judged page on a visual with a colormap has cells to check against the library's
  // colours.
  if (p.judged && r.visual.colormapped()) {
    s << "<tr><th>colormap</th><td>" << p.cells_used << " cells used, " << p.colormap_faults.size()
      << " holding another colour than the library's";
    for (const CellFault &f : p.colormap_faults) {
      // With an index of 255 and four hex digits a level the line takes 63 characters, well within
      // the buffer. It holds only fixed words and numbers, so it needs no escaping.
      char line[120];
      std::snprintf(line, sizeof line, "<br>cell %u holds %04x %04x %04x, the library's %04x %04x %04x",
                    f.index, f.held.red, f.held.green, f.held.blue, f.wanted.red, f.wanted.green,
                    f.wanted.blue);
      s << line;
    }
    s << "</td></tr>\n";
  }
  // From here a cell is left open at each step. Each optional block first closes the row before it
  // and opens its own, and the last line of the function closes whichever came last, so a new row
  // has to keep to the same pattern.
  s << "<tr><th>stderr</th><td>";
  if (r.stderr_text.empty())
    s << "empty";
  else
    s << "<pre>" << esc(r.stderr_text) << "</pre>";
  if (!r.stderr_after_kill.empty())
    s << "</td></tr>\n<tr><th>stderr once ended by the tool</th><td><pre>" << esc(r.stderr_after_kill)
      << "</pre>";
  if (!r.backtraces.empty())
    s << "</td></tr>\n<tr><th>threads before the kill</th><td><pre>" << esc(r.backtraces) << "</pre>";
  s << "</td></tr>\n</table>\n";
}

// One row of a table of regions, its anchor and its class (ok, differs,
// unjudged) first.
struct Row {
  // `html` is the complete table row. `cls` repeats the class in it, so that folded_table can sort
  // the rows without reading markup.
  std::string cls, html;
};

// The rows that differ (or, with no region judged, every row) in a table
// shown as it is; the rest folded into one line that opens to their table,
// e.g. "22 other regions ok".  `head` is the tables' <thead>.
void folded_table(std::ostringstream &s, const char *table_class, const std::string &head,
                  const std::vector<Row> &rows, const char *ok_word) {
  // The lists hold pointers into `rows`, which stays unchanged for the whole call, and keep its
  // order.
  std::vector<const Row *> shown, folded;
  // Only "differs" is shown open. When no row has that class, all of them go into the fold, the
  // unjudged ones too.
  for (const Row &r : rows) (r.cls == "differs" ? shown : folded).push_back(&r);
  auto table = [&](const std::vector<const Row *> &list) {
    s << "<table class=\"" << table_class << "\">\n" << head << "<tbody>\n";
    for (const Row *r : list) s << r->html;
    s << "</tbody></table>\n";
  };
  if (!shown.empty()) table(shown);
  if (folded.empty()) return;
  int ok = 0;
  // Each comparison adds 1 or 0; what is not "ok" among the folded rows is unjudged.
  for (const Row *r : folded) ok += r->cls == "ok";
  const int unjudged = static_cast<int>(folded.size()) - ok;
  std::string summary;
  // The word "other" makes sense only below a table of differing rows, and only the first part of
  // the line carries it: with 2 that differ, 20 ok and 1 unjudged the line reads "20 other regions
  // ok, 1 region not judged".
  const std::string other = shown.empty() ? "" : " other";
  if (ok) summary = std::to_string(ok) + other + (ok == 1 ? " region " : " regions ") + ok_word;
  if (unjudged)
    summary += (summary.empty() ? "" : ", ") + std::to_string(unjudged) + (summary.empty() ? other : "") +
               (unjudged == 1 ? " region" : " regions") + " not judged";
  s << "<details class=\"folded\"><summary>" << esc(summary) << "</summary>\n";
  table(folded);
  s << "</details>\n";
}

// Opens the row and leaves its cells and its end to the caller. The id must come from
// region_anchor, as the links back from the enlarged pictures are made with it.
std::string row_start(const char *cls, const std::string &program, const std::string &region) {
  return "<tr class=\"" + std::string(cls) + "\" data-program=\"" + esc(program) + "\" data-region=\"" +
         esc(region) + "\" id=\"" + esc(region_anchor(program, region)) + "\">";
}

void cell_table(std::ostringstream &s, const ProgramVerdict &p) {
  const char *name = program_name(p.program);
  const std::string head =
      "<thead><tr><th>routine</th><th>frame</th><th>verdict</th>"
      "<th>wrong pixels</th><th>first wrong pixel</th><th>expected</th><th>actual</th></tr></thead>\n";
  // A page of the wrong size counts as unjudged here, because its regions cannot be matched to
  // cells.
  const bool judged = p.judged && p.cmp.size_matches;
  std::vector<Row> rows;
  // Goes through the page's full list of regions and not the comparison's results, so a program
  // without a judged page still gets a row for each region.
  for (const std::string &region : page_regions()) {
    const Cell *cell = cell_named(region);
    const RegionResult *r = judged ? p.cmp.find(region) : nullptr;
    // folded_table knows these words: "differs" keeps a row open and "ok" is counted as right.
    const char *cls = !r ? "unjudged" : r->wrong ? "differs" : "ok";
    std::ostringstream row;
    row << row_start(cls, name, region);
    // The table has seven columns. A caption or the background has no routine or frame and spans
    // the first two; each branch below fills the other five.
    if (cell)
      row << "<td>" << cell->routine << "</td><td>" << esc(cell->frame.name()) << "</td>";
    else
      row << "<td colspan=\"2\">" << esc(region) << "</td>";
    // The model is used only for a region that differs, which a judged page alone can have, so a
    // judged program must have its model set.
    if (!r)
      row << "<td>not judged</td><td></td><td></td><td></td><td></td>";
    else if (!r->wrong)
      row << "<td>ok</td><td>0</td><td></td><td></td><td></td>";
    else
      row << "<td><a href=\"#" << esc(region_anchor(name, region) + kEnlargedSuffix) << "\">differs</a></td><td>"
          << r->wrong << "</td><td>(" << r->first_x << ", " << r->first_y << ")</td><td>"
          << colour(r->expected, *p.model) << "</td><td>" << colour(r->actual, *p.model) << "</td>";
    row << "</tr>\n";
    rows.push_back({cls, row.str()});
  }
  folded_table(s, "cells", head, rows, "ok");
}

// How much a region's pictures are enlarged, and the square shown of a
// region that is no cell (a caption, the background): around its first
// wrong pixel.
constexpr int kEnlarge = 8;
// Even, so that half of it can be taken off to centre the square; it must not exceed the page's
// width or height, or the limits of the clamp below would cross.
constexpr int kAround = 32;

// Expected, got and the difference of one differing region side by side,
// enlarged, the first wrong pixel marked on each.
void enlarged_region(std::ostringstream &s, const ProgramVerdict &p, const RegionResult &r) {
  // Needs a judged program with its model set and a region that has a wrong pixel, as
  // problems_section makes sure before it calls.
  const std::string name = program_name(p.program);
  int x0, y0, w, h;
  if (const Cell *cell = cell_named(r.region)) {
    x0 = cell->page_x, y0 = cell->page_y, w = h = cell->frame.size;
  } else {
    w = h = kAround;
    // Near an edge the square is moved to stay on the page and the pixel is then off its centre:
    // at x = 5 the start would be -11 and becomes 0, and at the last column it becomes kPageW -
    // 32.
    x0 = std::clamp(r.first_x - kAround / 2, 0, kPageW - w);
    y0 = std::clamp(r.first_y - kAround / 2, 0, kPageH - h);
  }
  const int zw = w * kEnlarge, zh = h * kEnlarge;
  // The first wrong pixel within the enlarged square. With x0 = 0 and the pixel at 5, `mx` is 40
  // and the pixel covers 40 to 48. The yellow and black frames drawn from it lie just outside that
  // span, so the pixel's own colour stays visible.
  const int mx = (r.first_x - x0) * kEnlarge, my = (r.first_y - y0) * kEnlarge;
  s << "<div class=\"region-fault\" id=\"" << esc(region_anchor(name, r.region) + kEnlargedSuffix)
    << "\"><h3><a href=\"#" << esc(region_anchor(name, r.region)) << "\">" << esc(name) << " " << esc(r.region)
    << "</a>: " << esc(pixels(r.wrong)) << " wrong, the first at (" << r.first_x << ", " << r.first_y
    << "), expected " << colour(r.expected, *p.model) << ", got " << colour(r.actual, *p.model) << "</h3>\n"
    << "<div class=\"enlarged\">";
  const std::pair<PictureKind, const char *> kinds[] = {
      {PictureKind::expected, "expected"}, {PictureKind::page, "got"}, {PictureKind::diff, "difference"}};
  for (const auto &[kind, what] : kinds) {
    // This picture() looks up a program's image; it is not the builder of figures above. The file
    // is named only when there is an image.
    if (!picture(p, kind)) continue;
    // No cropped file is needed: the whole page's picture is shown at 8 times its size and moved
    // left and up, so that the region's corner meets the corner of the box. A cell of 24 at (40,
    // 24) gets a box of 192 by 192 with the picture at left -320 and top -192.
    s << "<figure><div class=\"zoom\" style=\"width:" << zw << "px;height:" << zh << "px\"><img src=\""
      << esc(picture_file(p.program, kind)) << "\" width=\"" << kPageW * kEnlarge << "\" height=\""
      << kPageH * kEnlarge << "\" style=\"left:" << -x0 * kEnlarge << "px;top:" << -y0 * kEnlarge
      << "px\" alt=\"" << esc(name + " " + r.region + ", " + what + ", enlarged " + std::to_string(kEnlarge) +
                              " times") << "\">"
      << "<svg width=\"" << zw << "\" height=\"" << zh << "\" aria-hidden=\"true\"><rect class=\"first-wrong\" x=\""
      << mx - 1.5 << "\" y=\"" << my - 1.5 << "\" width=\"" << kEnlarge + 3 << "\" height=\"" << kEnlarge + 3
      << "\" fill=\"none\" stroke=\"#ffff00\" stroke-width=\"2\"/><rect x=\"" << mx - 3.5 << "\" y=\"" << my - 3.5
      << "\" width=\"" << kEnlarge + 7 << "\" height=\"" << kEnlarge + 7
      << "\" fill=\"none\" stroke=\"#000000\" stroke-width=\"1\"/></svg></div><figcaption>" << what << ", ("
      << x0 << ", " << y0 << ") to (" << x0 + w - 1 << ", " << y0 + h - 1 << ")</figcaption></figure>";
  }
  s << "</div></div>\n";
}

// The problems of a program, each a line; none for a program that is right.
void program_problems(std::ostringstream &s, const ProgramVerdict &p) {
  const std::string name = program_name(p.program);
  // Opens the list item and its span; each line that uses it has to close both.
  const std::string link = "<li><a href=\"#" + name + "\">" + name + "</a>: <span class=\"problem\">";
  for (const Problem &why : p.problems) s << link << esc(problem_text(why)) << "</span></li>";
  // A recorded problem already says why, so the comparison is put into words only for a judged
  // program that is not right and has none recorded.
  if (!p.problems.empty() || p.right() || !p.judged) return;
  // The size is asked first, as a comparison of pages of different sizes has no cells to sum up.
  if (!p.cmp.size_matches)
    s << link << "The capture is " << p.run.page.w << " &times; " << p.run.page.h << ", not a " << kPageW
      << " &times; " << kPageH << " page: no cell judged.</span></li>";
  else
    s << link << esc(p.cmp.summary([&p](uint32_t v) { return p.model->colour(v); })) << "</span></li>";
}

// The same condition under which program_problems writes a line. If the two part ways, the section
// could open with an empty list or a fault go without its section.
bool has_problem(const ProgramVerdict &p) { return !p.problems.empty() || (p.judged && !p.right()); }

// First of all: what is wrong, each differing region enlarged; nothing when
// nothing is.
void problems_section(std::ostringstream &s, const Verdict &v) {
  // Settled before anything is written, so that a report with no fault has no empty section. Two
  // compared pages count as a fault when caption 1, which ought to differ, is alike in both.
  bool any = !v.problem.empty() || !v.unwritten.empty() || (v.compared && !caption_1_apart(v));
  // A problem of the whole run stands for all: the programs are then neither asked here nor listed
  // below.
  if (v.problem.empty())
    for (const ProgramVerdict &p : v.programs) any = any || has_problem(p);
  if (!any) return;
  s << "<section id=\"problems\"><h2>What is wrong</h2>\n<ul>";
  if (!v.problem.empty()) s << "<li class=\"problem\">" << esc(v.problem) << "</li>";
  // Listed even beside a problem of the whole run, since a file not written is a failure of its
  // own.
  for (const std::string &file : v.unwritten) s << "<li class=\"problem\">not written: " << esc(file) << "</li>";
  if (v.problem.empty()) {
    for (const ProgramVerdict &p : v.programs) program_problems(s, p);
    if (v.compared && !caption_1_apart(v))
      s << "<li><a href=\"#between\">" << esc(between_title()) << "</a>: <span class=\"problem\">"
        << esc(kCaption1Alike) << "</span></li>";
  }
  s << "</ul>\n";
  if (v.problem.empty()) {
    s << "<div class=\"faults\">\n";
    // Both tests are needed before enlarged_region, which places the region by page coordinates
    // and uses the model to write the colours.
    for (const ProgramVerdict &p : v.programs)
      if (p.judged && p.cmp.size_matches)
        for (const RegionResult &r : p.cmp.regions)
          if (r.wrong) enlarged_region(s, p, r);
    s << "</div>\n";
  }
  s << "</section>\n";
}

// The one program whose caption says it should fail, when it is right.
std::string should_fail_note(const Verdict &v) {
  // Finds the program by the words of its caption and not by its number, and returns at the first
  // match. Without a right result the note would explain nothing, so the answer is then "".
  for (const ProgramVerdict &p : v.programs)
    if (p.right() && std::string(caption_1(p.program)).find("should fail") != std::string::npos)
      return std::string("<p class=\"note\" id=\"should-fail\">") + program_name(p.program) +
             "&rsquo;s own caption says &ldquo;should fail&rdquo;, written for the library&rsquo;s Windows "
             "DirectX driver, where a system bitmap is a DirectDraw surface; &ldquo;right&rdquo; beside it says "
             "that the library as tested draws the case right.</p>\n";
  return "";
}

// The id is the bare program name, which the links in the list of problems point to.
void program_section(std::ostringstream &s, const ProgramVerdict &p) {
  const std::string name = program_name(p.program);
  s << "<section id=\"" << name << "\"><h2>" << name << "</h2>\n";
  // The first sentence that fits is used, so the order counts. A breach comes first because its
  // cells may all be right. A page that is right but has a recorded problem passes the second test
  // by and gets one of the later sentences. A program with neither a right page nor a problem gets
  // none.
  if (p.state() == State::breach)
    s << "<p class=\"breach\">" << (p.judged ? "Every cell right, but it" : "It")
      << " broke DirectDraw&rsquo;s lock contract: see the strict DirectDraw below.</p>\n";
  else if (p.right() && p.problems.empty())
    s << "<p>Every cell right.</p>\n";
  else if (p.state() == State::did_not_end)
    s << "<p class=\"hung\">Every cell right, but it did not end after its key: see <a href=\"#problems\">what is "
         "wrong</a>.</p>\n";
  else if (has_problem(p))
    s << "<p>Not right: see <a href=\"#problems\">what is wrong</a>.</p>\n";
  run_table(s, p);
  // Null for an unjudged program, which makes page_grid draw plain outlines and claim no
  // difference.
  const Comparison *cmp = p.judged ? &p.cmp : nullptr;
  s << "<div class=\"pictures\">";
  for (PictureKind kind : kPictureKinds) {
    const Image *img = picture(p, kind);
    // A program that showed no page may have some of the pictures or none; each is left out by
    // itself.
    if (!img) continue;
    const char *what = kind == PictureKind::page       ? ": the page as captured"
                       : kind == PictureKind::expected ? ": the expected page"
                                                       : ": the difference";
    const char *caption =
        kind == PictureKind::page       ? "The page as captured from the X server"
        : kind == PictureKind::expected ? "The expected page, computed from the sheet, as the window's visual must show it"
                                        : "The difference: wrong pixels in red over the dimmed expected page; "
                                          "the first wrong pixel of each differing cell circled in yellow";
    // The first wrong pixel is circled on the difference alone, so the captured and the expected
    // page stay clear to compare; the red outlines appear on all of them.
    s << picture(picture_file(p.program, kind), img->w, img->h, name + what,
                 page_grid(cmp, kind == PictureKind::diff), caption);
  }
  s << "</div>\n";
  cell_table(s, p);
  s << "</section>\n";
}

// Reads the first two programs by position, so both must be there; html_report calls it only when
// the pages were compared.
void between_section(std::ostringstream &s, const Verdict &v) {
  const std::string first = program_name(kPrograms[0]), second = program_name(kPrograms[1]);
  s << "<section id=\"between\"><h2>" << esc(between_title()) << "</h2>\n";
  // Without equal sizes there are no regions to list, and this way out closes the section itself.
  if (!v.between.size_matches) {
    s << "<p class=\"problem\">The two pages are not both " << kPageW << " &times; " << kPageH
      << ".</p></section>\n";
    return;
  }
  s << "<p>The two pages should differ in caption 1 alone, which names the buffer kind.</p>\n";
  if (const Image *img = between_picture(v))
    s << "<div class=\"pictures\">"
      << picture(between_file(), img->w, img->h, "where the two pages differ", page_grid(&v.between, true),
                 "Where " + first + "'s page differs from " + second + "'s, in red over " + second +
                     "'s dimmed page")
      << "</div>\n";
  // Either program's model will do to show colours, the first one's if it has it. The pointer
  // refers into `v`, which outlives its use here.
  const DisplayModel *m = v.programs[0].model ? &*v.programs[0].model
                          : v.programs[1].model ? &*v.programs[1].model
                                                : nullptr;
  // Without a model the pixel value is taken as the colour itself, so the swatch can still be
  // drawn.
  const std::function<uint32_t(uint32_t)> shown = [m](uint32_t p) { return m ? m->stands_for(p) : p; };
  const std::function<std::string(uint32_t)> said = [&v](uint32_t p) { return v.colour(p); };
  const std::string head = "<thead><tr><th>region</th><th>the two pages</th><th>pixels apart</th><th>first</th><th>" +
                           first + "</th><th>" + second + "</th></tr></thead>\n";
  std::vector<Row> rows;
  // The second program's page plays the part of the expected one in this comparison. `actual` is
  // therefore the first program's pixel and `expected` the second's, in the order of the two last
  // columns.
  for (const RegionResult &r : v.between.regions) {
    // Caption 1 gets the class "differs" like any other region, though it should differ: the row
    // is shown open and its words say that this is right.
    const char *cls = r.wrong ? "differs" : "ok";
    std::ostringstream row;
    row << row_start(cls, "between", r.region) << "<td>" << esc(r.region) << "</td>";
    if (!r.wrong)
      row << "<td>alike</td><td>0</td><td></td><td></td><td></td>";
    else
      row << "<td>differ" << (r.region == "caption 1" ? " (as they should)" : "") << "</td><td>" << r.wrong
          << "</td><td>(" << r.first_x << ", " << r.first_y << ")</td><td>" << colour(r.actual, shown, said)
          << "</td><td>" << colour(r.expected, shown, said) << "</td>";
    row << "</tr>\n";
    rows.push_back({cls, row.str()});
  }
  folded_table(s, "between", head, rows, "alike");
  if (!caption_1_apart(v))
    s << "<p>" << esc(kCaption1Alike) << " (see <a href=\"#problems\">what is wrong</a>)</p>\n";
  s << "</section>\n";
}

// Put into the page as markup, without escaping. Its figures are written out by hand: the 22
// cells, the columns and the 8 times must be changed along with the page's layout and kEnlarge.
const char *kReading = R"(<section id="reading"><h2>Reading this report</h2>
<p>Each program drew one page: two captions and 22 cells, every frame of the sheet drawn once with
<code>masked_blit</code> (first and third columns) and once with <code>draw_sprite</code> (second and
fourth). The expected page is computed from the sheet alone: each cell holds its frame, with the mask
colour left black. A cell is <em>ok</em> when every one of its pixels is the expected one; otherwise the
table gives the number of wrong pixels and the first of them (rows top to bottom), with the colour
expected there and the colour the X server showed.</p>
<p>Pixels are compared exactly, as the values the X server holds: the expected page is first put into
the pixel values of the window's visual the way the library's driver converts its 32-bit screen (the
visual and the precision are named in each program's table). Colours are written as the visual's
levels of red, green and blue (for a colormap, the cell's index and its levels in the library's colour
cube) with the <code>#rrggbb</code> they stand for; on an 8-8-8 visual as <code>#rrggbb</code> alone.</p>
<p>Each region that differs is shown first, under <em>What is wrong</em>: the expected pixels, the
pixels got and their difference side by side, enlarged 8 times, the first wrong pixel framed in
yellow. On the whole pages the cells are outlined (red: the cell differs); the outlines lie just
outside the cells and disappear while the pointer is over a picture. The regions that are right are
folded into one line that opens to their table. Every picture is a PNG file beside this page.</p>
</section>
)";

}  // namespace

std::string html_report(const Verdict &v) {
  std::ostringstream s;
  // Used in the words and in the class of the first paragraph, e.g. "status0", so the style can
  // tell the outcomes apart.
  const int status = v.exit_status();
  s << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>Verdict: "
    << esc(v.headline()) << "</title>\n<style>" << kHtmlStyle << "</style></head>\n<body>\n"
    << "<h1>Sub-bitmap blit test: verdict</h1>\n<p class=\"verdict status" << status
    << "\" id=\"verdict\">Exit status " << status << ": " << esc(v.headline()) << "</p>\n"
    << should_fail_note(v) << "<p>Display: ";
  if (v.display.empty())
    s << "none";
  else
    s << "<code>" << esc(v.display) << "</code>"
      << (v.private_display ? " (a private virtual X server, depth " + std::to_string(v.depth) + screen_size(v) + ")" : "");
  s << "; converter " << esc(converter_description(v.converter)) << "</p>\n";
  // With no server known the whole line is left out, the note on who pressed the keys included.
  if (!v.kind.server.empty())
    s << "<p id=\"display-kind\">" << esc(display_kind(v))
      << (v.keys_by_person ? "; keys pressed by the person at the screen" : "") << "</p>\n";
  s << run_block_html(v);
  // Comes before the sections on programs because its list is what a reader of a failed run looks
  // for; it writes nothing when nothing is wrong.
  problems_section(s, v);
  // With a problem of the whole run there are no results worth a section for each program. The
  // sheet is still shown after it, as it does not depend on any program having run.
  if (v.problem.empty()) {
    for (const ProgramVerdict &p : v.programs) program_section(s, p);
    if (v.compared) between_section(s, v);
  }
  sheet_section(s, v);
  s << kReading << "</body></html>\n";
  return s.str();
}
