// Sheets that must be refused before the library's loader sees them, each
// with a distinctive part of the reason it must be refused with.  Every case
// is a few bytes made here; the unit test, the end-to-end test and the fuzz
// seed corpus all use this one table.

#ifndef BAD_SHEETS_H
#define BAD_SHEETS_H

#include <cstdint>
#include <string>
#include <vector>

namespace bad_sheets {

struct BadSheet {
  std::string name;            // test name: letters, digits and underscores
  enum Kind { kFile, kDirectory, kMissing } kind;
  std::vector<uint8_t> bytes;  // the file, for kFile
  std::string reason;          // must appear in the refusal
};

const std::vector<BadSheet> &all();

// Puts the case into dir as "sheet.bmp" (a file, a directory or nothing).
void place(const BadSheet &sheet, const std::string &dir);

}  // namespace bad_sheets

#endif
