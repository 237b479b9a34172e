/*
 * Takes medians on a sorted copy, and pairs two lists index by index before taking the median of
 * their ratios or differences.
 */
#include "bench_stats.h"

#include <algorithm>

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  // For 1, 3, 4, 10 this is (3 + 4) / 2 = 3.5.
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double median_ratio(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> r;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) r.push_back(a[i] / b[i]);
  return median(r);
}

double median_difference(const std::vector<double> &a, const std::vector<double> &b) {
  std::vector<double> d;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) d.push_back(a[i] - b[i]);
  return median(d);
}
