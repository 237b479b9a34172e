// The benchmark's figures as a Markdown table, with each target met or
// missed.
#pragma once

#include <string>

#include "bench_results.h"

std::string bench_report(const BenchResults &results);
