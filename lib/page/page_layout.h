// Where everything stands on the test's page: the two captions and the 22
// cells, each one frame of the sheet drawn by one routine; the frames on the
// sheet; and the two programs.  This is the layout the programs are meant to
// draw; the expected page, every comparison and the sheet's drawing are made
// from it.
#pragma once

#include <string>
#include <vector>

constexpr int kPageW = 640;
constexpr int kPageH = 480;

// The two programs, in the order they are run and shown.
enum class Program { sysbuf, membuf };
constexpr Program kPrograms[] = {Program::sysbuf, Program::membuf};
constexpr int kProgramCount = 2;

// Index of a program in kPrograms and in every table per program.
constexpr int program_index(Program p) { return p == Program::sysbuf ? 0 : 1; }
const char *program_name(Program p);        // "sysbuf_test" or "membuf_test"
const char *program_short_name(Program p);  // "sysbuf" or "membuf", as in options and test names
const char *caption_1(Program p);
extern const char *const kCaption2;

// The library's default font is 8 x 8.
constexpr int kGlyph = 8;

// One frame of the sheet: a square the programs cut out as a sub-bitmap.
struct SheetFrame {
  std::string animation;  // "fuel" or "ufo"
  int index;              // in its animation
  int size;               // frames are square
  int sheet_x, sheet_y;   // top left on the sheet

  std::string name() const;  // e.g. "fuel[2]"
};

// Every frame, in the order the programs cut and draw them: fuel[0] to
// fuel[3], then ufo[0] to ufo[6].
const std::vector<SheetFrame> &sheet_frames();

// The size of the grid the frames make: the sheet's size when it holds
// nothing else (224 x 56).
struct GridSize {
  int w, h;
};
GridSize sheet_grid();

struct Cell {
  SheetFrame frame;
  std::string routine;    // "masked_blit" or "draw_sprite"
  int page_x, page_y;     // top left on the page

  std::string name() const;  // e.g. "masked_blit fuel[2]"
};

// Fuel frames first, then ufo frames; masked_blit before draw_sprite.
const std::vector<Cell> &page_cells();

// Every region of the page: the cells' names in layout order, then
// "caption 1", "caption 2" and "background".
const std::vector<std::string> &page_regions();

// The name of what covers the page pixel (x, y): a cell's name, "caption 1",
// "caption 2" or "background".
std::string region_at(int x, int y);

// The cell a region names, or null for a caption or the background.
const Cell *cell_named(const std::string &region);

// What differs on a program's page, for the one line every report gives:
// its differing regions (in the page's order), or instead a reason the page
// as a whole differs ("the capture is 320 x 200, not a page"), counted as
// one.
struct PageDiffering {
  std::string program;               // "sysbuf_test"
  std::vector<std::string> regions;  // "masked_blit fuel[1]", "background"
  std::string whole;                 // when not empty, said in place of the regions
};
// "2 regions differ: sysbuf_test masked_blit fuel[1]; membuf_test
// background": up to four of a program's regions by name, more counted per
// routine ("draw_sprite 9 cells"), a caption or the background by name
// always; "" when nothing differs.
std::string differing_said(const std::vector<PageDiffering> &pages);
