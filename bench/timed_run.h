// One measured run of a program on a watched X server: from its start to
// its page, from the key to its end, and the most memory it held.
#pragma once

#include <string>
#include <vector>

#include "change_listener.h"
#include "image.h"
#include "x_display.h"

struct TimedRunSpec {
  std::vector<std::string> argv;
  std::string workdir;        // where it runs
  std::string display;        // the watched X server
  const Image *page = nullptr;  // the page it must show
  int timeout_ms = 20000;     // for the page, and again for the end
};

struct TimedRun {
  std::string problem;        // why the run failed; empty when it went through
  bool ok() const { return problem.empty(); }
  double ms_to_page = 0;      // from the start to the change that completed the page
  double ms_key_to_exit = 0;  // from the key, as the server has it, to the end
  long peak_rss_kib = 0;      // the largest resident size, from wait4 (KiB)
};

// `x` captures and presses the key; `changes` watches the same server.
TimedRun timed_run(const TimedRunSpec &spec, XDisplay &x, ChangeListener &changes);
