// A private virtual X server, started on a free display number and stopped
// when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "process.h"

// Starts an X server that writes its display number once it accepts
// connections (-displayfd, added here): `argv` is the rest of its command
// line.  The display, e.g. ":3", or "" with *error set (then the server is
// ended); `name` names the server in the error.
std::string start_x_server(Process &server, const ProcessSpec &spec, const std::string &name,
                           std::string *error);

// The screen of a private server unless one is asked for.
inline const std::string kDefaultScreenSize = "1024x768";

class Xvfb {
 public:
  // Starts Xvfb with one screen of `size` ("WIDTHxHEIGHT") at `depth` bits
  // (8, 15, 16, 24 or 30, say), which does not reset when its last client
  // leaves; on failure display() is empty and error() says why.  `more` are
  // further arguments, e.g. {"-extension", "Composite"}.
  explicit Xvfb(int depth = 24, const std::vector<std::string> &more = {},
                const std::string &size = kDefaultScreenSize);
  Xvfb(const Xvfb &) = delete;
  Xvfb &operator=(const Xvfb &) = delete;

  const std::string &display() const { return display_; }  // e.g. ":3"
  const std::string &error() const { return error_; }
  // Asks the server to end (SIGTERM) and returns at once; the object's end
  // waits for it.
  void end_soon() { server_.terminate(); }

 private:
  Process server_;  // ended, with its process group, when the object goes away
  std::string display_;
  std::string error_;
};
