// Where everything stands on the test's page: the two captions and the 22
// cells, each one frame of the sheet drawn by one routine.  This is the
// layout the programs are meant to draw; the expected page and every
// comparison are made from it.
#pragma once

#include <string>
#include <vector>

constexpr int kPageW = 640;
constexpr int kPageH = 480;

enum class Program { sysbuf, membuf };

const char *program_name(Program p);  // "sysbuf_test" or "membuf_test"
const char *caption_1(Program p);
extern const char *const kCaption2;

// The library's default font is 8 x 8.
constexpr int kGlyph = 8;

struct Cell {
  std::string animation;  // "fuel" or "ufo"
  int frame;              // index in its animation
  std::string routine;    // "masked_blit" or "draw_sprite"
  int page_x, page_y;     // top left on the page
  int size;               // frames are square
  int sheet_x, sheet_y;   // top left of the frame on the sheet

  std::string frame_name() const;  // e.g. "fuel[2]"
  std::string name() const;        // e.g. "masked_blit fuel[2]"
};

// Fuel frames first, then ufo frames; masked_blit before draw_sprite.
const std::vector<Cell> &page_cells();

// Every region of the page: the cells' names in layout order, then
// "caption 1", "caption 2" and "background".
const std::vector<std::string> &page_regions();

// The name of what covers the page pixel (x, y): a cell's name, "caption 1",
// "caption 2" or "background".
std::string region_at(int x, int y);
