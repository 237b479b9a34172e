// The verdict's pictures as PNG files in the report's folder: per program the
// page as captured, the expected page and the difference; the sheet; and the
// difference between the two programs' pages.  Their file names are made
// here alone, from the program and the kind of picture.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "output_files.h"
#include "result.h"

enum class PictureKind { page, expected, diff };
constexpr PictureKind kPictureKinds[] = {PictureKind::page, PictureKind::expected, PictureKind::diff};

// "sysbuf_test-page.png", "membuf_test-diff.png", ...
std::string picture_file(Program p, PictureKind kind);
extern const char *const kSheetFile;    // "sheet.png"
std::string between_file();             // "sysbuf_test-vs-membuf_test.png"
extern const char *const kReportFile;   // "report.html"

// The picture the verdict holds, or null when it has none: a page that never
// appeared or whose visual has no model, an expected page that could not be
// computed, a difference of pages not judged.  Pages are pictured as the
// display shows them: each pixel value as the colour it stands for.
const Image *picture(const ProgramVerdict &p, PictureKind kind);
const Image *sheet_picture(const Verdict &v);
const Image *between_picture(const Verdict &v);

// Every file of the report's folder, the pictures and report.html.
std::vector<std::string> report_file_names();

// Removes the pictures and report of an earlier verdict from `dir` and
// writes this verdict's pictures through `files`, which keeps the failures.
void write_report_pictures(const std::string &dir, const Verdict &verdict, OutputFiles *files);
