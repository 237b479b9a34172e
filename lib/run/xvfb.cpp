#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

Xvfb::Xvfb(int depth) {
  // Xvfb writes its display number into this pipe once it accepts
  // connections.  Only the write end is inherited by the server.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, 0) != 0) {
    error_ = "pipe failed";
    return;
  }
  const std::string screen = "1024x768x" + std::to_string(depth);
  ProcessSpec spec;
  spec.argv = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
               "-nolisten", "tcp", "-noreset"};
  std::string error;
  const bool started = server_.start(spec, &error);
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    error_ = "Xvfb did not start (is the xvfb package installed?): " + error;
    return;
  }
  std::string number;
  bool closed = false;  // by Xvfb, which does so as it ends
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    closed = read(fds[0], &c, 1) != 1;
    if (!closed && c == '\n') break;
    if (!closed) number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    ExitStatus status;
    if (!closed)
      error_ = "Xvfb gave no display number within 15 s";
    else if (server_.wait(2000, &status))
      error_ = "Xvfb -screen 0 " + screen + " ended with " + status.describe();
    else
      error_ = "Xvfb -screen 0 " + screen + " closed its display number's pipe";
    server_.kill();
    return;
  }
  display_ = ":" + number;
}
