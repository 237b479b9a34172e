// What the sheet check costs beside the load it guards: sheet_refusal()
// against the library's load_bitmap() of the same file, for the committed
// sheet and for the same picture as RLE8 and as 8-bit with a palette of just
// its colours (the formats whose check reads the pixels), and as 8-bit with a
// full palette (whose check does not).
//
//   build/bench/sheet_check_bench
//
// The check reads the file once and decodes nothing, so it should cost a
// small fraction of the load.

#include <allegro.h>
#include <benchmark/benchmark.h>

#include <string>

#include "bmp_fixtures.h"
#include "build_tree.h"
#include "offscreen_library.h"
#include "sheet_check.h"

namespace {

std::string sheet_in(bmp_fixtures::Format format) {
  static const bmp_fixtures::Picture sheet =
      bmp_fixtures::decode_bmp24(bmp_fixtures::read_file(project_file("data/sheet.bmp")));
  std::string path = build_file("bench/sheet-" + bmp_fixtures::format_name(format) + ".bmp");
  bmp_fixtures::write_file(path, bmp_fixtures::encode(bmp_fixtures::held_picture(sheet, format), format));
  return path;
}

void BM_SheetRefusal(benchmark::State &state, bmp_fixtures::Format format) {
  const std::string path = sheet_in(format);
  for (auto _ : state) {
    const char *refused = sheet_refusal(path.c_str());
    if (refused) state.SkipWithError(refused);
    benchmark::DoNotOptimize(refused);
  }
}

void BM_LoadBitmap(benchmark::State &state, bmp_fixtures::Format format) {
  start_offscreen_library();
  const std::string path = sheet_in(format);
  for (auto _ : state) {
    BITMAP *bmp = load_bitmap(path.c_str(), nullptr);
    if (!bmp) state.SkipWithError("load_bitmap failed");
    destroy_bitmap(bmp);
  }
}

using bmp_fixtures::Format;
BENCHMARK_CAPTURE(BM_SheetRefusal, bmp24, Format::k24);
BENCHMARK_CAPTURE(BM_LoadBitmap, bmp24, Format::k24);
BENCHMARK_CAPTURE(BM_SheetRefusal, rle8, Format::kRle8);
BENCHMARK_CAPTURE(BM_LoadBitmap, rle8, Format::kRle8);
BENCHMARK_CAPTURE(BM_SheetRefusal, bmp8, Format::k8);
BENCHMARK_CAPTURE(BM_LoadBitmap, bmp8, Format::k8);
BENCHMARK_CAPTURE(BM_SheetRefusal, bmp8short, Format::k8Short);
BENCHMARK_CAPTURE(BM_LoadBitmap, bmp8short, Format::k8Short);

}  // namespace

BENCHMARK_MAIN();
