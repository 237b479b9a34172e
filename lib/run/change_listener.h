// Watches an X server from a thread of its own: every top-level window
// created from now on and every change to what it shows, each change with
// the moment it arrived; where the server can, each such window's content
// is kept in a pixmap of its own from its creation on.  The thread does nothing else, so the moments stay
// exact while the caller is busy capturing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class XDisplay;

class ChangeListener {
 public:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    uint64_t changes = 0;  // changes to the window so far
    Clock::time_point last_change;
    bool own_contents = false;  // its content is kept whole (XDisplay::keep_own_contents)
  };

  // Watching from when it returns; null, with *error set, when the display
  // cannot be watched.
  static std::unique_ptr<ChangeListener> start(const std::string &display, std::string *error);
  ~ChangeListener();
  ChangeListener(const ChangeListener &) = delete;
  ChangeListener &operator=(const ChangeListener &) = delete;

  // What is seen of a window right now; no changes for a window not
  // created since the start.
  Seen seen(unsigned long window);
  // Counts every window created and every change: waits until that count
  // is past `events`, or timeout_ms has passed, and returns the count.
  uint64_t wait_past(uint64_t events, int timeout_ms);

 private:
  explicit ChangeListener(std::unique_ptr<XDisplay> x);
  void listen();

  std::unique_ptr<XDisplay> x_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<unsigned long, Seen> windows_;
  uint64_t events_ = 0;
  bool stop_ = false;
  int stop_pipe_[2] = {-1, -1};  // written at the stop: the listener's wait ends
  std::thread thread_;
};
