/*
 * Runs one thread that reads X window events and keeps the newest window, its change count and the
 * last change's time in seen_, which callers read under the same mutex.
 */
#include "change_listener.h"

#include "x_display.h"

std::unique_ptr<ChangeListener> ChangeListener::start(const std::string &display,
                                                      std::string *error) {
  auto x = XDisplay::open(display, error);
  if (!x || !x->watch_new_windows(error)) return nullptr;
  return std::unique_ptr<ChangeListener>(new ChangeListener(std::move(x)));
}

// thread_ is declared last, so the members that listen() uses are built before it starts.
ChangeListener::ChangeListener(std::unique_ptr<XDisplay> x)
    : x_(std::move(x)), thread_([this] { listen(); }) {}

ChangeListener::~ChangeListener() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The lock is released by now: listen() needs it to see stop_, so joining while holding it would
  // hang.
  thread_.join();
}

void ChangeListener::listen() {
  for (;;) {
    // A short wait, so that a stop is noticed soon.
    XDisplay::WindowEvent e = x_->next_window_event(20);
    // Taken before the lock, so that waiting for the mutex cannot make the time late.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    if (e.kind == XDisplay::WindowEvent::created) {
      seen_ = Seen{e.window, 0, now};
    } else if (e.kind == XDisplay::WindowEvent::changed && e.window == seen_.window) {
      ++seen_.changes;
      seen_.last_change = now;
      changed_.notify_all();
    }
  }
}

void ChangeListener::forget() {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_ = Seen{};
}

ChangeListener::Seen ChangeListener::latest() {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

ChangeListener::Seen ChangeListener::wait_past(uint64_t changes, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout returns seen_ as well, so the caller has to compare the changes itself.
  changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                    [&] { return seen_.window && seen_.changes > changes; });
  return seen_;
}
