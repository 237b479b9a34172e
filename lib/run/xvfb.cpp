/*
 * Launches an X server as a child process and learns its display from a pipe instead of picking a
 * number beforehand. The constructor builds the command line; start_x_server() adds the pipe and
 * blocks until a number arrives, the pipe closes or time runs out. An empty display string signals
 * failure.
 */
#include "xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

std::string start_x_server(Process &server, const ProcessSpec &given, const std::string &name,
                           std::string *error) {
  // The server writes its display number into this pipe once it accepts
  // connections.  Only the write end is inherited by the server.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0 || fcntl(fds[1], F_SETFD, 0) != 0) {
    *error = "pipe failed";
    return "";
  }
  ProcessSpec spec = given;
  // Goes right after the program name, so argv must not be empty: {"Xvfb", "-screen"} becomes
  // {"Xvfb", "-displayfd", "5", "-screen"} for descriptor 5.
  spec.argv.insert(spec.argv.begin() + 1, {"-displayfd", std::to_string(fds[1])});
  std::string why;
  const bool started = server.start(spec, &why);
  // While this copy stays open, read() cannot report end of file when the server dies, and the
  // loop would run to its deadline.
  close(fds[1]);
  if (!started) {
    close(fds[0]);
    *error = name + " did not start: " + why;
    return "";
  }
  std::string number;
  bool closed = false;  // by the server, which does so as it ends
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // The short timeout lets the loop recheck the deadline while the server is silent.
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
      *error = name + " gave no display number within 15 s";
    else if (server.wait(2000, &status))
      *error = name + " ended with " + status.describe();
    else
      *error = name + " closed its display number's pipe";
    server.kill();
    return "";
  }
  return ":" + number;
}

Xvfb::Xvfb(int depth, const std::vector<std::string> &more, const std::string &size) {
  // With the defaults this gives "1024x768x24".
  const std::string screen = size + "x" + std::to_string(depth);
  ProcessSpec spec;
  spec.argv = {"Xvfb", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  spec.argv.insert(spec.argv.end(), more.begin(), more.end());
  std::string error;
  display_ = start_x_server(server_, spec, "Xvfb -screen 0 " + screen, &error);
  // The package hint depends on the words "did not start" in start_x_server()'s message; change
  // both together.
  if (display_.empty())
    error_ = error.find("did not start") != std::string::npos
                 ? "Xvfb did not start (is the xvfb package installed?): " + error
                 : error;
}
