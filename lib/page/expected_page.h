// The page a correct run shows, computed from the sheet alone.
//
// The sheet is decoded by the library's own loader and converted to 32 bits
// by the library, as in the programs; the captions are drawn with the
// library's own font.  Everything else follows from the layout: every cell
// holds its frame's pixels, clipped to the sheet, with mask-colour pixels
// left black.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "image.h"
#include "page_layout.h"

// The sheet as the programs hold it: decoded by the library and converted to
// 32 bits, mask colour included.
struct Sheet {
  Image pixels;              // 0xRRGGBB
  uint32_t mask_colour = 0;  // the library's mask colour at 32 bits, as 0xRRGGBB
  std::vector<bool> mask;    // per pixel, rows top to bottom: whether it is the mask colour

  bool masked(int x, int y) const { return mask[static_cast<size_t>(y) * pixels.w + x]; }
};

// The sheet at `path`, decoded once; nothing, with *error set, when the
// library cannot read it.
std::optional<Sheet> load_sheet(const std::string &path, std::string *error);

struct ExpectedOptions {
  // Frames to leave out, named like "fuel[0]" or "ufo[6]": their cells stay
  // black, as when a frame could not be made.
  std::set<std::string> missing_frames;
};

Image expected_page(const Sheet &sheet, Program program, const ExpectedOptions &options = {});

// A black page holding only `caption`, at the top left in white and the
// library's font: the page of the benchmark's floor program.
Image caption_page(const std::string &caption);
