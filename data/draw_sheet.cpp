// Draws the sprite sheet of the sub-bitmap blit test, deterministically.
//
//   draw_sheet OUT.bmp [WIDTH HEIGHT]
//
// The sheet follows the frame grid of the test's layout (sheet_frames() in
// lib/page): the ufo frames along the top and the fuel frames below them.
// Its default size is exactly the grid.  A larger size fills
// everything outside the grid with a loud checker that must never reach the
// page; a smaller one is the grid cut off at the right and bottom.
//
// Every frame differs from every other, has mask-colour (magenta) pixels both
// around the sprite and inside it, and has opaque pixels on all four of its
// edges, so that a wrong mask, a shifted frame or a swapped frame shows at a
// glance.  The output is a 24-bit BMP with the classic 40-byte header.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "bmp_fixtures.h"
#include "page_layout.h"

namespace {

using bmp_fixtures::kMask;
using bmp_fixtures::Picture;
using bmp_fixtures::Rgb;

constexpr Rgb kOutline{48, 44, 56};

// A picture that starts as the mask colour and drops pixels drawn outside it.
class Canvas {
 public:
  Canvas(int w, int h) {
    pic_.w = w;
    pic_.h = h;
    pic_.px.assign(static_cast<size_t>(w) * h, kMask);
  }
  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < pic_.w && y < pic_.h) pic_.px[static_cast<size_t>(y) * pic_.w + x] = c;
  }
  Rgb get(int x, int y) const { return pic_.at(x, y); }
  const Picture &picture() const { return pic_; }

 private:
  Picture pic_;
};

// Draws into one frame of the sheet, in the frame's own coordinates; pixels
// outside the frame are dropped, so no frame can spill into its neighbour.
class Frame {
 public:
  Frame(Canvas &c, int x0, int y0, int size) : c_(c), x0_(x0), y0_(y0), size_(size) {}
  void set(int x, int y, Rgb c) {
    if (x >= 0 && y >= 0 && x < size_ && y < size_) c_.set(x0_ + x, y0_ + y, c);
  }
  void rect(int x, int y, int w, int h, Rgb c) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) set(i, j, c);
  }
  // Filled ellipse through pixel centres; rows below `cut_below` are skipped.
  void ellipse(double cx, double cy, double rx, double ry, Rgb c, double cut_below = 1e9) {
    for (int y = 0; y < size_; ++y)
      for (int x = 0; x < size_; ++x) {
        double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
        if (dx * dx + dy * dy <= 1.0 && y + 0.5 < cut_below) set(x, y, c);
      }
  }

 private:
  Canvas &c_;
  int x0_, y0_, size_;
};

// A saucer that turns: its portholes (holes in the hull) and lights move
// round by a seventh of a turn from frame to frame.
void draw_ufo(Frame f, int i) {
  const Rgb hull{150, 156, 176}, rim{96, 100, 124}, dome{110, 200, 250}, shine{230, 246, 255},
      light{255, 214, 40}, leg{120, 110, 96}, tip{240, 40, 40};
  f.ellipse(16, 18.5, 16, 5.5, rim);    // x 0..31, rows 13..23
  f.ellipse(16, 18.0, 15, 4.2, hull);
  f.ellipse(16, 14.0, 8, 8, dome, 14.0);  // upper half: rows 6..13
  f.rect(11, 8, 2, 2, shine);           // highlight on the left: a mirrored frame shows
  f.rect(16, 1, 1, 5, kOutline);        // antenna up to the top edge
  f.rect(15, 0, 3, 1, tip);
  f.rect(6, 24, 2, 7, leg);             // legs down to the bottom edge
  f.rect(24, 24, 2, 7, leg);
  f.rect(4, 31, 5, 1, kOutline);
  f.rect(23, 31, 5, 1, kOutline);
  for (int k = 0; k < 3; ++k) {
    int x = 3 + (i * 4 + k * 9) % 26;   // 3..28, always inside the hull
    f.rect(x, 17, 2, 2, kMask);         // porthole: a hole in the hull
    f.set(x, 20, light);
    f.set(x + 1, 20, light);
  }
  for (int k = 0; k <= i; ++k) f.set(9 + 2 * k, 22, kOutline);  // frame number, in dots
}

// A fuel can: its flame changes from frame to frame and its gauge (a window
// through the can) empties.
void draw_fuel(Frame f, int i) {
  const Rgb body{204, 46, 40}, edge{120, 24, 24}, metal{170, 170, 180}, fuel{250, 220, 60},
      flame_out{255, 120, 20}, flame_in{255, 236, 120};
  f.rect(4, 8, 16, 16, edge);           // rows 8..23: down to the bottom edge
  f.rect(5, 9, 14, 14, body);
  f.rect(0, 12, 4, 2, metal);           // handles out to the left and right edges
  f.rect(20, 12, 4, 2, metal);
  f.rect(10, 5, 4, 3, metal);           // nozzle
  static const int kFlame[4][5] = {     // half-widths of the flame, top row first
      {0, 1, 1, 2, 1}, {1, 1, 2, 2, 1}, {0, 0, 1, 2, 2}, {1, 2, 2, 1, 1}};
  static const int kLean[4] = {0, 1, -1, 2};
  for (int y = 0; y < 5; ++y) {
    int cx = 11 + (kLean[i] * (4 - y)) / 4, hw = kFlame[i][y];
    f.rect(cx - hw, y, 2 * hw + 2, 1, flame_out);
    if (hw > 0) f.rect(cx - hw + 1, y, 2 * hw, 1, flame_in);
  }
  f.rect(8, 14, 8, 7, edge);            // gauge frame
  f.rect(9, 15, 6, 5, kMask);           // gauge window: a hole through the can
  f.rect(9, 16 + i, 6, 4 - i, fuel);    // fuel level, one row lower each frame
  for (int k = 0; k <= i; ++k) f.set(6, 10 + 2 * k, fuel);  // frame number, in dots
}

bool in_grid(int x, int y) {
  for (const SheetFrame &f : sheet_frames())
    if (x >= f.sheet_x && x < f.sheet_x + f.size && y >= f.sheet_y && y < f.sheet_y + f.size) return true;
  return false;
}

Canvas draw_sheet(int w, int h) {
  // Drawn at full grid size first, then cut or extended.
  const GridSize size = sheet_grid();
  Canvas grid(size.w, size.h);
  for (const SheetFrame &f : sheet_frames()) {
    Frame frame(grid, f.sheet_x, f.sheet_y, f.size);
    if (f.animation == "ufo")
      draw_ufo(frame, f.index);
    else
      draw_fuel(frame, f.index);
  }
  Canvas sheet(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      bool checker = ((x / 4) + (y / 4)) % 2 == 0;
      Rgb loud = checker ? Rgb{0, 255, 0} : Rgb{255, 255, 0};
      sheet.set(x, y, in_grid(x, y) ? grid.get(x, y) : loud);
    }
  return sheet;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: %s OUT.bmp [WIDTH HEIGHT]\n", argv[0]);
    return 2;
  }
  int w = sheet_grid().w, h = sheet_grid().h;
  if (argc == 4) {
    w = std::atoi(argv[2]);
    h = std::atoi(argv[3]);
    if (w < 1 || h < 1 || w > 4096 || h > 4096) {
      std::fprintf(stderr, "%s: size must be 1..4096 on each side\n", argv[0]);
      return 2;
    }
  }
  try {
    bmp_fixtures::write_file(argv[1], bmp_fixtures::encode(draw_sheet(w, h).picture(), bmp_fixtures::Format::k24));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
