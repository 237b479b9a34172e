// Sheets that must be refused before the library's loader sees them, each
// with a distinctive part of the reason it must be refused with.  Every case
// is a few bytes made here; the unit test, the end-to-end test and the fuzz
// seed corpus all use this one table.

#ifndef BAD_SHEETS_H
#define BAD_SHEETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "bmp_fixtures.h"

namespace bad_sheets {

struct BadSheet {
  std::string name;            // test name: letters, digits and underscores
  enum Kind { kFile, kDirectory, kMissing } kind;
  std::vector<uint8_t> bytes;  // the file, for kFile
  std::string reason;          // must appear in the refusal
  uint64_t size = 0;           // for kFile: larger than its bytes, the rest a hole of zeros
};

const std::vector<BadSheet> &all();

// The 5 x 3 picture of four colours, the mask colour among them, that most
// cases are made of: small, with padded rows at every depth.
bmp_fixtures::Picture tiny_picture();

// Cuts the palette of an uncompressed or run-length file (its entries of
// entry_size bytes right before the pixels) to its first `entries`.
void keep_palette_entries(std::vector<uint8_t> &file, size_t entries, size_t entry_size);

// Puts the case into dir as "sheet.bmp" (a file, a directory or nothing).
void place(const BadSheet &sheet, const std::string &dir);

}  // namespace bad_sheets

#endif
