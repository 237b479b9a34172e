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
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    if (read(fds[0], &c, 1) != 1 || c == '\n') break;  // an end of file: it ended
    number += c;
  }
  close(fds[0]);
  if (number.empty()) {
    ExitStatus status;
    error_ = server_.wait(0, &status) ? "Xvfb -screen 0 " + screen + " ended with " + status.describe()
                                      : "Xvfb gave no display number within 15 s";
    server_.kill();
    return;
  }
  display_ = ":" + number;
}
