#include "expected_page.h"

#include <allegro.h>

#include "offscreen_library.h"

namespace {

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

std::optional<Sheet> load_sheet(const std::string &path, std::string *error) {
  // Read by the library's loader and copied into a 32-bit bitmap, so that
  // any depth conversion is the library's.
  start_offscreen_library();
  BITMAP *loaded = load_bitmap(path.c_str(), nullptr);
  if (!loaded) {
    if (error) *error = path + ": the library cannot read it as a BMP sheet";
    return std::nullopt;
  }
  BITMAP *bmp = create_bitmap_ex(32, loaded->w, loaded->h);
  blit(loaded, bmp, 0, 0, 0, 0, loaded->w, loaded->h);
  destroy_bitmap(loaded);

  Sheet sheet;
  sheet.pixels = image_of(bmp);
  const int mask = bitmap_mask_color(bmp);
  sheet.mask_colour = rgb_of(mask);
  sheet.mask.resize(sheet.pixels.px.size());
  for (int y = 0; y < bmp->h; ++y)
    for (int x = 0; x < bmp->w; ++x)
      sheet.mask[static_cast<size_t>(y) * bmp->w + x] = getpixel(bmp, x, y) == mask;
  destroy_bitmap(bmp);
  return sheet;
}

Image expected_page(const Sheet &sheet, Program program, const ExpectedOptions &options) {
  Image page = text_page({caption_1(program), kCaption2});
  const Image &px = sheet.pixels;
  for (const Cell &cell : page_cells()) {
    const SheetFrame &f = cell.frame;
    if (options.missing_frames.count(f.name())) continue;
    // A frame exists only when its corner lies on the sheet; it is clipped
    // to the sheet's edges.
    if (f.sheet_x >= px.w || f.sheet_y >= px.h) continue;
    for (int y = 0; y < f.size && f.sheet_y + y < px.h; ++y)
      for (int x = 0; x < f.size && f.sheet_x + x < px.w; ++x) {
        if (sheet.masked(f.sheet_x + x, f.sheet_y + y)) continue;
        page.at(cell.page_x + x, cell.page_y + y) = px.at(f.sheet_x + x, f.sheet_y + y);
      }
  }
  return page;
}
