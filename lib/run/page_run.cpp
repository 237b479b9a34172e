#include "page_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <sys/syscall.h>

#include "backtraces.h"
#include "build_tree.h"
#include "change_listener.h"
#include "page_layout.h"

namespace {

using Clock = ChangeListener::Clock;

// Says o.still_waiting(what, seconds) about every 10 s from its making, each
// time check() is called past the next 10 s.
class StillWaiting {
 public:
  StillWaiting(const PageRunOptions &o, std::string what)
      : o_(o), what_(std::move(what)), since_(Clock::now()), next_(since_ + kEvery) {}
  void check() {
    if (!o_.still_waiting) return;
    const auto now = Clock::now();
    if (now < next_) return;
    o_.still_waiting(what_, static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - since_).count()));
    next_ += kEvery;
  }

 private:
  static constexpr std::chrono::seconds kEvery{10};
  const PageRunOptions &o_;
  std::string what_;
  Clock::time_point since_, next_;
};

// Process::wait in slices of a second, saying so about every 10 s.
bool wait_saying(Process &proc, int ms, ExitStatus *status, StillWaiting &still) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (proc.wait(static_cast<int>(std::clamp<long long>(left, 0, 1000)), status)) return true;
    if (left <= 1000) return false;
    still.check();
  }
}

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

bool all_black(const Image &img) {
  for (uint32_t p : img.px)
    if (p) return false;
  return true;
}

// The part of the page's window that holds the page (page_in_frame); the
// whole window when not set.
struct Area {
  bool set = false;
  int x = 0, y = 0, w = 0, h = 0;
  int window_w = 0, window_h = 0;  // the window's size it was found in
};

// The client area in Wine's own frame of a window of that size
// (PageRunOptions::page_in_frame); not set when the window cannot hold one.
Area client_area(int width, int height) {
  const int border = (width - kPageW) / 2;
  const int top = height - kPageH - border;
  if (width < kPageW || (width - kPageW) % 2 != 0 || top < border) return {};
  return {true, border, top, kPageW, kPageH, width, height};
}

// Captures the page.  Read from the screen, what hides part of it is looked
// at before and after, so that a window over it at any moment of the
// capture is seen.
bool capture_page(XDisplay &x, ChangeListener &changes, unsigned long window, unsigned long page, const Area &area,
                  Image *img, std::string *hidden) {
  Image whole;
  Image *into = area.set ? &whole : img;
  if (changes.seen(window).own_contents) {
    hidden->clear();
    if (!x.capture(page, into)) return false;
  } else {
    const std::string before = x.obstruction(page);
    if (!x.capture(page, into)) return false;
    *hidden = before.empty() ? x.obstruction(page) : before;
  }
  if (!area.set) return true;
  // A window whose size has changed since its area was found is not read
  // (its page would be another part of it).
  if (whole.w != area.window_w || whole.h != area.window_h) return false;
  *img = Image(area.w, area.h);
  for (int y = 0; y < area.h; ++y)
    for (int x0 = 0; x0 < area.w; ++x0) img->at(x0, y) = whole.at(area.x + x0, area.y + y);
  return true;
}

// Whether the main thread of process `pid`, or of a process it started,
// sleeps in the library's Unix rest(): a select() on no file, which the
// kernel shows as pselect6 with no descriptors in /proc/PID/syscall.
bool sleeps_in_rest(pid_t pid) {
  for (const ProcessState &p : process_tree(pid)) {
    std::istringstream call(read_file("/proc/" + std::to_string(p.pid) + "/syscall"));
    long number = -1;
    std::string nfds;
    if (call >> number >> nfds && number == SYS_pselect6 && nfds == "0x0") return true;
  }
  return false;
}

// Waits, at most `bound_ms`, until the program waits for its key.
void wait_for_key_wait(const Process &proc, int bound_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(bound_ms);
  while (Clock::now() < deadline && !sleeps_in_rest(proc.pid()))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Waits for the program's window, then for a page that is right or has
// settled (and, unless key_wait_ms is 0, that has settled since the program
// waits for its key, or that has stayed so for key_wait_ms: on a loaded
// machine a program can be held for longer than settle_ms with the sheet
// drawn into its video bitmap on the screen and its page not yet); fills in what it saw and returns the window (0: no page), the
// one that holds the page in *page.  The window's changes include its
// child's.
unsigned long wait_for_page(const PageRunOptions &o, Clock::time_point start, Process &proc,
                            XDisplay &x, ChangeListener &changes, PageRunResult *r,
                            unsigned long *page, Area *area) {
  const auto deadline = start + std::chrono::milliseconds(o.page_timeout_ms);
  const auto settle = std::chrono::milliseconds(o.settle_ms);
  const auto key_wait = std::chrono::milliseconds(o.key_wait_ms);
  unsigned long window = 0;
  Clock::time_point found_at;
  bool fresh = false;     // found, not captured yet
  uint64_t events = 0;    // of the listener, all windows
  uint64_t captured = 0;  // the window's changes at its last capture
  Image expected;         // the expected page in the window's pixel values, when known
  bool have_expected = false;
  Image last;             // the last capture that differed from the one before
  std::string last_hidden;  // and what hid part of it on the screen
  bool have_last = false;
  Clock::time_point last_differs;
  // When the program was first seen waiting for its key: the page it drew
  // last can still be on its way to the screen then, so it too must settle.
  std::optional<Clock::time_point> waiting;
  auto waiting_since = [&](const Process &p) {
    if (!waiting && sleeps_in_rest(p.pid())) waiting = Clock::now();
    return waiting.value_or(Clock::time_point::max());
  };
  StillWaiting still(o, "its page");
  for (;;) {
    still.check();
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    // A short wait at most, so that an end before any window is seen soon.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    events = changes.wait_past(events, static_cast<int>(std::min<long long>(20, left + 1)));
    if (!proc.running()) return 0;
    if (!window) {
      window = x.find_window(o.window_title);
      if (!window) continue;
      r->window_seen = true;
      *page = window;
      if (o.page_in_child) {
        const XDisplay::Child c = x.only_child(window);
        if (!c.window) {  // not there yet: looked for again at the next event
          window = 0;
          continue;
        }
        *page = c.window;
        r->page_window = "its one child window, " + std::to_string(c.width) + " x " +
                         std::to_string(c.height) + " at (" + std::to_string(c.x) + ", " +
                         std::to_string(c.y) + ") in the " + std::to_string(c.parent_width) + " x " +
                         std::to_string(c.parent_height) + " window";
      } else if (o.page_in_frame) {
        int width = 0, height = 0;
        if (x.size(window, &width, &height)) *area = client_area(width, height);
        if (!area->set) {  // not its size yet: looked at again at the next event
          window = 0;
          continue;
        }
        r->page_window = "its client area in Wine's frame, " + std::to_string(area->w) + " x " +
                         std::to_string(area->h) + " at (" + std::to_string(area->x) + ", " +
                         std::to_string(area->y) + ") in the " + std::to_string(width) + " x " +
                         std::to_string(height) + " window";
      }
      found_at = Clock::now();
      fresh = true;
      x.point_at(window);  // some servers draw only once an event arrives
      if (x.window_visual(*page, &r->visual) && o.expected) {
        // A visual without a model is judged by the caller; the wait then
        // ends on a settled page.
        if (auto model = DisplayModel::make(r->visual, o.converter, nullptr)) {
          expected = model->pixels(*o.expected);
          have_expected = true;
        }
      }
    }
    ChangeListener::Seen seen = changes.seen(window);
    if (fresh || seen.changes > captured) {
      fresh = false;
      captured = seen.changes;
      Image img;
      std::string hidden;
      if (!capture_page(x, changes, window, *page, *area, &img, &hidden)) continue;  // gone or unmapped: its end or its next change follows
      // The capture shows every change that came before it; the page was
      // there from the last of them.  Nothing is drawn after the page until
      // the key, so a change arriving during the capture is one it shows.
      seen = changes.seen(window);
      const auto changed_at = seen.changes ? std::max(seen.last_change, start) : found_at;
      if (have_expected && img == expected) {
        r->page = std::move(img);
        r->not_judged = hidden;
        r->page_seen = true;
        r->ms_to_page = ms_between(start, changed_at);
        return window;
      }
      if (!have_last || img != last) {
        last = std::move(img);
        have_last = true;
        last_differs = changed_at;
      }
      last_hidden = hidden;
    } else if (have_last && !all_black(last) && Clock::now() - last_differs >= settle &&
               (o.key_wait_ms <= 0 || Clock::now() - last_differs >= key_wait ||
                Clock::now() - waiting_since(proc) >= settle)) {
      r->page = last;
      r->not_judged = last_hidden;
      r->page_seen = true;
      r->ms_to_page = ms_between(start, last_differs);
      return window;
    }
  }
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
    r.display_failed = true;
    return r;
  }
  // Watching from before the start, so that the window is watched from its
  // creation on.
  auto changes = ChangeListener::start(o.display, &error);
  if (!changes) {
    r.problem = error;
    r.display_failed = true;
    return r;
  }
  const TempDir own("page_run");
  if (own.path().empty()) {
    r.problem = "cannot make a temporary folder";
    return r;
  }
  std::vector<std::string> argv = o.argv;
  if (o.measure_peak_rss) argv.insert(argv.begin(), {build_file(RSS_SPAWN), own / "peak_rss.txt"});
  ProcessSpec spec{argv, o.workdir, o.env, own / "stdout.txt", own / "stderr.txt"};
  spec.env["DISPLAY"] = o.display;
  Process proc;
  const auto start = Clock::now();
  if (!proc.start(spec, &error)) {
    r.problem = error;
    return r;
  }
  r.started = true;

  unsigned long page = 0;
  Area area;
  const unsigned long window = wait_for_page(o, start, proc, *x, *changes, &r, &page, &area);
  if (!r.page_seen) r.ms_to_page = ms_between(start, Clock::now());

  // What it wrote before it is ended here is its own; the library's last
  // words on the signal that ends it are kept apart.
  auto end_it = [&] {
    r.stderr_text = read_file(own / "stderr.txt");
    proc.kill();
    r.killed = true;
    const std::string all = read_file(own / "stderr.txt");
    r.stderr_after_kill = all.size() > r.stderr_text.size() ? all.substr(r.stderr_text.size()) : "";
  };
  if (r.page_seen) r.own_contents = changes->seen(window).own_contents;
  // The program's own process, as its window says (read again at a hang,
  // should it have been set late): a launcher may run it as a process of
  // its own.
  const long window_pid = r.page_seen ? x->window_pid(window) : 0;
  if (r.page_seen && o.key_by_person) {
    r.mapped_files = mapped_files(proc.pid());
    // Each capture while it runs is the page the person sees; the last one
    // before the window goes is the one the key came on.
    const auto seen_at = Clock::now();
    uint64_t events = 0;
    StillWaiting still(o, "the key of the person at the screen");
    while (!proc.wait(0, &r.status) && ms_between(seen_at, Clock::now()) < o.exit_timeout_ms) {
      still.check();
      events = changes->wait_past(events, 100);
      Image img;
      std::string hidden;
      if (capture_page(*x, *changes, window, page, area, &img, &hidden)) {
        r.page = std::move(img);
        r.not_judged = hidden;
      }
    }
    if (proc.wait(0, &r.status)) {
      r.ended = true;
    } else {
      r.problem = "still running " + std::to_string(o.exit_timeout_ms) + " ms after its page: no key came";
      end_it();
    }
  } else if (r.page_seen) {
    r.mapped_files = mapped_files(proc.pid());
    // The colormap as it is while the page is shown (if the window is gone
    // by now, the visual read when it appeared).
    VisualInfo now;
    if (x->window_visual(page, &now)) r.visual = std::move(now);
    if (o.before_key) o.before_key(*x, window);
    if (o.press_key && o.key_wait_ms > 0) wait_for_key_wait(proc, o.key_wait_ms);
    hold_point("page");
    if (o.press_key) x->press_key(window);
    const auto key = Clock::now();
    hold_point("key");
    auto left_ms = [&] {
      return std::max(0, o.exit_timeout_ms - static_cast<int>(ms_between(key, Clock::now())));
    };
    StillWaiting ending(o, "its end after the key");
    bool ended = wait_saying(proc, o.press_key ? std::min(left_ms(), o.key_again_ms) : 0, &r.status, ending);
    // A key that the program never got leaves its window up: a person would
    // click into the window, which makes it the active one, and press the
    // key again.  Each time is recorded, as a start made again is.  A window
    // that has gone had its key; its end follows.
    Image still;
    while (!ended && o.press_key && left_ms() > 0 && r.keys_again.size() < 2 && x->capture(window, &still)) {
      r.keys_again.push_back("the window was still up " + std::to_string(static_cast<int>(ms_between(key, Clock::now()))) +
                             " ms after the key: clicked into it and pressed the key again");
      x->click(window);
      x->press_key(window);
      ended = wait_saying(proc, std::min(left_ms(), o.key_again_ms), &r.status, ending);
    }
    if (!ended && o.press_key) ended = wait_saying(proc, left_ms(), &r.status, ending);
    if (ended) {
      r.ended = true;
      r.ms_key_to_exit = ms_between(key, Clock::now());
    } else {
      // A program that does not end after its key has hung: where its
      // threads wait is taken before it is killed.
      if (o.press_key) {
        r.problem = "still running " + std::to_string(o.exit_timeout_ms) + " ms after the key";
        const long pid_now = x->window_pid(window);
        r.backtraces = thread_backtraces(proc.pid(), static_cast<pid_t>(pid_now ? pid_now : window_pid));
      }
      end_it();
    }
  } else if (proc.wait(0, &r.status)) {
    r.ended = true;
    r.problem = "ended before its page was shown";
    r.no_page = NoPage::ended_before_page;
  } else if (r.window_seen && o.page_in_child && r.page_window.empty()) {
    r.problem = "the window had not one child window to hold the page within " +
                std::to_string(o.page_timeout_ms) + " ms";
    r.no_page = NoPage::no_child_window;
    end_it();
  } else if (r.window_seen && o.page_in_frame && r.page_window.empty()) {
    r.problem = "the window held no client area of " + std::to_string(kPageW) + " x " + std::to_string(kPageH) +
                " in a frame within " + std::to_string(o.page_timeout_ms) + " ms";
    r.no_page = NoPage::no_client_area;
    end_it();
  } else if (r.window_seen) {
    r.problem = "no settled page within " + std::to_string(o.page_timeout_ms) + " ms";
    r.no_page = NoPage::no_settled_page;
    end_it();
  } else {
    r.problem = (o.window_title.empty() ? std::string("no window")
                                        : "no window titled \"" + o.window_title + "\"") +
                " within " + std::to_string(o.page_timeout_ms) + " ms";
    r.no_page = NoPage::no_window;
    std::string there;
    for (const std::string &title : x->top_level_titles())
      there += (there.empty() ? "" : ", ") + ("\"" + title + "\"");
    r.problem += there.empty() ? "; no top-level window was there" : "; the top-level windows were " + there;
    end_it();
  }
  if (o.measure_peak_rss && r.ended) {
    r.peak_rss_kib = std::atol(read_file(own / "peak_rss.txt").c_str());
    if (r.peak_rss_kib <= 0 && r.problem.empty()) r.problem = "rss_spawn reported no peak RSS";
  }
  r.stdout_text = read_file(own / "stdout.txt");
  if (!r.killed) r.stderr_text = read_file(own / "stderr.txt");
  return r;
}
