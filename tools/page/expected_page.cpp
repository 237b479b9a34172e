#include "expected_page.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

namespace {

void start_library() {
  // The library without a system driver: no window, no keyboard; bitmaps,
  // the BMP loader and the font work as usual.
  static const bool started = [] {
    install_allegro(SYSTEM_NONE, &errno, atexit);
    set_color_depth(32);
    return true;
  }();
  (void)started;
}

uint32_t rgb_of(BITMAP *bmp, int x, int y) {
  int c = getpixel(bmp, x, y);
  return (static_cast<uint32_t>(getr32(c)) << 16) | (static_cast<uint32_t>(getg32(c)) << 8) |
         static_cast<uint32_t>(getb32(c));
}

void copy_pixels(BITMAP *from, Image *page) {
  for (int y = 0; y < page->h; ++y)
    for (int x = 0; x < page->w; ++x) page->at(x, y) = rgb_of(from, x, y);
}

// The sheet as the programs hold it: read by the library's loader and copied
// into a 32-bit bitmap, so that any depth conversion is the library's.  Null,
// with *error set, when the library cannot read it.
BITMAP *load_sheet(const std::string &sheet_path, std::string *error) {
  start_library();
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

}  // namespace

bool sheet_image(const std::string &sheet_path, Image *image, std::string *error) {
  BITMAP *sheet = load_sheet(sheet_path, error);
  if (!sheet) return false;
  *image = Image(sheet->w, sheet->h);
  copy_pixels(sheet, image);
  destroy_bitmap(sheet);
  return true;
}

bool expected_page(const std::string &sheet_path, Program program, Image *page,
                   std::string *error, const ExpectedOptions &options) {
  BITMAP *sheet = load_sheet(sheet_path, error);
  if (!sheet) return false;

  BITMAP *text = create_bitmap_ex(32, kPageW, kPageH);
  clear_to_color(text, makecol32(0, 0, 0));
  textout_ex(text, font, caption_1(program), 0, 0, makecol32(255, 255, 255), -1);
  textout_ex(text, font, kCaption2, 0, 10, makecol32(255, 255, 255), -1);
  *page = Image(kPageW, kPageH);
  copy_pixels(text, page);
  destroy_bitmap(text);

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
        page->at(cell.page_x + x, cell.page_y + y) = rgb_of(sheet, cell.sheet_x + x, cell.sheet_y + y);
      }
  }
  destroy_bitmap(sheet);
  return true;
}
