/*
 * Draws the figures into one 32-bit Allegro bitmap, three panels side by side with a legend strip
 * below, and returns it as an Image. bench_plot starts the offscreen library, then calls panel
 * once per measure with a small function that picks that list out of a Series. Within a panel the
 * sheets share one scale, but each panel has its own, so heights compare across sheets and not
 * across measures. Colours go by a program's place in its block, so the order has to be the same
 * on every sheet for the legend to hold.
 */
#include "bench_plot.h"

#include <allegro.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench_stats.h"
#include "offscreen_library.h"

namespace {

constexpr int kPanelW = 360, kPanelH = 260, kTop = 40, kBottom = 40, kLeft = 10;

int colour_of(size_t program) {
  static const int rgb[][3] = {{150, 150, 150}, {230, 120, 30}, {40, 110, 220}};
  return makecol32(rgb[program][0], rgb[program][1], rgb[program][2]);
}

// One panel: a group of bars per sheet, one bar per program.
void panel(BITMAP *bmp, int x0, const char *title, const char *unit, double scale, int decimals,
           const BenchResults &r, const std::function<const std::vector<double> &(const Series &)> &of) {
  const int white = makecol32(255, 255, 255), grey = makecol32(90, 90, 90);
  double top = 0;
  for (const SheetBlock &b : r.sheets)
    for (const Series &s : b.series)
      for (double v : of(s)) top = std::max(top, v * scale);
  // With no runs, or only zeros, top would stay 0 and y_of would divide by it.
  if (top <= 0) top = 1;
  const int base = kPanelH - kBottom, height = base - kTop;
  textout_ex(bmp, font, title, x0 + kLeft, 8, white, -1);
  char label[64];
  std::snprintf(label, sizeof label, "0 - %.1f %s", top, unit);
  textout_ex(bmp, font, label, x0 + kLeft, 20, grey, -1);
  hline(bmp, x0 + kLeft, base, x0 + kPanelW - 10, grey);

  // Two sheets give groups of 340 / 2 = 170 pixels, and three programs then bars of (170 - 16) / 3
  // = 51.
  const int group_w = (kPanelW - kLeft - 10) / static_cast<int>(std::max<size_t>(1, r.sheets.size()));
  for (size_t g = 0; g < r.sheets.size(); ++g) {
    const SheetBlock &b = r.sheets[g];
    const int gx = x0 + kLeft + static_cast<int>(g) * group_w;
    const int bar_w = (group_w - 16) / static_cast<int>(std::max<size_t>(1, b.series.size()));
    for (size_t i = 0; i < b.series.size(); ++i) {
      const std::vector<double> &v = of(b.series[i]);
      if (v.empty()) continue;
      // Takes the value before scaling: with base 220 and height 180, a quarter of top gives 220 -
      // 45 = 175, and top itself lands on kTop.
      auto y_of = [&](double value) { return base - static_cast<int>(value * scale / top * height); };
      const int bx = gx + 8 + static_cast<int>(i) * bar_w;
      rectfill(bmp, bx, y_of(median(v)), bx + bar_w - 3, base, colour_of(i));
      const int mid = bx + (bar_w - 3) / 2;
      const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
      vline(bmp, mid, y_of(*hi), y_of(*lo), white);
      // The median, inside the bar's foot.
      std::snprintf(label, sizeof label, decimals ? "%.1f" : "%.0f", median(v) * scale);
      textout_centre_ex(bmp, font, label, mid + 1, base - 12, makecol32(0, 0, 0), -1);
    }
    textout_centre_ex(bmp, font, b.sheet_tag().c_str(), gx + group_w / 2, base + 8, white, -1);
  }
}

}  // namespace

Image bench_plot(const BenchResults &r) {
  start_offscreen_library();
  BITMAP *bmp = create_bitmap_ex(32, 3 * kPanelW, kPanelH + 20);
  clear_to_color(bmp, makecol32(20, 20, 20));
  // The return type is written out because a plain lambda would return a copy, and the reference
  // that panel holds would dangle.
  panel(bmp, 0, "time to page", "ms", 1, 0, r, [](const Series &s) -> const std::vector<double> & {
    return s.ms_to_page;
  });
  panel(bmp, kPanelW, "key to exit", "ms", 1, 0, r, [](const Series &s) -> const std::vector<double> & {
    return s.ms_key_to_exit;
  });
  panel(bmp, 2 * kPanelW, "peak RSS", "MiB", 1.0 / 1024, 1, r,
        [](const Series &s) -> const std::vector<double> & { return s.rss_kib; });

  // The legend, from the first sheet's programs.
  if (!r.sheets.empty()) {
    int x = kLeft;
    for (size_t i = 0; i < r.sheets.front().series.size(); ++i) {
      const std::string &name = r.sheets.front().series[i].program;
      rectfill(bmp, x, kPanelH + 4, x + 10, kPanelH + 14, colour_of(i));
      textout_ex(bmp, font, name.c_str(), x + 16, kPanelH + 6, makecol32(255, 255, 255), -1);
      // Allegro's built-in font is 8 pixels wide, so an 11-letter name moves x on by 16 + 88 + 24
      // = 128.
      x += 16 + 8 * static_cast<int>(name.size()) + 24;
    }
    textout_ex(bmp, font, "bar: median   line: least to most of the runs", x, kPanelH + 6,
               makecol32(150, 150, 150), -1);
  }
  Image img = image_of(bmp);
  destroy_bitmap(bmp);
  return img;
}
