// What tools/matrix.sh schedules its legs by (verdict/matrix/leg_budget.h).
//
//   matrix_budget --costs LEG_COST.tsv --cores N [--busy CORES] [--meminfo FILE]
//
// Prints one line per system of the table, tab-separated: the system, a
// leg's demand and the largest demand it may run with (thousandths of a
// core, on N cores of which CORES are kept busy by other work), the memory
// it may hold (KiB) and its wall clock alone (ms), the longest first; then
// "busy" and CORES (thousandths); then "memory" and the memory available
// (MemAvailable of FILE, default /proc/meminfo, in KiB).  Without --busy,
// CORES is measured: the time the CPUs this process may run on were not
// idle over 0.2 s (/proc/stat).
// Exit status 2, saying why, on a bad command line or table.

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "leg_budget.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "matrix_budget: %s\n"
               "usage: matrix_budget --costs LEG_COST.tsv --cores N [--busy CORES] [--meminfo FILE]\n",
               why.c_str());
  return 2;
}

std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char **argv) {
  Arguments given;
  std::string why;
  if (!parse_arguments(argc, argv, {"--costs", "--cores", "--busy", "--meminfo"}, {}, &given, &why))
    return usage(why);
  if (!given.rest.empty()) return usage("unexpected argument " + given.rest[0]);
  const std::string costs_file = given.value("--costs"), cores_text = given.value("--cores"),
                    meminfo_file = given.value("--meminfo", "/proc/meminfo");
  if (costs_file.empty()) return usage("give --costs");
  int cores = 0;
  try {
    size_t used = 0;
    cores = std::stoi(cores_text, &used);
    if (used != cores_text.size()) cores = 0;
  } catch (...) {
  }
  if (cores < 1) return usage("--cores: a number of cores above 0, not " + cores_text);
  std::vector<LegCost> costs;
  if (!read_leg_costs(costs_file, &costs, &why)) {
    std::fprintf(stderr, "matrix_budget: %s\n", why.c_str());
    return 2;
  }
  double busy = 0;
  const std::string busy_text = given.value("--busy");
  if (!busy_text.empty()) {
    char *end = nullptr;
    busy = std::strtod(busy_text.c_str(), &end);
    if (end == busy_text.c_str() || *end || !(busy >= 0)) return usage("--busy: a number of cores, not " + busy_text);
  } else {
    cpu_set_t allowed;
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
    const std::string before = read_text("/proc/stat");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    busy = busy_cores(before, read_text("/proc/stat"), cpus);
  }
  const long available = memory_available_kib(read_text(meminfo_file));
  if (available < 0) {
    std::fprintf(stderr, "matrix_budget: %s: no MemAvailable\n", meminfo_file.c_str());
    return 2;
  }
  std::vector<LegShare> shares;
  for (const LegCost &c : costs) shares.push_back(leg_share(c, cores, busy));
  std::stable_sort(shares.begin(), shares.end(),
                   [](const LegShare &a, const LegShare &b) { return a.wall_ms > b.wall_ms; });
  for (const LegShare &s : shares)
    std::printf("%s\t%ld\t%ld\t%ld\t%ld\n", s.system.c_str(), s.demand_millicores, s.limit_millicores,
                s.memory_kib, s.wall_ms);
  std::printf("busy\t%ld\nmemory\t%ld\n", std::lround(busy * 1000), available);
  return 0;
}
