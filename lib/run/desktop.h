// A display as people have one, started privately and ended with the
// object: an X server (Xvfb with or without the Composite extension, the
// real Xorg server with its dummy video driver, or Xwayland under weston's
// headless backend, whose own X window manager runs on it), and on it a
// window manager and a compositing manager, each started only once the one
// before it is up (a window manager: once it takes a new window in hand).
#pragma once

#include <memory>
#include <string>

#include "process.h"
#include "xvfb.h"

struct DesktopSpec {
  enum Server { xvfb, xvfb_without_composite, xorg_dummy, xwayland } server = xvfb;
  int depth = 24;              // Xvfb and Xorg: the screen's depth
  std::string window_manager;  // a command, e.g. "openbox"; empty: none
  std::string compositor;      // a command, e.g. "xcompmgr"; empty: none
  std::string describe() const;  // "Xvfb + openbox + xcompmgr"
};

class Desktop {
 public:
  // On failure display() is empty and error() says why.
  explicit Desktop(const DesktopSpec &spec);
  Desktop(const Desktop &) = delete;
  Desktop &operator=(const Desktop &) = delete;
  ~Desktop();

  const std::string &display() const { return display_; }
  const std::string &error() const { return error_; }

 private:
  bool start_xorg(int depth);
  bool start_weston();
  // Starts `command` on the display and waits until `up` holds (10 s at most).
  bool start_part(Process &part, const std::string &command, const std::string &what, bool compositor);

  TempDir own_{"desktop"};
  std::unique_ptr<Xvfb> xvfb_;
  Process server_, window_manager_, compositor_;
  std::string display_;
  std::string error_;
};
