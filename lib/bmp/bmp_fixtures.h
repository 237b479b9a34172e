// Writes a picture as a BMP file in each of the formats that the library's
// loader reads, for tests that need a good sheet in a given format.
//
// Not every format holds every colour, so each format comes with the picture
// it holds: held_picture(picture, format) is the picture reduced to what the
// format keeps, and encode(held_picture(p, f), f) decodes to exactly
// held_picture(p, f).  Written as a plain 24-bit file (Format::k24), that is
// the picture a test expects to see.  The reductions:
//
//   1-bit            two colours: the mask colour (magenta) stays, every other
//                    pixel becomes white, so every sprite keeps its shape
//   4-bit, RLE4      16 colours: the mask colour and the 15 most frequent other
//                    colours (after the 6-bit reduction below); every other
//                    colour becomes the nearest of those
//   palettes         (1, 4, 8-bit, RLE, OS/2 8-bit) 6 bits per channel, the
//                    precision of the library's palette
//   16-bit 5-6-5     5, 6 and 5 bits per channel
//   16-bit 5-5-5     5 bits per channel; the uncompressed form (no bit fields)
//                    goes through a 5-6-5 bitmap in the library, so its green
//                    keeps only the levels that survive both
//   24, 32-bit       every colour
//
// An 8-bit format refuses a picture of more than 256 colours (after the
// reduction) by throwing std::invalid_argument.

#ifndef BMP_FIXTURES_H
#define BMP_FIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace bmp_fixtures {

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb &o) const { return r == o.r && g == o.g && b == o.b; }
  bool operator!=(const Rgb &o) const { return !(*this == o); }
};

constexpr Rgb kMask{255, 0, 255};

struct Picture {
  int w = 0, h = 0;
  std::vector<Rgb> px;  // rows top to bottom
  Rgb at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

enum class Format {
  k1,          // 1-bit, 2-entry palette
  k4,          // 4-bit, 16-entry palette
  k8,          // 8-bit, 256-entry palette
  k8Short,     // 8-bit, palette of just the colours used
  k16,         // 16-bit 5-5-5, no bit fields
  k16_555,     // 16-bit bit fields 5-5-5
  k16_565,     // 16-bit bit fields 5-6-5
  k24,         // 24-bit
  k32,         // 32-bit, no bit fields
  k32_888,     // 32-bit bit fields 8-8-8
  kRle8,       // RLE8, with deltas over runs of palette index 0
  kRle4,       // RLE4, likewise
  kOs2_8,      // OS/2 12-byte header, 8-bit, 3-byte palette entries
  kOs2_24,     // OS/2 12-byte header, 24-bit
};

// Every format, in the order above.
const std::vector<Format> &all_formats();

// The format's name on the command line ("1", "4", "8", "8-short", "16",
// "16-555", "16-565", "24", "32", "32-888", "rle8", "rle4", "os2-8",
// "os2-24"); parse_format returns false for an unknown name.
std::string format_name(Format f);
bool parse_format(const std::string &name, Format *f);

Picture held_picture(const Picture &p, Format f);
std::vector<uint8_t> encode(const Picture &p, Format f);

// Reads a bottom-up BMP of 24 bits with the 40-byte header, as data/draw_sheet
// writes it; throws std::runtime_error on anything else.
Picture decode_bmp24(const std::vector<uint8_t> &file);

std::vector<uint8_t> read_file(const std::string &path);     // throws std::runtime_error
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);

}  // namespace bmp_fixtures

#endif
