// Writes a 24-bit BMP (as data/draw_sheet draws it) in another BMP format.
//
//   make_bmp_fixture FORMAT IN.bmp OUT.bmp [HELD.bmp]
//
// FORMAT is one of 1, 4, 8, 8-short, 16, 16-555, 16-565, 24, 32, 32-888,
// rle8, rle4, os2-8, os2-24.  Formats that cannot hold every colour of IN
// hold a reduced picture (see bmp_fixtures.h); HELD.bmp, when given, gets
// that picture as a plain 24-bit BMP: what a reader of OUT.bmp must show.

#include <cstdio>
#include <exception>
#include <string>

#include "bmp_fixtures.h"

int main(int argc, char **argv) {
  using namespace bmp_fixtures;
  Format format;
  if ((argc != 4 && argc != 5) || !parse_format(argv[1], &format)) {
    std::string names;
    for (Format f : all_formats()) names += " " + format_name(f);
    std::fprintf(stderr, "usage: %s FORMAT IN.bmp OUT.bmp [HELD.bmp]\nformats:%s\n", argv[0],
                 names.c_str());
    return 2;
  }
  try {
    Picture held = held_picture(decode_bmp24(read_file(argv[2])), format);
    write_file(argv[3], encode(held, format));
    if (argc == 5) write_file(argv[4], encode(held, Format::k24));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
