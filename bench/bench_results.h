// What the benchmark measured, as the report and the plot read it.
#pragma once

#include <string>
#include <vector>

// The runs of one program on one sheet, in the order they were made.  Run i
// of a program was made beside run i of the floor on the same sheet.
struct Series {
  std::string program;  // "floor_page", "sysbuf_test" or "membuf_test"
  std::vector<double> ms_to_page;
  std::vector<double> ms_key_to_exit;
  std::vector<double> rss_kib;
};

// The three programs' runs on one sheet; the floor comes first.
struct SheetBlock {
  int sheet_w = 0, sheet_h = 0;
  std::vector<Series> series;
  std::string sheet_name() const { return std::to_string(sheet_w) + " x " + std::to_string(sheet_h); }
  std::string sheet_tag() const { return std::to_string(sheet_w) + "x" + std::to_string(sheet_h); }
};

// The sheet check on its own, on one accepted file.
struct CheckTiming {
  std::string format;  // e.g. "RLE8"
  int w = 0, h = 0;
  long bytes = 0;
  int runs = 0;
  double median_us = 0;
};

struct BenchResults {
  int runs = 0;  // measured rounds per sheet, after one warm-up round
  std::vector<SheetBlock> sheets;
  std::vector<CheckTiming> checks;
};

// The targets the report judges against.
constexpr double kPageRatioTarget = 1.05;    // time to page, times the floor's
constexpr double kRssOverFloorKib = 1024;    // peak RSS above the floor's
constexpr double kCheckTargetUs = 1000;      // the sheet check on a 1 MiB file
