/*
 * Turns the benchmark's figures into text: a Markdown report for reading and a tab-separated list
 * of the single runs. bench_report writes a row per program and sheet, then one per sheet check,
 * and on the way collects the judgements in a separate string that it appends last. Each program's
 * runs are set against the first series of the same sheet, pair by pair, through the helpers in
 * bench_stats.
 */
#include "bench_report.h"

#include <cstdio>

#include "bench_stats.h"

namespace {

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string verdict(bool met) { return met ? "met" : "**missed**"; }

}  // namespace

std::string bench_report(const BenchResults &results) {
  std::string s;
  s += "Medians of " + std::to_string(results.runs) +
       " rounds per sheet after one warm-up round; the programs took turns. "
       "\"x floor\" and \"- floor\" are the medians of the ratios and differences "
       "between runs made side by side.\n\n";
  s += "| sheet | program | time to page (ms) | x floor | key to exit (ms) | x floor "
       "| peak RSS (KiB) | - floor (KiB) |\n";
  s += "|---|---|---:|---:|---:|---:|---:|---:|\n";
  std::string targets;
  for (const SheetBlock &block : results.sheets) {
    // The floor has to be the first series, and a block needs at least one: front() on an empty
    // vector is undefined.
    const Series &floor = block.series.front();
    for (const Series &p : block.series) {
      const double page_ratio = median_ratio(p.ms_to_page, floor.ms_to_page);
      const double rss_over = median_difference(p.rss_kib, floor.rss_kib);
      s += "| " + block.sheet_name() + " | " + p.program + " | " + fixed(median(p.ms_to_page), 1) +
           " | " + fixed(page_ratio, 3) + " | " + fixed(median(p.ms_key_to_exit), 1) + " | " +
           fixed(median_ratio(p.ms_key_to_exit, floor.ms_key_to_exit), 3) + " | " +
           fixed(median(p.rss_kib), 0) + " | " + fixed(rss_over, 0) + " |\n";
      // Comparing addresses picks out the first sheet and leaves out the floor itself; the other
      // sheets get rows but no judgement.
      if (&block == &results.sheets.front() && &p != &floor) {
        // The verdict uses the unrounded ratio: 1.0504 prints as 1.050 and still misses the target
        // of 1.05.
        targets += "- " + p.program + " at " + block.sheet_name() + ": time to page " +
                   fixed(page_ratio, 3) + " x the floor (target " + fixed(kPageRatioTarget, 2) +
                   "): " + verdict(page_ratio <= kPageRatioTarget) + "; peak RSS " +
                   fixed(rss_over, 0) + " KiB above it (target " + fixed(kRssOverFloorKib, 0) +
                   "): " + verdict(rss_over <= kRssOverFloorKib) + "\n";
      }
    }
  }
  s += "\n| sheet check on its own | file size (bytes) | runs | median (us) |\n";
  s += "|---|---:|---:|---:|\n";
  for (const CheckTiming &c : results.checks) {
    s += "| " + c.format + ", " + std::to_string(c.w) + " x " + std::to_string(c.h) + " | " +
         std::to_string(c.bytes) + " | " + std::to_string(c.runs) + " | " +
         fixed(c.median_us, 1) + " |\n";
    // A median of exactly the target misses here, unlike the two targets above, which may be
    // reached.
    targets += "- the sheet check on the " + c.format + " file of " + std::to_string(c.bytes) +
               " bytes: " + fixed(c.median_us, 1) + " us (target under " +
               fixed(kCheckTargetUs, 0) + "): " + verdict(c.median_us < kCheckTargetUs) + "\n";
  }
  s += "\nTargets:\n\n" + targets;
  return s;
}

// The length of ms_to_page sets the number of lines; the other two lists are indexed with it and
// must be at least as long.
std::string bench_runs_tsv(const BenchResults &results) {
  std::string s = "sheet\tprogram\tround\tms_to_page\tms_key_to_exit\tpeak_rss_kib\n";
  for (const SheetBlock &block : results.sheets)
    for (const Series &p : block.series)
      for (size_t i = 0; i < p.ms_to_page.size(); ++i)
        s += block.sheet_tag() + "\t" + p.program +
             "\t" + std::to_string(i + 1) + "\t" + fixed(p.ms_to_page[i], 3) + "\t" +
             fixed(p.ms_key_to_exit[i], 3) + "\t" + fixed(p.rss_kib[i], 0) + "\n";
  return s;
}
