// Writes the seed corpus of the sheet fuzzer.
//
//   write_sheet_seeds IN.bmp DIR
//
// IN.bmp is a 24-bit sheet (data/sheet.bmp); its top left corner, small so
// that the fuzzer runs fast, is written in every good format, and the file
// cases of the table of bad sheets are written beside them.

#include <cstdio>
#include <exception>
#include <string>

#include "bad_sheets.h"
#include "bmp_fixtures.h"

int main(int argc, char **argv) {
  using namespace bmp_fixtures;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.bmp DIR\n", argv[0]);
    return 2;
  }
  try {
    const Picture sheet = decode_bmp24(read_file(argv[1]));
    Picture corner;
    corner.w = sheet.w < 37 ? sheet.w : 37;   // odd: padded rows
    corner.h = sheet.h < 13 ? sheet.h : 13;
    for (int y = 0; y < corner.h; ++y)
      for (int x = 0; x < corner.w; ++x) corner.px.push_back(sheet.at(x, y));
    const std::string dir = argv[2];
    for (Format f : all_formats())
      write_file(dir + "/good_" + format_name(f) + ".bmp", encode(held_picture(corner, f), f));
    for (const bad_sheets::BadSheet &s : bad_sheets::all())
      if (s.kind == bad_sheets::BadSheet::kFile && !s.bytes.empty() && s.size == 0)
        write_file(dir + "/bad_" + s.name + ".bmp", s.bytes);
  } catch (const std::exception &e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
