/*
 * Names the files of the report's folder, picks the image behind each from the verdict, and writes
 * them as PNG. Clearing and writing take their names from the same functions and constants, so a
 * picture this verdict lacks does not linger from an earlier one.
 */
#include "report_pictures.h"

#include <filesystem>
#include <functional>
#include <future>
#include <utility>
#include <vector>

#include "png_file.h"

const char *const kSheetFile = "sheet.png";
const char *const kReportFile = "report.html";

std::string picture_file(Program p, PictureKind kind) {
  const char *suffix = kind == PictureKind::page       ? "-page.png"
                       : kind == PictureKind::expected ? "-expected.png"
                                                       : "-diff.png";
  return program_name(p) + std::string(suffix);
}

std::string between_file() {
  return std::string(program_name(kPrograms[0])) + "-vs-" + program_name(kPrograms[1]) + ".png";
}

const Image *picture(const ProgramVerdict &p, PictureKind kind) {
  switch (kind) {
    // As the display shows them; the 32-bit expected page when there is no
    // visual to show it on.
    case PictureKind::page: return p.run.page_seen && p.model ? &p.page_shown : nullptr;
    // The page may be missing, shown through the model, or, without a model, given as computed.
    case PictureKind::expected:
      return !p.have_expected ? nullptr : p.model ? &p.expected_shown : &p.expected;
    case PictureKind::diff: return p.judged ? &p.diff : nullptr;
  }
  return nullptr;
}

const Image *sheet_picture(const Verdict &v) { return v.decoded ? &v.decoded->pixels : nullptr; }

const Image *between_picture(const Verdict &v) {
  return v.compared && v.between.size_matches ? &v.between_diff : nullptr;
}

std::vector<std::string> report_file_names() {
  std::vector<std::string> names = {kReportFile, kSheetFile, between_file()};
  for (Program p : kPrograms)
    for (PictureKind kind : kPictureKinds) names.push_back(picture_file(p, kind));
  return names;
}

void write_report_pictures(const std::string &dir, const Verdict &v, OutputFiles *files) {
  std::error_code ec;
  // The error code keeps remove() from throwing. report.html goes too, though it is not written
  // here.
  for (const std::string &name : report_file_names()) std::filesystem::remove(dir + "/" + name, ec);

  std::vector<std::pair<std::string, const Image *>> pictures = {{kSheetFile, sheet_picture(v)}};
  for (const ProgramVerdict &p : v.programs)
    for (PictureKind kind : kPictureKinds) pictures.push_back({picture_file(p.program, kind), picture(p, kind)});
  pictures.push_back({between_file(), between_picture(v)});
  // Each compressed on a thread of its own (one at a time took most of the
  // writing), then written in this order.
  std::vector<std::future<std::string>> bytes;
  // The threads read the images by reference, so `v` must stay unchanged until each result is
  // fetched. A missing image gets an empty future to keep both lists in step.
  for (const auto &[name, img] : pictures)
    bytes.push_back(img ? std::async(std::launch::async, png_bytes, std::cref(*img)) : std::future<std::string>());
  // get() on an empty future is not allowed, hence the test of the image first.
  for (size_t i = 0; i < pictures.size(); ++i)
    if (pictures[i].second) files->write(dir + "/" + pictures[i].first, bytes[i].get());
}
