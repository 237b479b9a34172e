// The benchmark's figures as a picture: for each sheet, the three programs'
// median time to page, key to exit and peak RSS as bars, with the spread of
// the runs as a line through each bar.
#pragma once

#include "bench_results.h"
#include "image.h"

Image bench_plot(const BenchResults &results);
