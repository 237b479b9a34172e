// How many legs of the driver matrix run at once: from what a leg of each
// system uses (tools/matrix/leg_cost.tsv, measured with
// bench/legs_at_once.sh) and what the machine has.  The one reader of that
// table; tools/matrix.sh schedules by what matrix_budget prints from here.
//
// A leg of a system keeps `cores` cores busy on average, and holds up to
// `peak_mib` of memory.  Legs run side by side share the cores: with a
// demand D (the sum of the running legs' cores) on C cores, each is slowed
// by about D / C once D is above C, and the machine does no more work for
// it, only longer.  What that slowdown must not reach is a leg's tightest
// bound: the step of a leg that is bounded most closely (a Windows
// program's window, 20 s in windows/run.sh, which a slower start would
// retry; an X11 page, the verdict's 10 s) takes `step_s` alone, and the
// legs at once keep it below half its bound.  The cores are shared with
// whatever else the machine runs: of its C cores, those other work keeps
// busy when the matrix starts are not the legs'.  So a leg of the system
// may run while the demand stays within F x bound_s / (2 x step_s), F the
// cores free (one at least), and while the memory the running legs may
// hold stays within what the machine has available.
#pragma once

#include <string>
#include <vector>

struct LegCost {
  std::string system;    // "x11" or "windows"
  double wall_s = 0;     // a leg's wall clock alone
  double cores = 1;      // CPU seconds over wall seconds of a leg alone
  double peak_mib = 0;   // the most memory its processes held at once
  double bound_s = 0;    // its tightest bound, in seconds
  double step_s = 0;     // the bounded step's time alone
};

// Reads the table; false, with *error ("FILE: line N: ..."), on a line that
// is not a right row, or on a system given twice.
bool read_leg_costs(const std::string &path, std::vector<LegCost> *costs, std::string *error);

// What the scheduler adds up, in whole units: a leg's demand and the
// largest demand it may run with, in thousandths of a core, and its memory
// in KiB.
struct LegShare {
  std::string system;
  long demand_millicores = 0;
  long limit_millicores = 0;
  long memory_kib = 0;
  long wall_ms = 0;  // a leg's wall clock alone: the longest start first
};

// The share of a leg of that cost on `cores` cores of which other work
// keeps `busy` busy.  Never below one leg at once: the limit is at least
// the leg's own demand.
LegShare leg_share(const LegCost &cost, int cores, double busy);

// The cores of the CPUs named that other work kept busy between two
// readings of /proc/stat (the first and the second text): the sum over
// those CPUs of the share of their time not idle.
double busy_cores(const std::string &stat_before, const std::string &stat_after, const std::vector<int> &cpus);

// MemAvailable of a /proc/meminfo text, in KiB; -1 when it has none.
long memory_available_kib(const std::string &meminfo);
