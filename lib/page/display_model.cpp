/*
 * Works out which pixel values a page of 24-bit colours must have on a given X visual, and judges
 * the values actually found. make() derives the place and width of each colour part and picks a
 * rounding rule from the visual and the converter; pixel() then applies them, and stands_for()
 * goes back to 24-bit colour for reports. For a colormapped visual make() also checks each cell
 * against the expected colour cube once, and right() and colormap_faults() rely on that stored
 * result.
 */
#include "display_model.h"

#include <cstdio>
#include <set>

namespace {

// Gives the shift of a channel, 11 for 0xf800. Testing the mask itself ends the loop for an empty
// mask, which gives 0.
int low_bit(uint32_t mask) {
  int i = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++i;
  return i;
}

int bit_count(uint32_t mask) {
  int n = 0;
  for (; mask; mask >>= 1) n += mask & 1;
  return n;
}

// `digits` is a minimum: shorter values are padded with zeros and longer ones are not cut.
std::string hex(uint32_t v, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%0*x", digits, v);
  return buf;
}

}  // namespace

const char *VisualInfo::class_name() const {
  static const char *const names[] = {"StaticGray", "GrayScale", "StaticColor",
                                      "PseudoColor", "TrueColor", "DirectColor"};
  return visual_class >= 0 && visual_class <= 5 ? names[visual_class] : "unknown class";
}

std::string VisualInfo::describe() const {
  std::string s = "depth " + std::to_string(depth) + " " + class_name();
  if (colormapped())
    return s + ", " + std::to_string(cells.size()) + " cells of " + std::to_string(bits_per_rgb) +
           " significant bits, colormap " + hex(static_cast<uint32_t>(colormap), 1);
  // One hex digit per four bits, rounded up, so depth 15 gets 4 digits.
  const int digits = (depth + 3) / 4;
  return s + ", masks red " + hex(red_mask, digits) + " green " + hex(green_mask, digits) + " blue " +
         hex(blue_mask, digits) + ", " + std::to_string(bits_per_pixel) + " bits per pixel";
}

uint32_t VisualInfo::pixel_mask() const {
  // Shifting a 32-bit value by 32 is undefined, so depth 32 needs a case of its own. Depth 8 gives
  // 0xff.
  if (colormapped()) return depth >= 32 ? 0xffffffffu : (1u << depth) - 1;
  return red_mask | green_mask | blue_mask;
}

const char *converter_name(Converter c) { return c == Converter::x11 ? "x11" : "windows"; }

std::optional<Converter> converter_named(const std::string &name) {
  if (name == "x11") return Converter::x11;
  if (name == "windows") return Converter::windows;
  return std::nullopt;
}

uint32_t DisplayModel::Field::level(uint32_t v8, Rule rule) const {
  // The rules disagree on the same input, which is why the choice in make() matters. For 200 in 5
  // bits, top_bits gives 200 >> 3 = 25, but table gives 31 * 200 / 255 = 24. In 10 bits, top_bits
  // gives 800 and replicate fills the low bits as well, 800 | 3 = 803.
  switch (rule) {
    case Rule::top_bits: return bits >= 8 ? v8 << (bits - 8) : v8 >> (8 - bits);
    case Rule::table: return (max() * v8) / 255;
    case Rule::replicate: return bits >= 8 ? (v8 << (bits - 8)) | (v8 >> (16 - bits)) : v8 >> (8 - bits);
  }
  return 0;
}

std::optional<DisplayModel> DisplayModel::make(const VisualInfo &v, Converter converter,
                                               std::string *why_not) {
  DisplayModel m;
  m.visual_ = v;
  m.converter_ = converter;
  // Prepared here because both refusals below use it; it reaches the caller only if why_not is not
  // null.
  const std::string on = std::string("the ") + converter_name(converter) + " converter has no model for " +
                         v.describe();
  if (v.visual_class == 4 || v.visual_class == 5) {  // TrueColor, DirectColor
    m.r_ = {low_bit(v.red_mask), bit_count(v.red_mask)};
    m.g_ = {low_bit(v.green_mask), bit_count(v.green_mask)};
    m.b_ = {low_bit(v.blue_mask), bit_count(v.blue_mask)};
    const int rb = m.r_.bits, gb = m.g_.bits, bb = m.b_.bits;
    const bool eight = rb == 8 && gb == 8 && bb == 8;
    const bool fifteen_or_sixteen = rb == 5 && bb == 5 && (gb == 5 || gb == 6);
    // Only meaningful when fifteen_or_sixteen holds; other layouts get "15" too, but nothing reads
    // it for them.
    const std::string to = gb == 6 ? "16" : "15";
    if (converter == Converter::x11) {
      // xwin.c:1499 _xwin_private_colorconv_usable: the colorconv blitters
      // serve 5-5-5 and 5-6-5 visuals of 16 bits per pixel laid out so.
      auto rb_shift = [](int s) { return s == 0 || s == 10 || s == 11; };
      // Red and blue may sit at either end, so both channel orders pass. A 5-5-5 or 5-6-5 visual
      // with other shifts or another pixel size falls through to the table rule.
      if (fifteen_or_sixteen && v.bits_per_pixel == 16 && m.g_.shift == 5 && rb_shift(m.r_.shift) &&
          rb_shift(m.b_.shift)) {
        m.rule_ = Rule::top_bits;
        m.why_rule_ = gb == 6 ? "8-bit parts truncated, the library's 32- to 16-bit conversion, "
                                "colorconv_blit_true_to_16"
                              : "8-bit parts truncated, the library's 32- to 15-bit conversion, "
                                "colorconv_blit_true_to_15, which a right page holds; the X11 driver "
                                "takes its 32- to 16-bit one here (xwin.c:671)";
      } else if (eight) {
        // With 8 bits the shift is 0, so each part stays as it is.
        m.rule_ = Rule::top_bits;
        m.why_rule_ = "the 32-bit page as it is";
      } else {
        // xwin.c:1132 _xwin_private_create_mapping: map[i] = (levels - 1) * i / 255.
        m.rule_ = Rule::table;
        m.why_rule_ = "the X11 driver's truncating tables, (levels - 1) * v / 255";
      }
    } else {
      // wddwin.c:580: the colorconv blitter to the desktop's own depth; Wine
      // copies a 15-, 16- or 24-bit desktop unchanged and widens an 8-8-8
      // one to 10-10-10 by replicating bits.
      if (fifteen_or_sixteen) {
        m.rule_ = Rule::top_bits;
        m.why_rule_ = "8-bit parts truncated, the library's 32- to " + to + "-bit conversion, "
                      "colorconv_blit_true_to_" + to;
      } else if (eight) {
        m.rule_ = Rule::top_bits;
        m.why_rule_ = "the 32-bit page as it is";
      } else if (rb == 10 && gb == 10 && bb == 10) {
        m.rule_ = Rule::replicate;
        m.why_rule_ = "the 8-8-8 desktop widened by Wine, bit replication (v << 2) | (v >> 6)";
      } else {
        if (why_not) *why_not = on;
        return std::nullopt;
      }
    }
    return m;
  }
  if (v.visual_class == 3 && converter == Converter::x11 && v.depth <= 12) {  // PseudoColor
    // xwin.c:1329: a read-write colormap made into an r-g-b cube, filled by
    // the truncating tables.
    const int b = v.depth / 3, r = (v.depth - b) / 2, g = v.depth - r - b;
    // Blue gets a third of the depth, rounded down, and green takes the odd bit of what remains.
    // Depth 8 splits into red 3 bits at shift 5, green 3 at shift 2 and blue 2 at shift 0; depth 7
    // into 2, 3 and 2.
    m.r_ = {g + b, r};
    m.g_ = {b, g};
    m.b_ = {0, b};
    m.rule_ = Rule::table;
    m.why_rule_ = "the X11 driver's colour cube, index (levels - 1) * v / 255 per part";
    // A filled bad_cells_ also marks a colormapped model: right() and colormap_faults() take an
    // empty one to mean that there are no cells to check.
    m.bad_cells_.assign(static_cast<size_t>(1) << v.depth, false);
    // cell_right() reads the visual and the three fields, so they must be set before this loop.
    for (uint32_t i = 0; i < m.bad_cells_.size(); ++i) m.bad_cells_[i] = !m.cell_right(i);
    return m;
  }
  if (why_not) *why_not = on;
  return std::nullopt;
}

uint32_t DisplayModel::pixel(uint32_t rgb) const {
  const uint32_t R = (rgb >> 16) & 0xff, G = (rgb >> 8) & 0xff, B = rgb & 0xff;
  // Each part is scaled to its width and moved to its place: under 5-6-5 with top_bits, 0xff00ff
  // becomes 0xf800 | 0x001f = 0xf81f.
  return ((r_.level(R, rule_) << r_.shift) | (g_.level(G, rule_) << g_.shift) |
          (b_.level(B, rule_) << b_.shift)) &
         visual_.pixel_mask();
}

Image DisplayModel::pixels(const Image &rgb) const {
  Image out(rgb.w, rgb.h);
  for (size_t i = 0; i < rgb.px.size(); ++i) out.px[i] = pixel(rgb.px[i]);
  return out;
}

ColourCell DisplayModel::cube_cell(uint32_t index) const {
  // xwin.c:1345: cell (r, g, b) holds level * 65535 / (levels - 1).
  auto part = [&](const Field &f) {
    // Scales a level to the 16-bit range and truncates: level 5 of a 3-bit part gives 5 * 65535 /
    // 7 = 46810.
    return static_cast<uint16_t>(((index >> f.shift) & f.max()) * 65535u / f.max());
  };
  return {part(r_), part(g_), part(b_)};
}

bool DisplayModel::cell_right(uint32_t index) const {
  if (index >= visual_.cells.size()) return false;
  const ColourCell want = cube_cell(index), held = visual_.cells[index];
  const int bits = visual_.bits_per_rgb > 0 && visual_.bits_per_rgb <= 16 ? visual_.bits_per_rgb : 16;
  // Only the significant top bits are compared: 6 bits give the mask 0xfc00, so differences below
  // that do not count. A width outside 1 to 16 compares all 16 bits.
  const uint16_t keep = static_cast<uint16_t>(0xffffu << (16 - bits));
  return (held.red & keep) == (want.red & keep) && (held.green & keep) == (want.green & keep) &&
         (held.blue & keep) == (want.blue & keep);
}

bool DisplayModel::right(uint32_t actual, uint32_t expected) const {
  if (actual != expected) return false;
  // On a colormapped visual the right index is not enough: its cell must hold the right colour
  // too, or the screen would show something else.
  return bad_cells_.empty() || (actual < bad_cells_.size() && !bad_cells_[actual]);
}

uint32_t DisplayModel::stands_for(uint32_t p) const {
  if (visual_.colormapped()) {
    // Takes the colour the cell really holds, so a wrong colormap is visible in the result; an
    // index without a cell falls back to the cube's colour.
    ColourCell c = p < visual_.cells.size() ? visual_.cells[p] : cube_cell(p);
    return static_cast<uint32_t>(c.red >> 8) << 16 | static_cast<uint32_t>(c.green >> 8) << 8 |
           static_cast<uint32_t>(c.blue >> 8);
  }
  auto part = [&](const Field &f) {
    const uint32_t l = (p >> f.shift) & f.max();
    // Adding half the maximum rounds to the nearest value: level 24 of 31 gives (6120 + 15) / 31 =
    // 197.
    return f.bits == 8 ? l : (l * 255 + f.max() / 2) / f.max();
  };
  return part(r_) << 16 | part(g_) << 8 | part(b_);
}

Image DisplayModel::shown(const Image &pixels) const {
  Image out(pixels.w, pixels.h);
  for (size_t i = 0; i < pixels.px.size(); ++i) out.px[i] = stands_for(pixels.px[i]);
  return out;
}

std::string DisplayModel::colour(uint32_t p) const {
  const std::string rgb = hex_colour(stands_for(p));
  const bool eight = r_.bits == 8 && g_.bits == 8 && b_.bits == 8;
  // With 8 bits per part the levels are the colour itself, so listing them would add nothing.
  // Elsewhere they are shown because several 24-bit colours share one level.
  if (!visual_.colormapped() && eight) return rgb;
  const std::string levels = std::to_string((p >> r_.shift) & r_.max()) + "," +
                             std::to_string((p >> g_.shift) & g_.max()) + "," +
                             std::to_string((p >> b_.shift) & b_.max());
  if (visual_.colormapped()) return "index " + std::to_string(p) + " = " + levels + " (" + rgb + ")";
  return "levels " + levels + " (" + rgb + ")";
}

std::string DisplayModel::precision() const {
  const std::string bits = std::to_string(r_.bits) + "-" + std::to_string(g_.bits) + "-" +
                           std::to_string(b_.bits);
  if (visual_.colormapped())
    return bits + " colour cube indices, exact (" + why_rule_ + "), and every colormap cell the page " +
           "uses holding the cube's colour at " + std::to_string(visual_.bits_per_rgb) + " bits";
  return bits + " bits, exact (" + why_rule_ + ")";
}

int DisplayModel::cells_used(const Image &expected_pixels) const {
  return static_cast<int>(std::set<uint32_t>(expected_pixels.px.begin(), expected_pixels.px.end()).size());
}

std::vector<CellFault> DisplayModel::colormap_faults(const Image &expected_pixels) const {
  std::vector<CellFault> faults;
  if (bad_cells_.empty()) return faults;
  // The set visits each index once and in rising order, however many pixels use it. An index with
  // no cell is reported with a default ColourCell as the one held.
  for (uint32_t i : std::set<uint32_t>(expected_pixels.px.begin(), expected_pixels.px.end()))
    if (i >= bad_cells_.size() || bad_cells_[i])
      faults.push_back({i, i < visual_.cells.size() ? visual_.cells[i] : ColourCell{}, cube_cell(i)});
  return faults;
}
