// The conversion models: the pixel value a right page holds on each visual,
// for each converter, against the library's own formulas written out here.

#include <gtest/gtest.h>

#include "display_model.h"
#include "test_support.h"

namespace {

struct ConversionCase {
  int depth;
  Converter converter;
  uint32_t rgb;
  uint32_t pixel;  // written as the formula of the driver's conversion
};

constexpr uint32_t kR = 0xf0, kG = 0x28, kB = 0x28;  // #f02828
// 200 and 128 are where (levels - 1) * v / 255 and bit replication part at
// 10 bits (802 and 803, 513 and 514); 7 and 3 are below one 5- or 6-bit level
// (rounding would give 1); 204 and 254 stay a level below the cube's top
// (rounding would give 6 and 7), and 128 in 2 bits is 1 (rounding: 2).
const ConversionCase kConversions[] = {
    // 24 bits: the page as it is, for both.
    {24, Converter::x11, 0x123456, 0x123456},
    {24, Converter::windows, 0xc88001, 0xc88001},
    {24, Converter::x11, 0xffffff, 0xffffff},
    // 16 bits, 5-6-5: colorconv_blit_true_to_16 truncates, for both.
    {16, Converter::x11, kR << 16 | kG << 8 | kB, (kR >> 3) << 11 | (kG >> 2) << 5 | (kB >> 3)},
    {16, Converter::x11, 0x070307, 0},
    {16, Converter::windows, 0x070307, 0},
    {16, Converter::x11, 0xffffff, 31u << 11 | 63u << 5 | 31},
    {16, Converter::windows, 0xcc7f80, (0xccu >> 3) << 11 | (0x7fu >> 2) << 5 | (0x80u >> 3)},
    {16, Converter::x11, 0x000000, 0},
    // 15 bits, 5-5-5: colorconv_blit_true_to_15, what a right page holds.
    {15, Converter::x11, kR << 16 | kG << 8 | kB, (kR >> 3) << 10 | (kG >> 3) << 5 | (kB >> 3)},
    {15, Converter::windows, 0x7f7f7f, (0x7fu >> 3) << 10 | (0x7fu >> 3) << 5 | (0x7fu >> 3)},
    {15, Converter::x11, 0x070707, 0},
    {15, Converter::windows, 0xffffff, 0x7fff},
    // 30 bits, 10-10-10: the X11 driver's tables 1023 * v / 255; Wine's bit
    // replication (v << 2) | (v >> 6).
    {30, Converter::x11, 0xc88001, (1023u * 200 / 255) << 20 | (1023u * 128 / 255) << 10 | (1023u * 1 / 255)},
    {30, Converter::windows, 0xc88001,
     ((200u << 2) | (200u >> 6)) << 20 | ((128u << 2) | (128u >> 6)) << 10 | ((1u << 2) | (1u >> 6))},
    {30, Converter::x11, 0xffffff, 0x3fffffff},
    {30, Converter::windows, 0xffffff, 0x3fffffff},
    {30, Converter::x11, 0x000000, 0},
    // 8 bits, PseudoColor (X11 only): the 3-3-2 cube index
    // (7 * R / 255) << 5 | (7 * G / 255) << 2 | (3 * B / 255).
    {8, Converter::x11, 0xcc7f80, (7u * 204 / 255) << 5 | (7u * 127 / 255) << 2 | (3u * 128 / 255)},
    {8, Converter::x11, 0xfefefe, (7u * 254 / 255) << 5 | (7u * 254 / 255) << 2 | (3u * 254 / 255)},
    {8, Converter::x11, kR << 16 | kG << 8 | kB, (7 * kR / 255) << 5 | (7 * kG / 255) << 2 | (3 * kB / 255)},
    {8, Converter::x11, 0xffffff, 0xff},
    {8, Converter::x11, 0x000000, 0},
};

TEST(DisplayModel, MapsEachColourAsTheDriverDoes) {
  for (const ConversionCase &c : kConversions) {
    SCOPED_TRACE(std::to_string(c.depth) + " bits, " + converter_name(c.converter) + ", " + hex_colour(c.rgb));
    std::string why;
    auto m = DisplayModel::make(xvfb_visual(c.depth), c.converter, &why);
    ASSERT_TRUE(m) << why;
    EXPECT_EQ(m->pixel(c.rgb), c.pixel);
    EXPECT_TRUE(m->right(c.pixel, c.pixel));
  }
  // The formulas the table was chosen for part where it says.
  EXPECT_EQ(1023u * 200 / 255, 802u);
  EXPECT_EQ((200u << 2) | (200u >> 6), 803u);
  EXPECT_EQ(7u * 204 / 255, 5u);
}

TEST(DisplayModel, NamesTheVisualThePrecisionAndTheColours) {
  struct Said {
    int depth;
    const char *precision_starts;
    uint32_t pixel;
    const char *colour;
  };
  const Said said[] = {
      {24, "8-8-8 bits, exact", 0x123456, "#123456"},
      {16, "5-6-5 bits, exact", 0xffff, "levels 31,63,31 (#ffffff)"},
      {15, "5-5-5 bits, exact", 0, "levels 0,0,0 (#000000)"},
      {30, "10-10-10 bits, exact", 0x3fffffff, "levels 1023,1023,1023 (#ffffff)"},
      {8, "3-3-2 colour cube indices, exact", 0xff, "index 255 = 7,7,3 (#ffffff)"},
  };
  for (const Said &s : said) {
    SCOPED_TRACE(s.depth);
    auto m = DisplayModel::make(xvfb_visual(s.depth), Converter::x11, nullptr);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->precision().rfind(s.precision_starts, 0), 0u) << m->precision();
    EXPECT_EQ(m->colour(s.pixel), s.colour);
    EXPECT_EQ(m->visual().describe().rfind("depth " + std::to_string(s.depth) + " ", 0), 0u);
  }
  EXPECT_EQ(xvfb_visual(16).describe(),
            "depth 16 TrueColor, masks red 0xf800 green 0x07e0 blue 0x001f, 16 bits per pixel");
}

TEST(DisplayModel, AColormapCellOfAnotherColourMakesItsPixelsWrong) {
  VisualInfo v = xvfb_visual(8);
  auto right = DisplayModel::make(v, Converter::x11, nullptr);
  ASSERT_TRUE(right);
  Image page(2, 1);
  page.px = {right->pixel(0xf02828), right->pixel(0x000000)};
  EXPECT_TRUE(right->colormap_faults(page).empty());
  EXPECT_EQ(right->cells_used(page), 2);

  // One cell the page uses holds red one server level off; one it does not
  // use is wrong too, and is not the page's fault.
  const uint32_t used = page.px[0];
  v.cells[used].red ^= 0x0100;
  v.cells[3].blue ^= 0x8000;
  auto wrong = DisplayModel::make(v, Converter::x11, nullptr);
  ASSERT_TRUE(wrong);
  EXPECT_FALSE(wrong->right(used, used));
  EXPECT_TRUE(wrong->right(page.px[1], page.px[1]));
  auto faults = wrong->colormap_faults(page);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].index, used);

  // A difference below the server's precision is none.
  v = xvfb_visual(8);
  v.cells[used].red ^= 0x0001;
  EXPECT_TRUE(DisplayModel::make(v, Converter::x11, nullptr)->right(used, used));
}

TEST(DisplayModel, AVisualWithoutAModelIsSaidSo) {
  std::string why;
  EXPECT_FALSE(DisplayModel::make(xvfb_visual(8), Converter::windows, &why));
  EXPECT_EQ(why, "the windows converter has no model for " + xvfb_visual(8).describe());
  VisualInfo static_color = xvfb_visual(8);
  static_color.visual_class = 2;
  EXPECT_FALSE(DisplayModel::make(static_color, Converter::x11, &why));
  EXPECT_NE(why.find("StaticColor"), std::string::npos) << why;
}

}  // namespace
