#include "offscreen_library.h"

#include <allegro.h>

#include <cerrno>
#include <cstdlib>

void start_offscreen_library() {
  static const bool started = [] {
    install_allegro(SYSTEM_NONE, &errno, atexit);
    // A file's name is the bytes the system gave, whatever the locale: the
    // library would otherwise take them for ASCII outside a UTF-8 locale and
    // miss a sheet whose path holds any other letter.
    set_filename_encoding(U_UTF8);
    set_color_depth(32);
    return true;
  }();
  (void)started;
}

uint32_t rgb_of(int c) {
  return (static_cast<uint32_t>(getr32(c)) << 16) | (static_cast<uint32_t>(getg32(c)) << 8) |
         static_cast<uint32_t>(getb32(c));
}

Image image_of(BITMAP *bmp) {
  Image img(bmp->w, bmp->h);
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) img.at(x, y) = rgb_of(getpixel(bmp, x, y));
  return img;
}
