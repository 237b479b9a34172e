// The figures the benchmark reports: medians, and medians of the pairwise
// ratios and differences between runs made side by side, so that a drift of
// the machine during the benchmark falls out.
#pragma once

#include <vector>

// The median; 0 for no values.
double median(std::vector<double> values);

// The median of a[i] / b[i] and of a[i] - b[i], over the pairs; the two
// lists are paired by index and must be of the same length.
double median_ratio(const std::vector<double> &a, const std::vector<double> &b);
double median_difference(const std::vector<double> &a, const std::vector<double> &b);
