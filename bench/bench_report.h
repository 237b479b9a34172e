// The benchmark's figures as a Markdown table, with each target met or
// missed, and every run as it was measured.
#pragma once

#include <string>

#include "bench_results.h"

std::string bench_report(const BenchResults &results);

// Every measured run, one per line, tab-separated, under a header line:
// sheet, program, round, ms_to_page, ms_key_to_exit, peak_rss_kib.
std::string bench_runs_tsv(const BenchResults &results);
