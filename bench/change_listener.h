// Watches an X server from a thread of its own: the newest top-level window
// and every change to what it shows, each with the moment it arrived.  The
// thread does nothing else, so the moments stay exact while the caller is
// busy capturing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class XDisplay;

class ChangeListener {
 public:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    unsigned long window = 0;  // the newest top-level window; 0: none yet
    uint64_t changes = 0;      // changes to it so far
    Clock::time_point last_change;
  };

  // Null, with *error set, when the display cannot be watched.
  static std::unique_ptr<ChangeListener> start(const std::string &display, std::string *error);
  ~ChangeListener();
  ChangeListener(const ChangeListener &) = delete;
  ChangeListener &operator=(const ChangeListener &) = delete;

  // Forgets the window and its changes, before the next program starts.
  void forget();
  // What is seen right now.
  Seen latest();
  // What is seen once a window has shown more than `changes` changes, or
  // when timeout_ms has passed.
  Seen wait_past(uint64_t changes, int timeout_ms);

 private:
  explicit ChangeListener(std::unique_ptr<XDisplay> x);
  void listen();

  std::unique_ptr<XDisplay> x_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Seen seen_;
  bool stop_ = false;
  std::thread thread_;
};
