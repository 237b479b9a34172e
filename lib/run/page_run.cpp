#include "page_run.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

bool all_black(const Image &img) {
  for (uint32_t p : img.px)
    if (p) return false;
  return true;
}

}  // namespace

std::vector<std::string> mapped_files(pid_t pid) {
  std::vector<std::string> files;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(maps, line)) {
    // address perms offset dev inode pathname
    std::istringstream fields(line);
    std::string skip, path;
    for (int i = 0; i < 5; ++i) fields >> skip;
    std::getline(fields >> std::ws, path);
    if (path.empty() || path[0] != '/') continue;
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  }
  return files;
}

PageRunResult run_page(const PageRunOptions &o) {
  PageRunResult r;
  std::string error;
  auto x = XDisplay::open(o.display, &error);
  if (!x) {
    r.problem = error;
    return r;
  }
  std::string out = o.output_dir.empty() ? make_temp_dir("page_run") : o.output_dir;
  if (out.empty()) {
    r.problem = "cannot make a temporary folder";
    return r;
  }
  ProcessSpec spec{o.argv, o.workdir, o.env, out + "/stdout.txt", out + "/stderr.txt"};
  spec.env["DISPLAY"] = o.display;
  Process proc;
  const auto start = Clock::now();
  if (!proc.start(spec, &error)) {
    r.problem = error;
    return r;
  }
  r.started = true;

  // Wait for the window, then for a page that is right or has settled.
  unsigned long window = 0;
  Image last;
  auto last_change = Clock::now();
  while (ms_since(start) < o.page_timeout_ms) {
    if (!proc.running()) break;
    if (!window) {
      window = x->find_window(o.window_title);
      if (window) {
        r.window_seen = true;
        x->point_at(window);  // some servers draw only once an event arrives
      }
    }
    Image now;
    if (window && x->capture(window, &now)) {
      if (o.expected && now == *o.expected) {
        r.page = now;
        r.page_seen = true;
        r.ms_to_page = ms_since(start);
        break;
      }
      if (now != last) {
        last = now;
        last_change = Clock::now();
      } else if (!all_black(now) && ms_since(last_change) >= o.settle_ms) {
        r.page = now;
        r.page_seen = true;
        // The page was there from its last change on.
        r.ms_to_page = std::chrono::duration<double, std::milli>(last_change - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!r.page_seen) r.ms_to_page = ms_since(start);

  if (r.page_seen) {
    r.mapped_files = mapped_files(proc.pid());
    if (o.before_key) o.before_key(*x, window);
    if (o.press_key) x->press_key(window);
    if (proc.wait(o.press_key ? o.exit_timeout_ms : 0, &r.status)) {
      r.ended = true;
    } else {
      if (o.press_key) r.problem = "still running " + std::to_string(o.exit_timeout_ms) + " ms after the key";
      proc.kill();
      r.killed = true;
    }
  } else if (proc.wait(0, &r.status)) {
    r.ended = true;
    r.problem = r.window_seen ? "ended before its page was shown" : "ended before its window appeared";
  } else {
    r.problem = std::string(r.window_seen ? "no settled page" : "no window") + " within " +
                std::to_string(o.page_timeout_ms) + " ms";
    proc.kill();
    r.killed = true;
  }
  r.stdout_text = read_file(out + "/stdout.txt");
  r.stderr_text = read_file(out + "/stderr.txt");
  if (o.output_dir.empty()) {
    unlink((out + "/stdout.txt").c_str());
    unlink((out + "/stderr.txt").c_str());
    rmdir(out.c_str());
  }
  return r;
}
