// A private virtual X server, started on a free display number and stopped
// when the object goes away.
#pragma once

#include <string>

#include "process.h"

class Xvfb {
 public:
  // Starts Xvfb with one screen of 1024 x 768 at `depth` bits (8, 15, 16,
  // 24 or 30, say), which does not reset when its last client leaves; on
  // failure display() is empty and error() says why.
  explicit Xvfb(int depth = 24);
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  const std::string &display() const { return display_; }  // e.g. ":3"
  const std::string &error() const { return error_; }

 private:
  Process server_;  // ended, with its process group, when the object goes away
  std::string display_;
  std::string error_;
};
