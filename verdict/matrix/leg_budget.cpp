/*
 * Turns measured leg costs and snapshots of the kernel's counters into whole-number shares that
 * can be added up. A row parsed by read_leg_costs goes to leg_share together with a core count and
 * a busy figure, which busy_cores can supply. The /proc readings arrive as text, so only the cost
 * table is opened here.
 */
#include "leg_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

// A positive number, the whole field.
bool positive(const std::string &text, double *value) {
  std::istringstream in(text);
  double v;
  // Reading stops at the first character that is not part of the number, so eof() holds only if
  // the number ended the field: "12s" and "12 " both fail.
  if (!(in >> v) || !in.eof() || !(v > 0) || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

}  // namespace

bool read_leg_costs(const std::string &path, std::vector<LegCost> *costs, std::string *error) {
  std::ifstream in(path);
  if (!in) {
    *error = path + ": cannot be read";
    return false;
  }
  costs->clear();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream split(line);
    // getline yields no field after a final tab, so a row whose last column is empty counts as 5
    // fields and is refused below.
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    const std::string where = path + ": line " + std::to_string(number) + ": ";
    if (fields.size() != 6) {
      *error = where + "6 fields separated by tabs (system, wall_s, cores, peak_mib, bound_s, step_s), not " +
               std::to_string(fields.size());
      return false;
    }
    LegCost c;
    c.system = fields[0];
    if (c.system != "x11" && c.system != "windows") {
      *error = where + "the system is x11 or windows, not " + c.system;
      return false;
    }
    const char *names[] = {"wall_s", "cores", "peak_mib", "bound_s", "step_s"};
    // Runs parallel to names: entry i is filled from field i + 1, so a new column changes both
    // arrays, the loop bound and the field count.
    double *values[] = {&c.wall_s, &c.cores, &c.peak_mib, &c.bound_s, &c.step_s};
    for (int i = 0; i < 5; ++i)
      if (!positive(fields[i + 1], values[i])) {
        *error = where + names[i] + " is a number above 0, not " + fields[i + 1];
        return false;
      }
    if (std::any_of(costs->begin(), costs->end(), [&](const LegCost &o) { return o.system == c.system; })) {
      *error = where + c.system + " is given twice";
      return false;
    }
    costs->push_back(c);
  }
  return true;
}

LegShare leg_share(const LegCost &cost, int cores, double busy) {
  LegShare s;
  s.system = cost.system;
  s.demand_millicores = std::lround(cost.cores * 1000);
  const double slowdown = cost.bound_s / (2 * cost.step_s);
  const double free = std::max(1.0, cores - std::max(busy, 0.0));
  // With 8 cores, 3 busy, bound 20 and step 4: 5 free x 20 / 8 = 12.5 cores, so 12500. The leg's
  // own demand is the floor, or a heavy leg could not run even alone.
  s.limit_millicores = std::max(s.demand_millicores, std::lround(free * slowdown * 1000));
  s.memory_kib = std::lround(cost.peak_mib * 1024);
  s.wall_ms = std::lround(cost.wall_s * 1000);
  return s;
}

namespace {

// Each CPU's time from a /proc/stat text: cpu number -> {total, idle}
// (idle and iowait), in the kernel's ticks.
std::vector<std::pair<int, std::pair<double, double>>> cpu_times(const std::string &stat) {
  std::vector<std::pair<int, std::pair<double, double>>> times;
  std::istringstream in(stat);
  for (std::string line; std::getline(in, line);) {
    int cpu;
    if (line.compare(0, 3, "cpu") || std::sscanf(line.c_str(), "cpu%d", &cpu) != 1) continue;
    std::istringstream fields(line.substr(line.find(' ')));
    double total = 0, idle = 0, v;
    // Stops after steal because the kernel already counts the guest times that follow in user and
    // nice.
    for (int i = 0; i < 8 && fields >> v; ++i) {  // user nice system idle iowait irq softirq steal
      total += v;
      if (i == 3 || i == 4) idle += v;
    }
    times.push_back({cpu, {total, idle}});
  }
  return times;
}

}  // namespace

double busy_cores(const std::string &stat_before, const std::string &stat_after, const std::vector<int> &cpus) {
  const auto before = cpu_times(stat_before), after = cpu_times(stat_after);
  double busy = 0;
  for (int cpu : cpus) {
    const auto find = [cpu](const std::vector<std::pair<int, std::pair<double, double>>> &t) {
      for (const auto &c : t)
        if (c.first == cpu) return c.second;
      // A CPU absent from both readings gets a total of 0 and adds nothing below.
      return std::pair<double, double>{0, 0};
    };
    const auto b = find(before), a = find(after);
    const double total = a.first - b.first, idle = a.second - b.second;
    // 200 ticks passed with 50 idle add 0.75 of a core. The clamp matters because iowait can go
    // backwards between readings.
    if (total > 0) busy += std::clamp((total - idle) / total, 0.0, 1.0);
  }
  return busy;
}

long memory_available_kib(const std::string &meminfo) {
  std::istringstream in(meminfo);
  for (std::string line; std::getline(in, line);) {
    long kib;
    if (std::sscanf(line.c_str(), "MemAvailable: %ld kB", &kib) == 1) return kib;
  }
  return -1;
}
