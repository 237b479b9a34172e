// The verdict's time on the desktops people have against a private Xvfb.
//
//   build/bench/desktop_bench [--runs N] [--out FOLDER]
//
// Starts each desktop once (lib/run/desktop.h): a bare Xvfb, the baseline,
// and Xvfb with a reparenting window manager, with a compositing manager
// over it, the real Xorg server with its dummy driver and a window manager,
// and Xwayland under weston; a desktop whose parts are not installed (or,
// for Xorg, not as root) is left out, with the reason.  Then N rounds
// (default 11), each running the verdict tool on every desktop in turn
// (`verdict --display NAME`, the programs as built, the committed sheet),
// the order changed each round, and once with its own private Xvfb (the
// default, which starts and ends a server too).  Each run is timed from its
// start to its end.
//
// Prints a Markdown table of the medians and, for each desktop, the median
// of its ratio to the bare Xvfb run in the same round, with the target (at
// most 1.5 times) met or missed; with --out, also writes it as
// desktop_bench.md.  Exit status 0 when it measured everything it could, 2
// when a verdict did not end right (status 0) or nothing could be started;
// a missed target is reported, not failed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "build_tree.h"
#include "desktop.h"
#include "process.h"

namespace {

struct Subject {
  std::string name;
  DesktopSpec spec;
  std::unique_ptr<Desktop> desktop;  // null: the verdict's own private Xvfb
  std::vector<double> seconds;
};

bool installed(const std::string &program) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  int runs = 11;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc && (runs = std::atoi(argv[++i])) > 0) continue;
    if (a == "--out" && i + 1 < argc) {
      out = argv[++i];
      continue;
    }
    std::cerr << "usage: desktop_bench [--runs N] [--out FOLDER]\n";
    return 2;
  }

  struct Wanted {
    const char *name;
    DesktopSpec spec;
    std::vector<std::string> tools;
  };
  const Wanted wanted[] = {
      {"Xvfb (baseline)", {DesktopSpec::xvfb, 24, "", ""}, {"Xvfb"}},
      {"Xvfb + openbox", {DesktopSpec::xvfb, 24, "openbox", ""}, {"openbox"}},
      {"Xvfb + fluxbox", {DesktopSpec::xvfb, 24, "fluxbox", ""}, {"fluxbox"}},
      {"Xvfb + openbox + xcompmgr", {DesktopSpec::xvfb, 24, "openbox", "xcompmgr"}, {"openbox", "xcompmgr"}},
      {"Xorg dummy + openbox", {DesktopSpec::xorg_dummy, 24, "openbox", ""}, {"Xorg", "openbox"}},
      {"Xwayland under weston", {DesktopSpec::xwayland, 24, "", ""}, {"weston", "Xwayland"}},
  };
  std::vector<Subject> subjects;
  std::string left_out;
  for (const Wanted &w : wanted) {
    std::string missing;
    for (const std::string &t : w.tools)
      if (!installed(t)) missing = t;
    if (!missing.empty()) {
      left_out += std::string("- ") + w.name + ": " + missing + " is not installed\n";
      continue;
    }
    auto desktop = std::make_unique<Desktop>(w.spec);
    if (desktop->display().empty()) {
      left_out += std::string("- ") + w.name + ": " + desktop->error() + "\n";
      if (subjects.empty()) {
        std::cerr << "desktop_bench: the baseline did not start: " << desktop->error() << "\n";
        return 2;
      }
      continue;
    }
    subjects.push_back({w.name, w.spec, std::move(desktop), {}});
  }
  subjects.push_back({"the verdict's own private Xvfb", {}, nullptr, {}});

  const std::filesystem::path scratch = std::filesystem::temp_directory_path() / ("desktop_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  std::vector<size_t> order(subjects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  bool all_right = true;
  for (int round = -1; round < runs; ++round) {  // round -1 warms up
    std::rotate(order.begin(), order.begin() + 1, order.end());
    for (size_t i : order) {
      Subject &s = subjects[i];
      std::vector<std::string> args = {build_file(VERDICT_TOOL), "--out", (scratch / "report").string()};
      if (s.desktop) args.insert(args.end(), {"--display", s.desktop->display()});
      ExitStatus status;
      std::string error;
      const auto start = std::chrono::steady_clock::now();
      const bool ended = run_to_end({args, "", {}, (scratch / "out.txt").string(), (scratch / "out.txt").string()},
                                    120000, &status, &error);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (!ended || !status.exited || status.code != 0) {
        std::cerr << "desktop_bench: " << s.name << ": the verdict ended with " << status.describe() << " " << error
                  << "\n" << read_file((scratch / "out.txt").string());
        all_right = false;
      }
      if (round >= 0) s.seconds.push_back(seconds);
    }
  }
  std::filesystem::remove_all(scratch);

  std::ostringstream t;
  char line[300];
  t << "| desktop | median verdict, ms | ratio to the bare Xvfb (median of rounds) | target at most 1.5x |\n"
    << "|---|---:|---:|---|\n";
  const std::vector<double> &base = subjects[0].seconds;
  for (const Subject &s : subjects) {
    const double ratio = median_ratio(s.seconds, base);
    std::snprintf(line, sizeof line, "| %s | %.0f | %.2f | %s |\n", s.name.c_str(), 1000 * median(s.seconds), ratio,
                  &s == &subjects[0] ? "(baseline)" : !s.desktop ? "(for comparison)" : ratio <= 1.5 ? "met" : "missed");
    t << line;
  }
  t << "\n" << runs << " rounds; each ratio pairs the runs of one round.\n";
  if (!left_out.empty()) t << "\nLeft out:\n" << left_out;
  std::cout << t.str();
  if (!out.empty()) {
    std::filesystem::create_directories(out);
    std::ofstream(out + "/desktop_bench.md") << t.str();
  }
  return all_right ? 0 : 2;
}
