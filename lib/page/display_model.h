// What the X server must hold for a right page: the 32-bit page mapped to the
// pixel values of the window's visual, the way the library's driver converts
// it, so that a captured page is compared with it exactly, value for value.
//
// A visual holds fewer levels than the library's 32-bit screen (5-6-5 bits at
// depth 16, a 3-3-2 colour cube at depth 8, ...), and how the 8-bit parts are
// brought down to them is the driver's own: truncation, a table of
// (levels - 1) * v / 255, or, under Wine at 30 bits, bit replication.  Which
// one is taken for which visual is decided here, after src/x/xwin.c and
// src/misc/ccolconv.c (the X11 driver) and src/win/wddwin.c (the Windows
// DirectDraw window driver, whose desktop Wine copies to X unchanged).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image.h"

// One colormap cell as the server gives it back (16 bits per part).
struct ColourCell {
  uint16_t red = 0, green = 0, blue = 0;
};

// A window's visual, as XGetWindowAttributes and XQueryColors give it.  The
// default is the 8-8-8 TrueColor visual of a 24-bit screen.
struct VisualInfo {
  int depth = 24;
  int visual_class = 4;  // X's numbering: 0 StaticGray ... 3 PseudoColor, 4 TrueColor, 5 DirectColor
  uint32_t red_mask = 0xff0000, green_mask = 0xff00, blue_mask = 0xff;
  int bits_per_rgb = 8;     // significant bits the server keeps of a colormap part
  int bits_per_pixel = 32;  // of the window's images
  unsigned long colormap = 0;
  std::vector<ColourCell> cells;  // the window's own colormap, for PseudoColor

  bool colormapped() const { return visual_class <= 3; }
  // "StaticGray", ..., "DirectColor".
  const char *class_name() const;
  // "depth 16 TrueColor, masks red 0xf800 green 0x07e0 blue 0x001f, 16 bits per pixel",
  // or "depth 8 PseudoColor, 256 cells of 8 significant bits, colormap 0x200001".
  std::string describe() const;
  // The bits of a pixel value that carry colour.
  uint32_t pixel_mask() const;
};

// Whose conversion puts the page on the display.
enum class Converter {
  x11,      // the library's X11 driver
  windows,  // the library's Windows DirectDraw window driver under Wine
};
const char *converter_name(Converter c);  // "x11" or "windows"
std::optional<Converter> converter_named(const std::string &name);

// A colormap cell the page uses that does not hold the library's colour.
struct CellFault {
  uint32_t index;
  ColourCell held, wanted;  // wanted: the library's cube, as stored (16 bits)
};

class DisplayModel {
 public:
  // Nothing, with *why_not set, when there is no model of how this converter
  // shows a page on this visual.
  static std::optional<DisplayModel> make(const VisualInfo &visual, Converter converter,
                                          std::string *why_not);

  // The pixel value a right page holds where the 32-bit page has 0xRRGGBB.
  uint32_t pixel(uint32_t rgb) const;
  Image pixels(const Image &rgb) const;

  // Whether a captured value is right where `expected` (a value of pixel())
  // is wanted: the same value, and for a colormapped visual one whose cell
  // holds the library's colour.
  bool right(uint32_t actual, uint32_t expected) const;

  // The colour a pixel value stands for on the display, as 0xRRGGBB: the
  // levels widened to 8 bits, or the colormap cell.
  uint32_t stands_for(uint32_t pixel) const;
  Image shown(const Image &pixels) const;

  // A pixel value for a person: "#f02828" on an 8-8-8 visual; otherwise its
  // levels and what it stands for, "levels 30,10,5 (#f7280f)", or for a
  // colormap "index 228 = 7,1,0 (#ff2400)".
  std::string colour(uint32_t pixel) const;

  // What the comparison holds the page to, e.g. "5-6-5 bits, exact (8-bit
  // parts truncated, the library's 32- to 16-bit conversion)".
  std::string precision() const;

  // The cells of the window's colormap that `expected_pixels` uses and that
  // do not hold the library's colour cube at the server's precision.
  std::vector<CellFault> colormap_faults(const Image &expected_pixels) const;
  // How many cells `expected_pixels` uses.
  int cells_used(const Image &expected_pixels) const;

  const VisualInfo &visual() const { return visual_; }
  Converter converter() const { return converter_; }

 private:
  enum class Rule {
    top_bits,    // v >> (8 - bits): the library's colorconv blitters, and 8 bits exactly
    table,       // (2^bits - 1) * v / 255: the X11 driver's mapping tables
    replicate,   // (v << (bits - 8)) | (v >> (16 - bits)): Wine widening 8 bits
  };
  struct Field {
    int shift = 0, bits = 8;
    uint32_t level(uint32_t v8, Rule rule) const;
    uint32_t max() const { return (1u << bits) - 1; }
  };
  DisplayModel() = default;
  ColourCell cube_cell(uint32_t index) const;
  bool cell_right(uint32_t index) const;

  VisualInfo visual_;
  Converter converter_ = Converter::x11;
  Rule rule_ = Rule::top_bits;
  Field r_, g_, b_;
  std::string why_rule_;         // for precision()
  std::vector<bool> bad_cells_;  // colormapped: per index, not the library's colour
};
