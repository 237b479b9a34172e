#include "bad_sheets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "bmp_fixtures.h"

namespace bad_sheets {
namespace {

using Bytes = std::vector<uint8_t>;
using bmp_fixtures::Format;

// Offsets of the fields of the 14-byte file header and the 40-byte header.
constexpr size_t kOffset = 10, kHeaderSize = 14, kWidth = 18, kHeight = 22, kBits = 28,
                 kCompression = 30, kRedMask = 54;

void set16(Bytes &b, size_t at, uint32_t v) {
  b.at(at) = v & 0xff;
  b.at(at + 1) = (v >> 8) & 0xff;
}
void set32(Bytes &b, size_t at, uint32_t v) {
  set16(b, at, v & 0xffff);
  set16(b, at + 2, v >> 16);
}

// A w x h picture of four colours by turns.
bmp_fixtures::Picture four_colours(int w, int h) {
  bmp_fixtures::Picture p;
  p.w = w;
  p.h = h;
  for (int i = 0; i < w * h; ++i)
    p.px.push_back(i % 4 == 0 ? bmp_fixtures::kMask
                   : i % 4 == 1 ? bmp_fixtures::Rgb{0, 0, 0}
                   : i % 4 == 2 ? bmp_fixtures::Rgb{252, 252, 252}
                                : bmp_fixtures::Rgb{0, 128, 252});
  return p;
}

Bytes good(Format f) { return bmp_fixtures::encode(bmp_fixtures::held_picture(tiny_picture(), f), f); }

uint32_t pixel_offset(const Bytes &b) { return b[kOffset] | b[kOffset + 1] << 8 | b[kOffset + 2] << 16 | b[kOffset + 3] << 24; }

// b with the byte at `at` of its pixel data set to v.
Bytes with_pixel_byte(Bytes b, size_t at, uint8_t v) {
  b.at(pixel_offset(b) + at) = v;
  return b;
}

Bytes with(Bytes b, size_t at, uint32_t v) {
  set32(b, at, v);
  return b;
}
Bytes with16(Bytes b, size_t at, uint32_t v) {
  set16(b, at, v);
  return b;
}

Bytes cut(Bytes b, size_t size) {
  b.resize(size);
  return b;
}

// A newer, longer information header: the 40 bytes and zeros after them.
Bytes longer_header(uint32_t size) {
  Bytes b = good(Format::k24);
  b.insert(b.begin() + 54, size - 40, 0);
  set32(b, kHeaderSize, size);
  set32(b, kOffset, 14 + size);
  set32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

// A w x 2 run-length file (RLE8 at 8 bits, RLE4 at 4) with a 2-entry palette
// and the given data.
Bytes rle(bool rle4, Bytes data, uint32_t w = 4) {
  Bytes b = good(Format::k24);
  b.resize(54);
  set32(b, kWidth, w);
  set32(b, kHeight, 2);
  set16(b, kBits, rle4 ? 4 : 8);
  set32(b, kCompression, rle4 ? 2 : 1);
  set32(b, kOffset, 54 + 8);
  b.insert(b.end(), {0, 0, 0, 0, 255, 255, 255, 0});
  b.insert(b.end(), data.begin(), data.end());
  set32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

std::vector<BadSheet> make_all() {
  std::vector<BadSheet> v;
  auto file = [&](std::string name, Bytes bytes, std::string reason) {
    v.push_back({std::move(name), BadSheet::kFile, std::move(bytes), std::move(reason)});
  };
  const Bytes b24 = good(Format::k24);
  const Bytes b8 = good(Format::k8Short);
  const Bytes b565 = good(Format::k16_565);
  const Bytes b888 = good(Format::k32_888);

  // Not a BMP file at all.
  v.push_back({"missing", BadSheet::kMissing, {}, "cannot be read (No such file"});
  v.push_back({"directory", BadSheet::kDirectory, {}, "not a regular file"});
  file("empty", {}, "the file is empty");
  file("wrong_magic", with16(b24, 0, 'B' | 'A' << 8), "not a BMP file");
  file("png_bytes",
       {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
        0, 0, 0, 224, 0, 0, 0, 56, 8, 2, 0, 0, 0, 0x3c, 0x26, 0x6b, 0x16},
       "not a BMP file");
  file("only_magic", {'B', 'M'}, "ends inside the BMP header");
  file("truncated_header", cut(b24, 30), "ends inside the BMP header");

  // Headers the loader does not read.
  file("header_108", longer_header(108), "108-byte BMP header; save it as a Windows 3 BMP");
  file("header_124", longer_header(124), "124-byte BMP header; save it as a Windows 3 BMP");
  file("header_64_os2v2", longer_header(64), "64-byte BMP header");

  // Sizes.
  file("top_down", with(b24, kHeight, static_cast<uint32_t>(-3)), "top-down BMP");
  file("zero_width", with(b24, kWidth, 0), "0 x 3 pixels");
  file("zero_height", with(b24, kHeight, 0), "5 x 0 pixels");
  file("negative_width", with(b24, kWidth, static_cast<uint32_t>(-65536)), "-65536 x 3 pixels");
  file("int_overflowing_size", with(with(b24, kWidth, 65536), kHeight, 8192),
       "65536 x 8192 is larger than the sheet limit of 16777216 pixels");
  file("size_overflowing_32_bits", with(with(b24, kWidth, 65536), kHeight, 65536),
       "65536 x 65536 is larger than the sheet limit");
  file("huge_size_in_tiny_file", with(with(cut(b24, 54), kWidth, 2097152), kHeight, 226),
       "2097152 x 226 is larger than the sheet limit");
  file("largest_size_in_tiny_file", with(with(cut(b24, 54), kWidth, 4096), kHeight, 4096),
       "the pixel data ends after 0 of 4096 rows");
  file("truncated_pixels", cut(b24, b24.size() - 5), "the pixel data ends after 2 of 3 rows");

  // Where the pixels are.
  file("far_offset", with(b24, kOffset, 0x7ffffff0), "offset 2147483632 is past the end of the file");
  file("offset_inside_header", with(b24, kOffset, 20), "offset 20 lies inside the header");
  file("no_palette", with(b8, kOffset, 54), "offset 54 leaves no room for the palette");
  {
    // Past 2 GiB, inside a file that holds the pixels (a hole, of zeros).
    BadSheet far{"offset_past_2_gib", BadSheet::kFile, with(cut(b24, 54), kOffset, 0x80000010),
                 "the pixel data starts at byte 2147483664, more than 2 GiB into the file"};
    far.size = 0x80000010 + 16 * 3;
    v.push_back(far);
  }

  // Pixels whose palette index is past the end of the palette, which the
  // loader fills from uninitialised memory.  The tiny picture's palette
  // holds its 4 colours (at 1 bit: the mask colour and white).
  auto past_palette = [](unsigned largest, unsigned entries) {
    return "the pixels use palette indices up to " + std::to_string(largest) +
           ", but the palette has only " + std::to_string(entries) +
           (entries == 1 ? " entry (0 to 0)" : " entries (0 to " + std::to_string(entries - 1) + ")");
  };
  file("index_past_short_palette", with_pixel_byte(b8, 1, 9), past_palette(9, 4));
  file("index_past_short_palette_os2", with_pixel_byte(good(Format::kOs2_8), 8 + 4, 4), past_palette(4, 4));
  {
    // In the last pixel of the top row, the last of the file, past the
    // first block of 4 KB that the check reads.
    Bytes b = bmp_fixtures::encode(four_colours(101, 60), Format::k8Short);
    file("index_past_short_palette_after_4_kb", with_pixel_byte(b, 59 * 104 + 100, 200),
         past_palette(200, 4));
  }
  {
    Bytes b4 = good(Format::k4);
    keep_palette_entries(b4, 4, 4);
    // Row bytes: pixels 0 and 1, 2 and 3, then 4 in the top half of the last.
    file("index_past_short_palette_4_bits", with_pixel_byte(b4, 1, 0x2a), past_palette(10, 4));
    file("index_past_short_palette_4_bits_last_pixel", with_pixel_byte(b4, 4 + 2, 0xc0),
         past_palette(12, 4));
    Bytes b1 = good(Format::k1);
    keep_palette_entries(b1, 1, 4);
    file("index_past_one_entry_palette_1_bit", b1, past_palette(1, 1));
  }

  // Bit counts and compressions.
  file("bits_2", with16(b24, kBits, 2), "2 bits per pixel; save it with 1, 4, 8, 16, 24 or 32");
  file("bits_0", with16(b24, kBits, 0), "0 bits per pixel");
  file("rle8_with_4_bits", with16(rle(false, {0, 1}), kBits, 4), "RLE8 compression with 4 bits");
  file("rle8_with_24_bits", with16(rle(false, {0, 1}), kBits, 24), "RLE8 compression with 24 bits");
  file("rle4_with_8_bits", with16(rle(true, {0, 1}), kBits, 8), "RLE4 compression with 8 bits");
  file("jpeg_compression", with(b24, kCompression, 4), "compression type 4");
  file("png_compression", with(b24, kCompression, 5), "compression type 5");
  file("bit_fields_with_24_bits", with16(b565, kBits, 24), "bit fields with 24 bits");

  // Bit fields.
  file("masks_4444", with(with(with(b565, kRedMask, 0xf000), kRedMask + 4, 0x0f00), kRedMask + 8, 0xf0),
       "bit-field masks f000/f00/f0 at 16 bits");
  file("masks_565_odd_green", with(b565, kRedMask + 4, 0x03e0), "bit-field masks f800/3e0/1f");
  file("masks_888_at_16_bits", with16(b888, kBits, 16), "bit-field masks ff0000/ff00/ff at 16 bits");
  file("masks_565_at_32_bits", with16(b565, kBits, 32), "bit-field masks f800/7e0/1f at 32 bits");
  file("masks_bgr_at_32_bits", with(with(b888, kRedMask, 0xff), kRedMask + 8, 0xff0000),
       "bit-field masks ff/ff00/ff0000");
  file("truncated_masks", cut(b565, 60), "ends inside the bit-field masks");
  {
    Bytes late = b565;
    late.insert(late.begin() + 66, 4, 0);
    set32(late, kOffset, 70);
    file("bit_fields_offset_past_masks", late, "starts at byte 70, not right after the masks");
  }

  // Run-length data that leaves the bitmap or ends early, in both kinds.
  for (bool rle4 : {false, true}) {
    const std::string k = rle4 ? "rle4_" : "rle8_";
    file(k + "run_past_row", rle(rle4, {5, 0x11, 0, 0, 4, 0x11, 0, 1}),
         "RLE data runs past the end of row 1");
    file(k + "run_past_row_after_pixels", rle(rle4, {4, 0x11, 0, 0, 2, 0x11, 3, 0x11, 0, 1}),
         "RLE data runs past the end of row 0");
    // The padding of an absolute run must be skipped, or what follows is
    // read out of step: here an end-of-bitmap instead of the run too long.
    file(k + "run_past_row_after_padded_absolute_run",
         rle(rle4,
             rle4 ? Bytes{0, 5, 0x11, 0x11, 0x10, 0, 1, 0x11, 5, 0x11} : Bytes{0, 3, 1, 1, 1, 0, 1, 5, 5, 1},
             rle4 ? 8 : 4),
         "RLE data runs past the end of row 1");
    file(k + "absolute_past_row",
         rle(rle4, rle4 ? Bytes{0, 5, 0x11, 0x11, 0x10, 0, 0, 1} : Bytes{0, 5, 1, 1, 1, 1, 1, 0, 0, 1}),
         "an absolute RLE run goes past the end of row 1");
    file(k + "delta_past_right_edge", rle(rle4, {2, 0x11, 0, 2, 3, 0, 0, 1}),
         "an RLE delta in row 1 moves outside the picture");
    file(k + "delta_past_top", rle(rle4, {0, 2, 0, 2, 1, 0x11, 0, 1}),
         "an RLE delta in row 1 moves outside the picture");
    file(k + "no_end_marker", rle(rle4, {4, 0x11, 0, 0, 4, 0x11}),
         "the RLE data ends in row 0, before the end-of-bitmap marker");
    file(k + "ends_inside_absolute_run", rle(rle4, {0, 3, 1}),
         "the RLE data ends in row 1, before the end-of-bitmap marker");
    file(k + "ends_inside_delta", rle(rle4, {0, 2, 1}),
         "the RLE data ends in row 1, before the end-of-bitmap marker");
    file(k + "no_data", rle(rle4, {}), "the RLE data ends in row 1, before the end-of-bitmap marker");

    // The data is read in blocks of 4 KB: faults after a run of 2 pixels
    // and absolute runs of 254 (5 KB of data, with one absolute run across
    // the end of the first block), in a row just wide enough for them.
    const int absolute_runs = rle4 ? 40 : 20;
    const uint8_t ones = rle4 ? 0x11 : 1;  // index 1, in the palette
    Bytes runs{2, ones};
    for (int i = 0; i < absolute_runs; ++i) {
      runs.insert(runs.end(), {0, 254});
      runs.insert(runs.end(), rle4 ? 128 : 254, ones);
    }
    auto after_runs = [&](Bytes tail) {
      Bytes d = runs;
      d.insert(d.end(), tail.begin(), tail.end());
      return rle(rle4, d, 2 + 254 * absolute_runs + 8);
    };
    file(k + "run_past_row_after_4_kb", after_runs({9, 0x11}), "RLE data runs past the end of row 1");
    file(k + "ends_inside_absolute_run_after_4_kb", after_runs({0, 8, 1, 1}),
         "the RLE data ends in row 1, before the end-of-bitmap marker");
    file(k + "absolute_index_past_palette_after_4_kb", after_runs(rle4 ? Bytes{0, 4, 0x19, 0x11, 0, 1} : Bytes{0, 4, 1, 9, 1, 1, 0, 1}),
         past_palette(9, 2));

    // Indices past the 2-entry palette: in a run (at 4 bits, its second
    // index), in an absolute run.
    file(k + "run_index_past_palette", rle(rle4, rle4 ? Bytes{2, 0x13, 2, 0x11, 0, 1} : Bytes{4, 2, 0, 1}),
         past_palette(rle4 ? 3 : 2, 2));
    file(k + "absolute_index_past_palette",
         rle(rle4, rle4 ? Bytes{0, 3, 0x10, 0x50, 0, 0, 4, 0x11, 0, 1} : Bytes{0, 3, 1, 7, 1, 0, 0, 0, 4, 1, 0, 1}),
         past_palette(rle4 ? 5 : 7, 2));
  }
  return v;
}

}  // namespace

bmp_fixtures::Picture tiny_picture() { return four_colours(5, 3); }

void keep_palette_entries(std::vector<uint8_t> &b, size_t entries, size_t entry_size) {
  const uint32_t offset = pixel_offset(b);
  const size_t header_end = kHeaderSize + (b[kHeaderSize] | b[kHeaderSize + 1] << 8);
  const size_t cut = offset - header_end - entries * entry_size;
  b.erase(b.begin() + (offset - cut), b.begin() + offset);
  set32(b, kOffset, offset - static_cast<uint32_t>(cut));
}

const std::vector<BadSheet> &all() {
  static const std::vector<BadSheet> v = make_all();
  return v;
}

void place(const BadSheet &sheet, const std::string &dir) {
  const std::string path = dir + "/sheet.bmp";
  switch (sheet.kind) {
    case BadSheet::kFile:
      bmp_fixtures::write_file(path, sheet.bytes);
      if (sheet.size > sheet.bytes.size() && truncate(path.c_str(), static_cast<off_t>(sheet.size)) != 0)
        throw std::runtime_error(path + ": cannot be made " + std::to_string(sheet.size) + " bytes long");
      break;
    case BadSheet::kDirectory:
      if (mkdir(path.c_str(), 0755) != 0) throw std::runtime_error(path + ": cannot be made");
      break;
    case BadSheet::kMissing:
      std::remove(path.c_str());
      break;
  }
}

}  // namespace bad_sheets
