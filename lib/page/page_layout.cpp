#include "page_layout.h"

#include <algorithm>
#include <cstring>

namespace {

// An animation's frames stand side by side on the sheet in one row, and on
// the page one below the other, in a column per routine.
struct Animation {
  const char *name;
  int frames;
  int size;
  int sheet_y;     // the row on the sheet; frame i starts at x = size * i
  int page_x[2];   // the masked_blit and draw_sprite columns
};

const Animation kAnimations[] = {
    {"fuel", 4, 24, 32, {30, 120}},
    {"ufo", 7, 32, 0, {270, 350}},
};
const char *const kRoutines[] = {"masked_blit", "draw_sprite"};
constexpr int kCellsTop = 20;  // the first cell of each column, below the captions

}  // namespace

const char *program_name(Program p) { return p == Program::sysbuf ? "sysbuf_test" : "membuf_test"; }

const char *program_short_name(Program p) { return p == Program::sysbuf ? "sysbuf" : "membuf"; }

const char *caption_1(Program p) {
  return p == Program::sysbuf ? "video subbitmap onto system/video buffer. should fail"
                              : "video subbitmap onto memory buffer. should be fine";
}

const char *const kCaption2 = "masked_blit draw_sprite         masked_blit draw_sprite";

std::string SheetFrame::name() const { return animation + "[" + std::to_string(index) + "]"; }

const std::vector<SheetFrame> &sheet_frames() {
  static const std::vector<SheetFrame> frames = [] {
    std::vector<SheetFrame> f;
    for (const Animation &a : kAnimations)
      for (int i = 0; i < a.frames; ++i) f.push_back({a.name, i, a.size, a.size * i, a.sheet_y});
    return f;
  }();
  return frames;
}

GridSize sheet_grid() {
  GridSize g{0, 0};
  for (const SheetFrame &f : sheet_frames()) {
    g.w = std::max(g.w, f.sheet_x + f.size);
    g.h = std::max(g.h, f.sheet_y + f.size);
  }
  return g;
}

std::string Cell::name() const { return routine + " " + frame.name(); }

const std::vector<Cell> &page_cells() {
  static const std::vector<Cell> cells = [] {
    std::vector<Cell> c;
    for (const SheetFrame &f : sheet_frames())
      for (const Animation &a : kAnimations)
        if (f.animation == a.name)
          for (int r = 0; r < 2; ++r) c.push_back({f, kRoutines[r], a.page_x[r], kCellsTop + f.size * f.index});
    return c;
  }();
  return cells;
}

const std::vector<std::string> &page_regions() {
  static const std::vector<std::string> regions = [] {
    std::vector<std::string> r;
    for (const Cell &c : page_cells()) r.push_back(c.name());
    for (const char *n : {"caption 1", "caption 2", "background"}) r.push_back(n);
    return r;
  }();
  return regions;
}

std::string region_at(int x, int y) {
  for (const Cell &c : page_cells())
    if (x >= c.page_x && x < c.page_x + c.frame.size && y >= c.page_y && y < c.page_y + c.frame.size)
      return c.name();
  // Both captions are one line of the 8 x 8 font; caption 1's width is that
  // of the longer of the two first captions.
  int longest = 0;
  for (Program p : kPrograms) longest = std::max(longest, static_cast<int>(std::strlen(caption_1(p))));
  if (y >= 0 && y < kGlyph && x < longest * kGlyph) return "caption 1";
  if (y >= 10 && y < 10 + kGlyph && x < static_cast<int>(std::strlen(kCaption2)) * kGlyph)
    return "caption 2";
  return "background";
}

const Cell *cell_named(const std::string &region) {
  for (const Cell &c : page_cells())
    if (c.name() == region) return &c;
  return nullptr;
}

std::string differing_said(const std::vector<PageDiffering> &pages) {
  std::string wrong;
  size_t n_wrong = 0;
  for (const PageDiffering &p : pages) {
    if (!p.whole.empty()) {
      wrong += (wrong.empty() ? "" : "; ") + p.program + " (" + p.whole + ")";
      ++n_wrong;
      continue;
    }
    if (p.regions.empty()) continue;
    n_wrong += p.regions.size();
    // A few regions are named; more are counted per routine (the reports'
    // tables list them).
    std::string said;
    if (p.regions.size() <= 4) {
      for (const std::string &r : p.regions) said += (said.empty() ? "" : ", ") + r;
    } else {
      for (const char *routine : {"masked_blit", "draw_sprite"}) {
        int cells = 0;
        for (const std::string &r : p.regions)
          if (const Cell *c = cell_named(r); c && c->routine == routine) ++cells;
        if (cells)
          said += (said.empty() ? "" : ", ") + std::string(routine) + " " + std::to_string(cells) +
                  (cells == 1 ? " cell" : " cells");
      }
      for (const std::string &r : p.regions)
        if (!cell_named(r)) said += (said.empty() ? "" : ", ") + r;
    }
    wrong += (wrong.empty() ? "" : "; ") + p.program + " " + said;
  }
  if (!n_wrong) return "";
  return std::to_string(n_wrong) + (n_wrong == 1 ? " region differs: " : " regions differ: ") + wrong;
}
