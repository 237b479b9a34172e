/*
 * Runs one thread that takes window events from its own X connection and records them per window,
 * while callers read copies of those records or sleep until more arrive. The mutex guards the map,
 * the count and the stop flag; the wait for an event happens outside it.
 */
#include "change_listener.h"

#include "x_display.h"

#include <fcntl.h>
#include <unistd.h>

std::unique_ptr<ChangeListener> ChangeListener::start(const std::string &display,
                                                      std::string *error) {
  auto x = XDisplay::open(display, error);
  if (!x || !x->watch_new_windows(error)) return nullptr;
  return std::unique_ptr<ChangeListener>(new ChangeListener(std::move(x)));
}

ChangeListener::ChangeListener(std::unique_ptr<XDisplay> x) : x_(std::move(x)) {
  // Without a pipe both ends stay -1, and the 20 ms wait alone lets the thread notice the stop.
  if (pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  thread_ = std::thread([this] { listen(); });
}

ChangeListener::~ChangeListener() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  // The listener's wait ends at once.
  if (stop_pipe_[1] >= 0) (void)!write(stop_pipe_[1], "", 1);
  // Joined before the pipe is closed, since the thread may still be waiting on its read end.
  thread_.join();
  for (int fd : stop_pipe_)
    if (fd >= 0) close(fd);
}

void ChangeListener::listen() {
  for (;;) {
    // A short wait (without the pipe that ends it), so that a stop is
    // noticed soon.
    XDisplay::WindowEvent e = x_->next_window_event(20, stop_pipe_[0]);
    // Taken before the lock, so a caller holding the mutex cannot delay the recorded moment.
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_) return;
    if (e.kind == XDisplay::WindowEvent::none) continue;
    if (e.kind == XDisplay::WindowEvent::created) {
      // A reused window id starts again from zero changes.
      windows_[e.window] = Seen{};
      windows_[e.window].own_contents = e.own_contents;
    } else {
      Seen &s = windows_[e.window];
      ++s.changes;
      s.last_change = now;
    }
    ++events_;
    arrived_.notify_all();
  }
}

ChangeListener::Seen ChangeListener::seen(unsigned long window) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = windows_.find(window);
  return found == windows_.end() ? Seen{} : found->second;
}

uint64_t ChangeListener::wait_past(uint64_t events, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With `events` 5 and the count already 6, this returns 6 without waiting.
  arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events_ > events; });
  return events_;
}
