// The check of sheet.bmp against the two tables: every bad sheet refused with
// its reason, every good sheet accepted and shown by the library exactly as
// the plain 24-bit sheet of the same picture.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "bad_sheets.h"
#include "bmp_fixtures.h"
#include "expected_page.h"
#include "sheet_check.h"
#include "test_support.h"

namespace bad_sheets {
void PrintTo(const BadSheet &s, std::ostream *os) { *os << s.name; }
}  // namespace bad_sheets

namespace {

using bmp_fixtures::Format;
using bmp_fixtures::Picture;
using Bytes = std::vector<uint8_t>;

// ---- bad sheets

class BadSheet : public testing::TestWithParam<bad_sheets::BadSheet> {};

TEST_P(BadSheet, IsRefusedWithItsReason) {
  TempDir dir;
  bad_sheets::place(GetParam(), dir.path());
  const std::string path = dir / "sheet.bmp";
  const char *refusal = sheet_refusal(path.c_str());
  ASSERT_NE(refusal, nullptr) << "accepted";
  const std::string r = refusal;
  EXPECT_EQ(r.rfind(path + ": ", 0), 0u) << r;
  EXPECT_NE(r.find(GetParam().reason), std::string::npos) << r;
}

INSTANTIATE_TEST_SUITE_P(Table, BadSheet, testing::ValuesIn(bad_sheets::all()),
                         [](const auto &info) { return info.param.name; });

// ---- good sheets

// What the library shows of a file, as the programs hold it; empty if it
// reads nothing.
Image shown(const std::string &path) {
  std::optional<Sheet> sheet = load_sheet(path, nullptr);
  return sheet ? sheet->pixels : Image();
}

Image image_of(const Picture &p) {
  Image img(p.w, p.h);
  for (size_t i = 0; i < p.px.size(); ++i)
    img.px[i] = uint32_t{p.px[i].r} << 16 | uint32_t{p.px[i].g} << 8 | p.px[i].b;
  return img;
}

// Sheets drawn by data/draw_sheet: the committed one, exactly the grid, and a
// larger one whose odd size pads the rows of every format.
Picture sheet(bool larger) {
  if (!larger) return bmp_fixtures::decode_bmp24(bmp_fixtures::read_file(committed_sheet()));
  TempDir dir;
  draw_sheet(dir / "large.bmp", 237, 61);
  return bmp_fixtures::decode_bmp24(bmp_fixtures::read_file(dir / "large.bmp"));
}

void expect_shown_as(const Bytes &file, const Picture &expected) {
  TempDir dir;
  const std::string path = dir / "sheet.bmp", plain = dir / "plain.bmp";
  bmp_fixtures::write_file(path, file);
  bmp_fixtures::write_file(plain, bmp_fixtures::encode(expected, Format::k24));
  const char *refusal = sheet_refusal(path.c_str());
  EXPECT_EQ(refusal, nullptr) << refusal;

  const Image shown_file = shown(path), shown_plain = shown(plain);
  ASSERT_EQ(shown_plain.w, expected.w);
  ASSERT_TRUE(shown_plain == image_of(expected)) << "the plain 24-bit sheet is not shown as drawn";
  ASSERT_EQ(shown_file.w, expected.w);
  ASSERT_EQ(shown_file.h, expected.h);
  for (int y = 0; y < expected.h; ++y)
    for (int x = 0; x < expected.w; ++x)
      ASSERT_TRUE(shown_file.at(x, y) == shown_plain.at(x, y)) << "first difference at " << x << ", " << y << ": " << std::hex << shown_file.at(x, y) << " instead of " << shown_plain.at(x, y);
}

struct GoodCase {
  Format format;
  bool larger;
};

void PrintTo(const GoodCase &c, std::ostream *os) {
  *os << bmp_fixtures::format_name(c.format) << (c.larger ? ", larger sheet" : ", grid-sized sheet");
}

class GoodSheet : public testing::TestWithParam<GoodCase> {};

TEST_P(GoodSheet, IsAcceptedAndShownAsThePlainSheet) {
  const Picture held = bmp_fixtures::held_picture(sheet(GetParam().larger), GetParam().format);
  expect_shown_as(bmp_fixtures::encode(held, GetParam().format), held);
}

std::vector<GoodCase> good_cases() {
  std::vector<GoodCase> v;
  for (bool larger : {false, true})
    for (Format f : bmp_fixtures::all_formats()) v.push_back({f, larger});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Formats, GoodSheet, testing::ValuesIn(good_cases()),
                         [](const auto &info) {
                           std::string n = bmp_fixtures::format_name(info.param.format);
                           for (char &c : n)
                             if (c == '-') c = '_';
                           return "f" + n + (info.param.larger ? "_larger" : "_grid");
                         });

// Files that are unusual but read correctly by the loader, so must pass: of
// the committed sheet or, where a short palette is needed, of the bad
// table's tiny picture.
struct Variant {
  const char *name;
  Format format;
  std::function<void(Bytes &)> change;
  bool tiny = false;
};

void set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = (v >> (8 * i)) & 0xff;
}

uint32_t pixel_offset(const Bytes &b) { return b[10] | b[11] << 8 | b[12] << 16 | b[13] << 24; }

// Inserts n bytes of colour table before the pixels.
void insert_before_pixels(Bytes &b, size_t n) {
  const uint32_t offset = pixel_offset(b);
  b.insert(b.begin() + offset, n, 0x5a);
  set32(b, 10, offset + static_cast<uint32_t>(n));
}

// Sets the bytes from `from` to the end of each of the tiny picture's rows
// of 4 bytes (5 pixels at 8 bits take 8) to v | (what was there & keep).
void set_row_ends(Bytes &b, size_t stride, size_t from, uint8_t v, uint8_t keep = 0) {
  const size_t rows = bad_sheets::tiny_picture().h;
  for (size_t y = 0; y < rows; ++y)
    for (size_t x = from; x < stride; ++x) {
      uint8_t &byte = b.at(pixel_offset(b) + y * stride + x);
      byte = static_cast<uint8_t>(v | (byte & keep));
    }
}

const Variant kVariants[] = {
    // The loader stops after the top row's end-of-line as after the marker.
    {"rle8_top_row_ended_by_end_of_line", Format::kRle8, [](Bytes &b) { b.back() = 0; }},
    {"rle4_top_row_ended_by_end_of_line", Format::kRle4, [](Bytes &b) { b.back() = 0; }},
    {"rle8_bytes_after_the_marker", Format::kRle8, [](Bytes &b) { b.insert(b.end(), {5, 1, 0, 0}); }},
    {"bytes_after_the_pixels", Format::k24, [](Bytes &b) { b.insert(b.end(), 9, 0xee); }},
    {"colour_table_in_a_24_bit_file", Format::k24, [](Bytes &b) { insert_before_pixels(b, 64); }},
    {"gap_after_a_short_palette", Format::k8Short, [](Bytes &b) { insert_before_pixels(b, 40); }},
    {"full_256_entry_area_os2", Format::kOs2_24, [](Bytes &b) { insert_before_pixels(b, 768); }},
    // The loader reads its way over any bytes between the palette's 256
    // entries and the pixels.
    {"pixels_at_byte_1080_after_a_full_palette", Format::k8, [](Bytes &b) { insert_before_pixels(b, 2); }},
    {"gap_of_1100_bytes_in_a_24_bit_file", Format::k24, [](Bytes &b) { insert_before_pixels(b, 1100); }},
    {"gap_past_the_palette_area_rle8", Format::kRle8, [](Bytes &b) { insert_before_pixels(b, 1100); }},
    {"gap_past_the_palette_area_os2_8", Format::kOs2_8, [](Bytes &b) { insert_before_pixels(b, 1000); }},
    // Row padding is not pixels: indices past a short palette there are
    // never drawn.
    {"index_past_short_palette_in_row_padding", Format::k8Short,
     [](Bytes &b) { set_row_ends(b, 8, 5, 0xff); }, true},
    {"index_past_short_palette_in_row_padding_4_bits", Format::k4,
     [](Bytes &b) {
       bad_sheets::keep_palette_entries(b, 4, 4);
       set_row_ends(b, 4, 2, 0x0f, 0xf0);
       set_row_ends(b, 4, 3, 0xff);
     },
     true},
};

void PrintTo(const Variant &v, std::ostream *os) { *os << v.name; }

class GoodVariant : public testing::TestWithParam<Variant> {};

TEST_P(GoodVariant, IsAcceptedAndShownAsThePlainSheet) {
  const Picture held = bmp_fixtures::held_picture(
      GetParam().tiny ? bad_sheets::tiny_picture() : sheet(false), GetParam().format);
  Bytes file = bmp_fixtures::encode(held, GetParam().format);
  GetParam().change(file);
  expect_shown_as(file, held);
}

INSTANTIATE_TEST_SUITE_P(Table, GoodVariant, testing::ValuesIn(kVariants),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The way README tells users to save a sheet with ImageMagick.  Its BMP3 of a
// sheet of 256 colours or fewer is RLE8, with each row's padding written as
// pixels past the row's end at widths that are not a multiple of 4: that is
// refused, and the refusal says to save it uncompressed, as the advice does;
// what the advice writes is accepted and read exactly.
TEST(ImageMagickAdvice, ItsSheetIsAcceptedAndReadExactly) {
  // A convert on PATH may be a stand-in for ImageMagick's, or another
  // program's: only one that says it is ImageMagick is used.
  std::string others;
  const std::string convert = find_tool_on_path("convert", {"-version"}, "ImageMagick", &others);
  if (convert.empty())
    GTEST_SKIP() << "ImageMagick's convert is not installed (apt-get install imagemagick)"
                 << (others.empty() ? "" : "; not ImageMagick: " + others);
  TempDir dir;
  // The sheet in colours that a palette of the library's precision keeps.
  draw_sheet(dir / "drawn.bmp", 237, 61);
  const Picture held =
      bmp_fixtures::held_picture(bmp_fixtures::decode_bmp24(bmp_fixtures::read_file(dir / "drawn.bmp")), Format::k8);
  bmp_fixtures::write_file(dir / "held.bmp", bmp_fixtures::encode(held, Format::k24));
  const std::vector<std::vector<std::string>> commands = {
      {convert, "held.bmp", "in.png"},
      {convert, "in.png", "BMP3:rle.bmp"},
      {convert, "in.png", "-compress", "none", "BMP3:sheet.bmp"}};
  for (const auto &argv : commands) {
    ExitStatus st;
    std::string error;
    ASSERT_TRUE(run_to_end({argv, dir.path(), {}, "", dir / "convert.err"}, 30000, &st, &error)) << error;
    ASSERT_TRUE(st.exited && st.code == 0) << argv.back() << ": " << read_file(dir / "convert.err");
  }

  const std::string rle = dir / "rle.bmp";
  const char *refusal = sheet_refusal(rle.c_str());
  ASSERT_NE(refusal, nullptr) << "ImageMagick's RLE8 sheet is accepted: is it still RLE8?";
  EXPECT_NE(std::string(refusal).find("RLE data runs past the end of row"), std::string::npos) << refusal;
  EXPECT_NE(std::string(refusal).find("convert in.png -compress none BMP3:sheet.bmp"), std::string::npos)
      << refusal;

  expect_shown_as(bmp_fixtures::read_file(dir / "sheet.bmp"), held);
}

}  // namespace
