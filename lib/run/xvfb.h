// A private virtual X server, started on a free display number and stopped
// when the object goes away.
#pragma once

#include <string>
#include <sys/types.h>

class Xvfb {
 public:
  // Starts Xvfb with a 24-bit screen of 1024 x 768; on failure display() is
  // empty and error() says why.
  Xvfb();
  ~Xvfb();
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  const std::string &display() const { return display_; }  // e.g. ":3"
  const std::string &error() const { return error_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
};
