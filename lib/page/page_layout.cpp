#include "page_layout.h"

#include <cstring>

const char *program_name(Program p) { return p == Program::sysbuf ? "sysbuf_test" : "membuf_test"; }

const char *caption_1(Program p) {
  return p == Program::sysbuf ? "video subbitmap onto system/video buffer. should fail"
                              : "video subbitmap onto memory buffer. should be fine";
}

const char *const kCaption2 = "masked_blit draw_sprite         masked_blit draw_sprite";

std::string Cell::frame_name() const { return animation + "[" + std::to_string(frame) + "]"; }

std::string Cell::name() const { return routine + " " + frame_name(); }

const std::vector<Cell> &page_cells() {
  static const std::vector<Cell> cells = [] {
    std::vector<Cell> c;
    for (int i = 0; i < 4; ++i) {
      c.push_back({"fuel", i, "masked_blit", 30, 20 + 24 * i, 24, 24 * i, 32});
      c.push_back({"fuel", i, "draw_sprite", 120, 20 + 24 * i, 24, 24 * i, 32});
    }
    for (int i = 0; i < 7; ++i) {
      c.push_back({"ufo", i, "masked_blit", 270, 20 + 32 * i, 32, 32 * i, 0});
      c.push_back({"ufo", i, "draw_sprite", 350, 20 + 32 * i, 32, 32 * i, 0});
    }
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
    if (x >= c.page_x && x < c.page_x + c.size && y >= c.page_y && y < c.page_y + c.size)
      return c.name();
  // Both captions are one line of the 8 x 8 font; caption 1's width is that
  // of the longer of the two first captions.
  int longest = static_cast<int>(std::strlen(caption_1(Program::sysbuf)));
  if (y >= 0 && y < kGlyph && x < longest * kGlyph) return "caption 1";
  if (y >= 10 && y < 10 + kGlyph && x < static_cast<int>(std::strlen(kCaption2)) * kGlyph)
    return "caption 2";
  return "background";
}
