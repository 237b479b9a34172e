/*
 * Turns a picture in memory into the bytes of a BMP file and reads plain 24-bit files back. One
 * table, kFormats, holds the facts of each format and drives the encoder, the name lookup and the
 * format list. A picture should go through held_picture() before encode(): the first rounds or
 * merges colours, while the second only cuts low bits and refuses too many colours. Run-length
 * rows take a path of their own, rle_row(). Errors leave as exceptions, and nothing is kept
 * between calls.
 */
#include "bmp_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <tuple>

namespace bmp_fixtures {
namespace {

struct FormatInfo {
  Format format;
  const char *name;
  int bits;             // bits per pixel in the file
  uint32_t compression; // 0 none, 1 RLE8, 2 RLE4, 3 bit fields
  bool os2;             // 12-byte header, 3-byte palette entries
  int palette;          // palette entries written: 0 none, -1 just the colours used
};

// The row order is what all_formats() returns, so it has to follow the enum. A format without a
// row here makes info() throw.
const FormatInfo kFormats[] = {
    {Format::k1, "1", 1, 0, false, 2},
    {Format::k4, "4", 4, 0, false, 16},
    {Format::k8, "8", 8, 0, false, 256},
    {Format::k8Short, "8-short", 8, 0, false, -1},
    {Format::k16, "16", 16, 0, false, 0},
    {Format::k16_555, "16-555", 16, 3, false, 0},
    {Format::k16_565, "16-565", 16, 3, false, 0},
    {Format::k24, "24", 24, 0, false, 0},
    {Format::k32, "32", 32, 0, false, 0},
    {Format::k32_888, "32-888", 32, 3, false, 0},
    {Format::kRle8, "rle8", 8, 1, false, -1},
    {Format::kRle4, "rle4", 4, 2, false, 16},
    {Format::kOs2_8, "os2-8", 8, 0, true, -1},
    {Format::kOs2_24, "os2-24", 24, 0, true, 0},
};

const FormatInfo &info(Format f) {
  for (const FormatInfo &i : kFormats)
    if (i.format == f) return i;
  throw std::invalid_argument("unknown format");
}

// 5 and 6-bit channels, widened again by repeating their top bits.
uint8_t q5(uint8_t v) {
  // Rounds to the nearest of 32 levels, then widens: 200 gives level 24, stored as 24 << 3 | 24 >>
  // 2 = 198. encode() later takes 198 >> 3 and gets 24 back, so nothing more is lost.
  unsigned a = (v * 31u + 127) / 255;
  return static_cast<uint8_t>((a << 3) | (a >> 2));
}
uint8_t q6(uint8_t v) {
  unsigned b = (v * 63u + 127) / 255;
  return static_cast<uint8_t>((b << 2) | (b >> 4));
}
// A 5-bit level that the library's 5-6-5 bitmap keeps as it is.
uint8_t q5_through_6(uint8_t v) {
  // Tries all 32 levels and picks the nearest that survives. A level survives when its top six
  // bits, widened again, give the same byte, which leaves 0, 8, 16, 24, 231, 239, 247 and 255. So
  // 100 becomes 24 and 128 becomes 231; on a tie the lower level stays.
  int best = 0, best_d = 1 << 30;
  for (unsigned a = 0; a < 32; ++a) {
    unsigned l = (a << 3) | (a >> 2), b = l >> 2;
    if (((b << 2) | (b >> 4)) != l) continue;
    int d = std::abs(static_cast<int>(l) - v);
    if (d < best_d) best = static_cast<int>(l), best_d = d;
  }
  return static_cast<uint8_t>(best);
}

// Squared distance is enough because results are only compared with each other; the largest, 3 *
// 255 * 255, fits an int easily.
int distance(Rgb a, Rgb b) {
  int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

bool less_rgb(Rgb a, Rgb b) {
  return std::tie(a.r, a.g, a.b) < std::tie(b.r, b.g, b.b);
}

struct RgbLess {
  bool operator()(Rgb a, Rgb b) const { return less_rgb(a, b); }
};

// The picture's colours, most frequent first (ties by value), so that index 0
// is the colour the run-length formats skip over with deltas.
std::vector<Rgb> colours_by_frequency(const Picture &p) {
  std::map<Rgb, long, RgbLess> count;
  for (Rgb c : p.px) ++count[c];
  std::vector<std::pair<Rgb, long>> v(count.begin(), count.end());
  // The map hands over colours in r, g, b order and a stable sort keeps that order among equal
  // counts, so the same picture gives the same palette each time.
  std::stable_sort(v.begin(), v.end(),
                   [](const auto &a, const auto &b) { return a.second > b.second; });
  std::vector<Rgb> out;
  for (const auto &e : v) out.push_back(e.first);
  return out;
}

Picture map_pixels(const Picture &p, Rgb (*f)(Rgb)) {
  Picture out = p;
  for (Rgb &c : out.px) c = f(c);
  return out;
}

// Mask colour plus the n - 1 most frequent other colours; the rest go to the
// nearest kept colour.
Picture reduce_colours(const Picture &p, size_t n) {
  // The mask takes the first place even if the picture lacks it, so its pixels map to themselves
  // at distance 0. The strict comparison below lets the earlier entry win a tie.
  std::vector<Rgb> kept{kMask};
  for (Rgb c : colours_by_frequency(p))
    if (c != kMask && kept.size() < n) kept.push_back(c);
  Picture out = p;
  for (Rgb &c : out.px) {
    Rgb best = kept[0];
    for (Rgb k : kept)
      if (distance(c, k) < distance(c, best)) best = k;
    c = best;
  }
  return out;
}

void put16(std::vector<uint8_t> &b, uint32_t v) {
  b.push_back(v & 0xff);
  b.push_back((v >> 8) & 0xff);
}
// Low byte first, as BMP stores its numbers: 0x12345678 is written 78 56 34 12.
void put32(std::vector<uint8_t> &b, uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// One row of palette indices as RLE8 or RLE4, ended by an end-of-line, or by
// the end-of-bitmap marker for the last row written (the top one).  Runs of
// index 0 are skipped with a delta, and a row that ends in index 0 ends early:
// the loader starts from a bitmap cleared to 0.
void rle_row(std::vector<uint8_t> &out, const std::vector<uint8_t> &row, bool rle4, bool last) {
  const size_t w = row.size();
  size_t x = 0;
  while (x < w) {
    // A count has to fit one byte, so a run stops at 255 and a longer one continues in the next
    // round. That is also why the test for a blank tail looks at the whole rest of the row and not
    // at the run.
    size_t run = 1;
    while (x + run < w && row[x + run] == row[x] && run < 255) ++run;
    if (row[x] == 0 && std::all_of(row.begin() + x, row.end(), [](uint8_t i) { return i == 0; }))
      break;
    if (row[x] == 0 && run >= 4) {
      // Escape 0, code 2, then the steps right and up. The second step is 0, so the position stays
      // in this row.
      out.insert(out.end(), {0, 2, static_cast<uint8_t>(run), 0});
      x += run;
      continue;
    }
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(run));
      // RLE4 alternates between the two halves of the byte, so both hold the index: 5 is written
      // as 0x55. The count is still in pixels.
      out.push_back(rle4 ? static_cast<uint8_t>(row[x] << 4 | row[x]) : row[x]);
      x += run;
      continue;
    }
    // Literal pixels up to the next run of 2 or more.
    size_t n = 1;
    while (x + n < w && n < 255 && !(x + n + 1 < w && row[x + n] == row[x + n + 1])) ++n;
    // After a 0, the counts 1 and 2 would be read as end-of-bitmap and delta, so one or two
    // literal pixels go out as runs of length 1: indices 3 and 7 in RLE8 become 1 3 1 7.
    if (n < 3) {
      for (size_t i = 0; i < n; ++i) {
        out.push_back(1);
        out.push_back(rle4 ? static_cast<uint8_t>(row[x + i] << 4) : row[x + i]);
      }
    } else {
      out.push_back(0);
      out.push_back(static_cast<uint8_t>(n));
      size_t bytes = 0;
      if (rle4) {
        for (size_t i = 0; i < n; i += 2, ++bytes)
          out.push_back(static_cast<uint8_t>(row[x + i] << 4 | (i + 1 < n ? row[x + i + 1] : 0)));
      } else {
        out.insert(out.end(), row.begin() + x, row.begin() + x + n);
        bytes = n;
      }
      // Literal data must fill whole 16-bit words. In RLE4 the indices 1 2 3 4 5 give 00 05 12 34
      // 50 and one more 00 here.
      if (bytes % 2) out.push_back(0);
    }
    x += n;
  }
  out.push_back(0);
  out.push_back(last ? 1 : 0);
}

}  // namespace

const std::vector<Format> &all_formats() {
  static const std::vector<Format> v = [] {
    std::vector<Format> r;
    for (const FormatInfo &i : kFormats) r.push_back(i.format);
    return r;
  }();
  return v;
}

std::string format_name(Format f) { return info(f).name; }

// Names must match exactly, and *f is left untouched when none does.
bool parse_format(const std::string &name, Format *f) {
  for (const FormatInfo &i : kFormats)
    if (name == i.name) {
      *f = i.format;
      return true;
    }
  return false;
}

// Each case sends 0 to 0 and 255 to 255 or leaves the mask alone, so the mask colour comes through
// unchanged in every format.
Picture held_picture(const Picture &p, Format f) {
  switch (f) {
    case Format::k1:
      return map_pixels(p, [](Rgb c) { return c == kMask ? c : Rgb{255, 255, 255}; });
    case Format::k4:
    case Format::kRle4:
      // Rounding comes before the reduction so that colours which become equal are counted
      // together and take only one of the 16 places.
      return reduce_colours(map_pixels(p, [](Rgb c) { return Rgb{q6(c.r), q6(c.g), q6(c.b)}; }), 16);
    case Format::k8:
    case Format::k8Short:
    case Format::kRle8:
    case Format::kOs2_8:
      return map_pixels(p, [](Rgb c) { return Rgb{q6(c.r), q6(c.g), q6(c.b)}; });
    case Format::k16:
      // Only green needs the narrower set of levels, because red and blue have 5 bits in both
      // layouts.
      return map_pixels(p, [](Rgb c) { return Rgb{q5(c.r), q5_through_6(c.g), q5(c.b)}; });
    case Format::k16_555:
      return map_pixels(p, [](Rgb c) { return Rgb{q5(c.r), q5(c.g), q5(c.b)}; });
    case Format::k16_565:
      return map_pixels(p, [](Rgb c) { return Rgb{q5(c.r), q6(c.g), q5(c.b)}; });
    case Format::k24:
    case Format::k32:
    case Format::k32_888:
    case Format::kOs2_24:
      return p;
  }
  throw std::invalid_argument("unknown format");
}

std::vector<uint8_t> encode(const Picture &p, Format f) {
  const FormatInfo &fi = info(f);
  if (p.w < 1 || p.h < 1 || p.px.size() != static_cast<size_t>(p.w) * p.h)
    throw std::invalid_argument("empty or inconsistent picture");

  // The palette and each pixel's index in it.
  std::vector<Rgb> palette;
  std::map<Rgb, uint8_t, RgbLess> index;
  if (fi.bits <= 8) {
    palette = colours_by_frequency(p);
    // 2, 16 or 256 colours. The check below also keeps each index within the uint8_t it is cast
    // to.
    const size_t most = size_t{1} << fi.bits;
    if (palette.size() > most)
      throw std::invalid_argument(std::to_string(palette.size()) + " colours do not fit " +
                                  std::to_string(fi.bits) + " bits; reduce with held_picture()");
    for (size_t i = 0; i < palette.size(); ++i) index[palette[i]] = static_cast<uint8_t>(i);
    // Fills fixed-size palettes up with black. It never shortens one, since each positive size in
    // the table equals the limit just checked; -1 leaves the palette as it is.
    if (fi.palette > 0) palette.resize(static_cast<size_t>(fi.palette), Rgb{0, 0, 0});
  }

  // Pixels, bottom row first.
  std::vector<uint8_t> pixels;
  // y == 0 is therefore the last row written, which is what tells rle_row() to end the bitmap.
  for (int y = p.h - 1; y >= 0; --y) {
    std::vector<uint8_t> idx;
    if (fi.bits <= 8)
      for (int x = 0; x < p.w; ++x) idx.push_back(index[p.at(x, y)]);
    if (fi.compression == 1 || fi.compression == 2) {
      rle_row(pixels, idx, fi.compression == 2, y == 0);
      continue;
    }
    const size_t start = pixels.size();
    if (fi.bits <= 8) {
      // The leftmost pixel goes into the highest bits: three 4-bit indices 1, 2, 3 become 0x12
      // 0x30, and the padding after the row adds two zero bytes.
      const int per_byte = 8 / fi.bits;
      for (int x = 0; x < p.w; x += per_byte) {
        uint8_t b = 0;
        for (int k = 0; k < per_byte; ++k)
          if (x + k < p.w) b |= static_cast<uint8_t>(idx[x + k] << (8 - fi.bits * (k + 1)));
        pixels.push_back(b);
      }
    } else {
      for (int x = 0; x < p.w; ++x) {
        Rgb c = p.at(x, y);
        // Low bits are cut, not rounded, so the file matches the picture only if held_picture()
        // has already put its colours on representable levels.
        if (fi.bits == 16 && f == Format::k16_565)
          put16(pixels, (c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
        else if (fi.bits == 16)
          put16(pixels, (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
        else {
          pixels.push_back(c.b);
          pixels.push_back(c.g);
          pixels.push_back(c.r);
          if (fi.bits == 32) pixels.push_back(0);
        }
      }
    }
    while ((pixels.size() - start) % 4) pixels.push_back(0);
  }

  const uint32_t header = fi.os2 ? 12 : 40;
  const uint32_t masks = fi.compression == 3 ? 12 : 0;
  const uint32_t entry = fi.os2 ? 3 : 4;
  // Must agree with what is written below. An 8-bit file with a full palette starts its pixels at
  // 14 + 40 + 4 * 256 = 1078, a 5-6-5 one at 14 + 40 + 12 = 66.
  const uint32_t offset = 14 + header + masks + entry * static_cast<uint32_t>(palette.size());

  std::vector<uint8_t> b{'B', 'M'};
  put32(b, offset + static_cast<uint32_t>(pixels.size()));
  put32(b, 0);
  put32(b, offset);
  put32(b, header);
  if (fi.os2) {
    put16(b, static_cast<uint32_t>(p.w));
    put16(b, static_cast<uint32_t>(p.h));
    put16(b, 1);
    put16(b, static_cast<uint32_t>(fi.bits));
  } else {
    put32(b, static_cast<uint32_t>(p.w));
    put32(b, static_cast<uint32_t>(p.h));
    put16(b, 1);
    put16(b, static_cast<uint32_t>(fi.bits));
    put32(b, fi.compression);
    put32(b, static_cast<uint32_t>(pixels.size()));
    put32(b, 2835);
    put32(b, 2835);
    put32(b, static_cast<uint32_t>(palette.size()));
    put32(b, 0);
  }
  // These red, green and blue masks are the 12 bytes counted in the offset, and they must match
  // the shifts used when the pixels were packed.
  if (f == Format::k16_555) {
    put32(b, 0x7c00); put32(b, 0x03e0); put32(b, 0x001f);
  } else if (f == Format::k16_565) {
    put32(b, 0xf800); put32(b, 0x07e0); put32(b, 0x001f);
  } else if (f == Format::k32_888) {
    put32(b, 0xff0000); put32(b, 0x00ff00); put32(b, 0x0000ff);
  }
  for (Rgb c : palette) {
    b.push_back(c.b);
    b.push_back(c.g);
    b.push_back(c.r);
    if (!fi.os2) b.push_back(0);
  }
  b.insert(b.end(), pixels.begin(), pixels.end());
  return b;
}

Picture decode_bmp24(const std::vector<uint8_t> &f) {
  auto u16 = [&](size_t i) { return static_cast<uint32_t>(f.at(i) | f.at(i + 1) << 8); };
  auto u32 = [&](size_t i) { return u16(i) | u16(i + 2) << 16; };
  // The size test stands first so that the header reads after it stay within the data.
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M' || u32(14) != 40 || u16(28) != 24 ||
      u32(30) != 0)
    throw std::runtime_error("not a 24-bit BMP with the 40-byte header");
  Picture p;
  p.w = static_cast<int>(u32(18));
  p.h = static_cast<int>(u32(22));
  // A top-down file stores a negative height, which the cast brings out and the test for < 1
  // rejects.
  if (p.w < 1 || p.h < 1 || p.w > 65535 || p.h > 65535)
    throw std::runtime_error("not a bottom-up BMP of a sane size");
  // Rows are padded to a multiple of 4 bytes: 5 pixels take 15 bytes and occupy 16.
  const size_t stride = (static_cast<size_t>(p.w) * 3 + 3) & ~size_t{3};
  const size_t offset = u32(10);
  if (offset + stride * p.h > f.size()) throw std::runtime_error("BMP pixel data cut short");
  p.px.resize(static_cast<size_t>(p.w) * p.h);
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      // The file's first row is the bottom one, so row y is counted from the end. The length check
      // above keeps this pointer within the data.
      const uint8_t *s = &f[offset + stride * (p.h - 1 - y) + 3 * static_cast<size_t>(x)];
      p.px[static_cast<size_t>(y) * p.w + x] = Rgb{s[2], s[1], s[0]};
    }
  return p;
}

std::vector<uint8_t> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(path + ": cannot be read");
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A file that could not be opened is caught here too, because the stream stays in its failed
  // state through the write.
  if (!out) throw std::runtime_error(path + ": cannot be written");
}

}  // namespace bmp_fixtures
