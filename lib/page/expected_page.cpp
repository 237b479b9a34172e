#include "expected_page.h"

#include <allegro.h>

#include "offscreen_library.h"

namespace {

// The sheet as the programs hold it: read by the library's loader and copied
// into a 32-bit bitmap, so that any depth conversion is the library's.  Null,
// with *error set, when the library cannot read it.
BITMAP *load_sheet(const std::string &sheet_path, std::string *error) {
  start_offscreen_library();
  BITMAP *loaded = load_bitmap(sheet_path.c_str(), nullptr);
  if (!loaded) {
    if (error) *error = sheet_path + ": the library cannot read it as a BMP sheet";
    return nullptr;
  }
  BITMAP *sheet = create_bitmap_ex(32, loaded->w, loaded->h);
  blit(loaded, sheet, 0, 0, 0, 0, loaded->w, loaded->h);
  destroy_bitmap(loaded);
  return sheet;
}

// A black page with the given lines of text, 10 pixels apart from the top
// left, in white and the library's font.
Image text_page(const std::vector<std::string> &lines) {
  start_offscreen_library();
  BITMAP *text = create_bitmap_ex(32, kPageW, kPageH);
  clear_to_color(text, makecol32(0, 0, 0));
  for (size_t i = 0; i < lines.size(); ++i)
    textout_ex(text, font, lines[i].c_str(), 0, 10 * static_cast<int>(i), makecol32(255, 255, 255), -1);
  Image page = image_of(text);
  destroy_bitmap(text);
  return page;
}

}  // namespace

Image caption_page(const std::string &caption) { return text_page({caption}); }

bool sheet_image(const std::string &sheet_path, Image *image, std::string *error) {
  BITMAP *sheet = load_sheet(sheet_path, error);
  if (!sheet) return false;
  *image = image_of(sheet);
  destroy_bitmap(sheet);
  return true;
}

bool expected_page(const std::string &sheet_path, Program program, Image *page,
                   std::string *error, const ExpectedOptions &options) {
  BITMAP *sheet = load_sheet(sheet_path, error);
  if (!sheet) return false;

  *page = text_page({caption_1(program), kCaption2});

  const int mask = bitmap_mask_color(sheet);
  for (const Cell &cell : page_cells()) {
    if (options.missing_frames.count(cell.frame_name()))
      continue;
    // A frame exists only when its corner lies on the sheet; it is clipped
    // to the sheet's edges.
    if (cell.sheet_x >= sheet->w || cell.sheet_y >= sheet->h) continue;
    for (int y = 0; y < cell.size && cell.sheet_y + y < sheet->h; ++y)
      for (int x = 0; x < cell.size && cell.sheet_x + x < sheet->w; ++x) {
        if (getpixel(sheet, cell.sheet_x + x, cell.sheet_y + y) == mask) continue;
        page->at(cell.page_x + x, cell.page_y + y) = rgb_at(sheet, cell.sheet_x + x, cell.sheet_y + y);
      }
  }
  destroy_bitmap(sheet);
  return true;
}
