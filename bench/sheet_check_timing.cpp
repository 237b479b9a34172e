/*
 * Writes one noise picture per format to the folder and times sheet_refusal() on it call by call,
 * adding the median in microseconds to the results. A null return means the sheet was accepted; a
 * refusal at any call ends the whole measurement, and timings already added for earlier formats
 * stay in *out.
 */
#include "sheet_check_timing.h"

#include <chrono>
#include <random>

#include "bench_stats.h"
#include "bmp_fixtures.h"
#include "sheet_check.h"

namespace {

using bmp_fixtures::Format;

// Noise in 200 colours, none of them the mask colour: every pixel differs
// from its neighbour often, which is the most work for a run-length walk.
bmp_fixtures::Picture noise(int w, int h) {
  // The fixed seed gives the same pixels on every run, so timings from two runs are of the same
  // pictures.
  std::mt19937 random(7);
  std::vector<bmp_fixtures::Rgb> colours;
  // The first channel is i itself, so the 200 colours are distinct; i = 7 gives 7, 248 and 259 &
  // 0xff = 3.
  for (int i = 0; i < 200; ++i)
    colours.push_back({static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                       static_cast<uint8_t>((i * 37) & 0xff)});
  bmp_fixtures::Picture p;
  p.w = w;
  p.h = h;
  for (int i = 0; i < w * h; ++i) p.px.push_back(colours[random() % colours.size()]);
  return p;
}

}  // namespace

bool time_sheet_checks(const std::string &dir, int runs, std::vector<CheckTiming> *out,
                       std::string *error) {
  // For the 24-bit case a row is 592 x 3 = 1776 bytes, a multiple of 4 and so unpadded, and 590
  // rows make 1,047,840 bytes.
  struct Case {
    const char *name;
    Format format;
    int w, h;  // about 1 MiB of pixel data
  } cases[] = {{"24-bit", Format::k24, 592, 590},
               {"8-bit", Format::k8, 1024, 1023},
               {"8-bit, short palette", Format::k8Short, 1024, 1023},
               {"RLE8", Format::kRle8, 1024, 1000}};
  for (const Case &c : cases) {
    const std::string path = dir + "/check-" + bmp_fixtures::format_name(c.format) + ".bmp";
    const auto file = bmp_fixtures::encode(bmp_fixtures::held_picture(noise(c.w, c.h), c.format), c.format);
    bmp_fixtures::write_file(path, file);
    if (const char *refused = sheet_refusal(path.c_str())) {
      if (error) *error = refused;
      return false;
    }
    std::vector<double> us;
    for (int i = 0; i < runs; ++i) {
      const auto t = std::chrono::steady_clock::now();
      const char *refused = sheet_refusal(path.c_str());
      // The clock is read before the result is looked at, so neither the test nor the push_back is
      // timed.
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t).count());
      if (refused) {
        if (error) *error = refused;
        return false;
      }
    }
    out->push_back({c.name, c.w, c.h, static_cast<long>(file.size()), runs, median(us)});
  }
  return true;
}
