// The page a correct run shows, computed from the sheet alone.
//
// The sheet is decoded by the library's own loader and converted to 32 bits
// by the library, as in the programs; the captions are drawn with the
// library's own font.  Everything else follows from the layout: every cell
// holds its frame's pixels, clipped to the sheet, with mask-colour pixels
// left black.
#pragma once

#include <set>
#include <string>

#include "image.h"
#include "page_layout.h"

struct ExpectedOptions {
  // Frames to leave out, named like "fuel[0]" or "ufo[6]": their cells stay
  // black, as when a frame could not be made.
  std::set<std::string> missing_frames;
};

// Returns false with *error set when the library cannot read the sheet.
bool expected_page(const std::string &sheet_path, Program program, Image *page,
                   std::string *error, const ExpectedOptions &options = {});

// The sheet's pixels as the programs hold them (decoded by the library and
// converted to 32 bits), mask colour included.  False, with *error set, when
// the library cannot read the sheet.
bool sheet_image(const std::string &sheet_path, Image *image, std::string *error);

// A black page holding only `caption`, at the top left in white and the
// library's font: the page of the benchmark's floor program.
Image caption_page(const std::string &caption);
