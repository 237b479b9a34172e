#include "timed_run.h"

#include "process.h"

#include <cstdlib>

namespace {

using Clock = ChangeListener::Clock;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TimedRun measure(const TimedRunSpec &spec, XDisplay &x, ChangeListener &changes) {
  TimedRun r;
  changes.forget();
  // Started through rss_spawn, so that the peak RSS is the program's own.
  const std::string rss_report = spec.workdir + "/peak_rss.txt";
  std::vector<std::string> argv{RSS_SPAWN, rss_report};
  argv.insert(argv.end(), spec.argv.begin(), spec.argv.end());
  ProcessSpec ps{argv, spec.workdir, {{"DISPLAY", spec.display}}, "", spec.workdir + "/stderr.txt"};
  Process proc;
  std::string error;
  const auto start = Clock::now();
  if (!proc.start(ps, &error)) {
    r.problem = error.empty() ? "cannot be started" : error;
    return r;
  }

  // Each change gets one capture; the page is complete at the last change
  // that came before the capture which shows it.  Nothing is drawn after
  // the page until the key, so no later change can be mistaken for it.
  const auto deadline = start + std::chrono::milliseconds(spec.timeout_ms);
  uint64_t captured = 0;
  unsigned long window = 0;
  while (!window) {
    if (Clock::now() >= deadline) {
      r.problem = "no page within " + std::to_string(spec.timeout_ms) + " ms";
      return r;
    }
    ChangeListener::Seen seen = changes.wait_past(captured, 20);
    if (!proc.running()) {
      r.problem = "ended before its page was shown";
      return r;
    }
    if (!seen.window || seen.changes <= captured) continue;
    captured = seen.changes;
    Image now;
    if (x.capture(seen.window, &now) && now == *spec.page) {
      window = seen.window;
      r.ms_to_page = ms_between(start, changes.latest().last_change);
    }
  }

  if (!x.press_key(window)) {
    r.problem = "cannot press the key";
    return r;
  }
  const auto key = Clock::now();
  ExitStatus status;
  if (!proc.wait(spec.timeout_ms, &status)) {
    r.problem = "still running " + std::to_string(spec.timeout_ms) + " ms after the key";
    return r;
  }
  r.ms_key_to_exit = ms_between(key, Clock::now());
  if (!status.exited || status.code != 0) {
    r.problem = "ended with " + status.describe();
    return r;
  }
  r.peak_rss_kib = std::atol(read_file(rss_report).c_str());
  if (r.peak_rss_kib <= 0) {
    r.problem = "no peak RSS in " + rss_report;
    return r;
  }
  return r;
}

}  // namespace

TimedRun timed_run(const TimedRunSpec &spec, XDisplay &x, ChangeListener &changes) {
  TimedRun r = measure(spec, x, changes);
  std::string said = read_file(spec.workdir + "/stderr.txt");
  while (!said.empty() && said.back() == '\n') said.pop_back();
  if (!r.ok() && !said.empty()) r.problem += "; it wrote: " + said;
  return r;
}
