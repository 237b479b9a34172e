// An RGB picture as the X server shows it: one 0xRRGGBB word per pixel,
// rows top to bottom.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint32_t> px;

  Image() = default;
  Image(int width, int height, uint32_t fill = 0)
      : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
  uint32_t &at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
  bool operator==(const Image &o) const { return w == o.w && h == o.h && px == o.px; }
  bool operator!=(const Image &o) const { return !(*this == o); }
};

// A pixel as "#rrggbb".
inline std::string hex_colour(uint32_t rgb) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", rgb & 0xffffff);
  return buf;
}
