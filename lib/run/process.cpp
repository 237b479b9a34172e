#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

std::string ExitStatus::describe() const {
  if (exited) return "status " + std::to_string(code);
  return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
}

Process::~Process() {
  kill();
  if (pidfd_ >= 0) close(pidfd_);
}

bool Process::start(const ProcessSpec &spec, std::string *error) {
  std::vector<char *> argv;
  for (const std::string &a : spec.argv) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  if (spec.argv.empty()) {
    if (error) *error = "no program given";
    return false;
  }
  int report[2];  // carries errno from a failed exec
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    auto out = [](const std::string &path, int fd) {
      int f = open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0) dup2(f, fd);
    };
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    out(spec.stdout_path, 1);
    out(spec.stderr_path, 2);
    for (const auto &[name, value] : spec.env) {
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    if (!spec.cwd.empty() && chdir(spec.cwd.c_str()) != 0) {
      int e = errno;
      (void)!write(report[1], &e, sizeof e);
      _exit(127);
    }
    execvp(argv[0], argv.data());
    int e = errno;
    (void)!write(report[1], &e, sizeof e);
    _exit(127);
  }
  close(report[1]);
  if (pid_ < 0) {
    close(report[0]);
    if (error) *error = "fork failed";
    return false;
  }
  int e = 0;
  ssize_t n = read(report[0], &e, sizeof e);
  close(report[0]);
  if (n == sizeof e) {
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    if (error) *error = spec.argv[0] + ": " + strerror(e);
    return false;
  }
  reaped_ = false;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  return true;
}

bool Process::reap(int flags) {
  if (pid_ <= 0 || reaped_) return reaped_;
  siginfo_t info{};
  if (waitid(P_PID, pid_, &info, WEXITED | WNOWAIT | flags) != 0 || info.si_pid != pid_)
    return false;
  // Ended but not yet reaped, the process still holds its number and so its
  // group's: whatever it started and left behind in the group goes now.
  ::kill(-pid_, SIGKILL);
  int st;
  if (waitpid(pid_, &st, 0) != pid_) return false;
  reaped_ = true;
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;

  status_.exited = WIFEXITED(st);
  status_.code = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
  status_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return true;
}

bool Process::wait(int timeout_ms, ExitStatus *status) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!reap(WNOHANG)) {
    auto now = std::chrono::steady_clock::now();
    if (pid_ <= 0 || now >= deadline) return false;
    if (pidfd_ >= 0) {
      struct pollfd p {pidfd_, POLLIN, 0};
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      poll(&p, 1, static_cast<int>(left) + 1);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  if (status) *status = status_;
  return true;
}

bool Process::running() { return pid_ > 0 && !reap(WNOHANG); }

void Process::kill() {
  if (pid_ <= 0 || reap(WNOHANG)) return;
  ::kill(-pid_, SIGTERM);
  if (wait(2000, nullptr)) return;
  ::kill(-pid_, SIGKILL);
  reap(0);
}

bool run_to_end(const ProcessSpec &spec, int timeout_ms, ExitStatus *status, std::string *error) {
  Process p;
  if (!p.start(spec, error)) return false;
  if (p.wait(timeout_ms, status)) return true;
  if (error) *error = spec.argv[0] + " is still running after " + std::to_string(timeout_ms) + " ms";
  return false;
}

std::string make_temp_dir(const std::string &prefix) {
  const char *base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  return mkdtemp(tmpl.data()) ? tmpl : "";
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}
