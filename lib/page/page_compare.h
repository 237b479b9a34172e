// Pixel-by-pixel comparison of a captured page with the expected one,
// region by region: the 22 cells, the two captions and the background.
#pragma once

#include <string>
#include <vector>

#include "image.h"

struct RegionResult {
  std::string region;  // a cell's name, "caption 1", "caption 2" or "background"
  int wrong = 0;       // number of pixels that differ
  int first_x = -1;    // the first wrong pixel, in page coordinates,
  int first_y = -1;    //   scanning rows top to bottom
  uint32_t expected = 0;
  uint32_t actual = 0;
};

struct Comparison {
  bool size_matches = true;       // false: the capture is not a whole page
  std::vector<RegionResult> regions;  // cells in layout order, then the rest
  int wrong = 0;

  bool same() const { return size_matches && wrong == 0; }
  const RegionResult *find(const std::string &region) const;
  // The region holding the first wrong pixel of the page, or null.
  const RegionResult *first_wrong() const;
  // One line, e.g. "draw_sprite ufo[3]: 12 pixels differ, first at (352, 118):
  // expected #ff00ff, got #000000"; "same" when nothing differs.
  std::string summary() const;
};

Comparison compare_pages(const Image &actual, const Image &expected);

// Wrong pixels in bright red over a dimmed copy of the expected page.
Image difference_image(const Image &actual, const Image &expected);
