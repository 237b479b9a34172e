// Pixel-by-pixel comparison of a captured page with the expected one,
// region by region: the 22 cells, the two captions and the background.
#pragma once

#include <functional>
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
  // expected #ff00ff, got #000000"; "same" when nothing differs.  `colour`
  // says a pixel value (DisplayModel::colour for a visual's values).
  std::string summary(const std::function<std::string(uint32_t)> &colour = hex_colour) const;
};

// Whether a pixel of the actual page is right where the expected page has
// `expected`; empty: when the two are equal.  Pages of pixel values of a
// visual are compared by DisplayModel::right.
using PixelsSame = std::function<bool(uint32_t actual, uint32_t expected)>;

Comparison compare_pages(const Image &actual, const Image &expected, const PixelsSame &same = {});

// Wrong pixels in bright red over a dimmed copy of the expected page.
Image difference_image(const Image &actual, const Image &expected);
// The same for pages of pixel values: the wrong pixels as `same` says, over
// `background`, the expected page as the display shows it.
Image difference_image(const Image &actual, const Image &expected, const Image &background,
                       const PixelsSame &same);
