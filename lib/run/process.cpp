#include "process.h"

#include "text.h"

#include <deque>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace {

// What a signal that ends the program must end and remove: the process
// groups started and not yet reaped, and the paths still to go.
struct Leftovers {
  std::mutex mutex;
  std::set<pid_t> groups;
  std::set<std::string> paths;
  std::atomic<bool> ending{false};  // set under the mutex: nothing new is started then
  bool handled = false;             // end_on_signals has run
  sigset_t caller_mask;             // the mask before it, which children get back
  std::string mark;                 // NAME=VALUE in every child's environment
};

// Never destroyed: the clean-up may run while the program exits.
Leftovers &leftovers() {
  static Leftovers *l = new Leftovers;
  return *l;
}

}  // namespace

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
  // Forked and recorded in one step, so that a signal's clean-up sees every
  // group there is.
  Leftovers &left = leftovers();
  std::unique_lock<std::mutex> lock(left.mutex);
  if (left.ending) {
    close(report[0]);
    close(report[1]);
    if (error) *error = spec.argv[0] + ": not started, the program is ending on a signal";
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    if (spec.own_session)
      setsid();
    else
      setpgid(0, 0);
    if (left.handled) sigprocmask(SIG_SETMASK, &left.caller_mask, nullptr);
    auto out = [](const std::string &path, int fd) {
      int f = open(path.empty() ? "/dev/null" : path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (f >= 0) dup2(f, fd);
    };
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    out(spec.stdout_path, 1);
    // One file for both is one open file, as 2>&1 makes it.
    if (!spec.stderr_path.empty() && spec.stderr_path == spec.stdout_path)
      dup2(1, 2);
    else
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
  // Its group from the start, whichever of the two runs first.  (A session
  // leader makes its own; a group made for it first would stop it.)
  if (!spec.own_session) setpgid(pid_, pid_);
  left.groups.insert(pid_);
  lock.unlock();
  int e = 0;
  ssize_t n = read(report[0], &e, sizeof e);
  close(report[0]);
  if (n == sizeof e) {
    waitpid(pid_, nullptr, 0);
    forget_group();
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
  forget_group();
  if (pidfd_ >= 0) close(pidfd_);
  pidfd_ = -1;

  status_.exited = WIFEXITED(st);
  status_.code = WIFEXITED(st) ? WEXITSTATUS(st) : 0;
  status_.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return true;
}

void Process::forget_group() {
  Leftovers &left = leftovers();
  std::lock_guard<std::mutex> lock(left.mutex);
  left.groups.erase(pid_);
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
  if (wait(end_grace_ms, nullptr)) return;
  ::kill(-pid_, SIGKILL);
  reap(0);
}

void Process::terminate() {
  if (pid_ > 0 && !reap(WNOHANG)) ::kill(-pid_, SIGTERM);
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

std::string read_file(const std::string &path) { return read_text(path).value_or(""); }

TempDir::TempDir(const std::string &prefix) {
  Leftovers &left = leftovers();
  std::lock_guard<std::mutex> lock(left.mutex);
  if (left.ending) return;
  path_ = make_temp_dir(prefix);
  if (!path_.empty()) left.paths.insert(path_);
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
  keep_at_signal(path_);
}

void remove_at_signal(const std::string &path) {
  Leftovers &left = leftovers();
  std::lock_guard<std::mutex> lock(left.mutex);
  left.paths.insert(path);
}

void keep_at_signal(const std::string &path) {
  Leftovers &left = leftovers();
  std::lock_guard<std::mutex> lock(left.mutex);
  left.paths.erase(path);
}

std::vector<ProcessState> list_processes() {
  std::vector<ProcessState> found;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // pid (comm) state ppid pgrp session ...; comm may hold anything, so the
    // fields are read after its last ')'.
    const std::string stat = read_file("/proc/" + name + "/stat");
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    ProcessState p;
    p.pid = std::atoi(name.c_str());
    p.name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    if (fields >> p.state >> p.ppid >> p.group >> p.session) found.push_back(p);
  }
  return found;
}

std::vector<ProcessState> process_tree(pid_t root) {
  const std::vector<ProcessState> all = list_processes();
  std::vector<ProcessState> tree;
  std::deque<pid_t> todo{root};
  while (!todo.empty()) {
    const pid_t p = todo.front();
    todo.pop_front();
    for (const ProcessState &s : all) {
      if (s.pid == p && s.running()) tree.push_back(s);
      if (s.ppid == p) todo.push_back(s.pid);
    }
  }
  return tree;
}

bool ending_on_signal() { return leftovers().ending; }

namespace {

// Whether a process of one of these groups is still running (a zombie is
// not: it has ended and waits to be reaped).
bool any_running(const std::set<pid_t> &groups) {
  for (const ProcessState &p : list_processes())
    if (p.running() && groups.count(p.group)) return true;
  return false;
}

void wait_until_gone(const std::set<pid_t> &groups, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (any_running(groups) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The fields of /proc/PID/stat after the command's name (which may hold
// anything, so they are taken after its last ')'): field 3 is the first.
std::vector<std::string> stat_fields(const std::string &pid) {
  const std::string stat = read_file("/proc/" + pid + "/stat");
  const size_t close = stat.rfind(')');
  std::vector<std::string> fields;
  if (close == std::string::npos) return fields;
  std::istringstream in(stat.substr(close + 1));
  for (std::string f; in >> f;) fields.push_back(f);
  return fields;
}

// A look through every process for the mark.  A process's environment is
// read from its memory, which for a moment shows none: while exec loads a
// program (until the new image's environment is set up) and while the
// process exits.  Such a process is `unsettled` and looked at again; a
// kernel thread, a zombie and a process started with an empty environment
// (whose environment has its place in memory) are not.
struct MarkScan {
  std::vector<pid_t> marked;
  std::vector<pid_t> unsettled;
};

bool has_mark(const std::string &env, const std::string &mark) {
  size_t at = 0;
  while (at < env.size()) {
    const size_t end = std::min(env.find('\0', at), env.size());
    if (env.compare(at, end - at, mark) == 0) return true;
    at = end + 1;
  }
  return false;
}

// Whether the process shows no environment only for the moment (above).
bool unsettled(const std::string &pid) {
  const std::vector<std::string> f = stat_fields(pid);
  if (f.size() < 48) return false;       // gone (or a kernel too old to tell)
  if (f[0] == "Z" || f[0] == "X") return false;
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  if (std::stoul(f[6]) & kKernelThread) return false;
  return f[47] == "0";                   // env_start (field 50): no image's environment yet
}

// The processes but this one that carry the mark.  (This one may carry it
// from its start: child_group, started by the shell that set it.)
MarkScan scan_for_mark(const std::string &mark) {
  MarkScan scan;
  const std::string me = std::to_string(getpid());
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos || name == me) continue;
    // Not there to be read: gone, or another user's.
    const std::optional<std::string> env = read_text("/proc/" + name + "/environ");
    if (!env) continue;
    if (has_mark(*env, mark))
      scan.marked.push_back(std::atoi(name.c_str()));
    else if (env->empty() && unsettled(name))
      scan.unsettled.push_back(std::atoi(name.c_str()));
  }
  return scan;
}

// Kills the marked processes found by a look, each by a pidfd opened on
// it and its mark read again through /proc while the pidfd holds it: a
// process that has ended since the look may have left its pid to another
// process by now, which must not be killed.  Then waits, within the bound,
// until each has ended (its pidfd readable).
void kill_marked(const std::vector<pid_t> &pids, const std::string &mark, std::chrono::milliseconds bound) {
  std::vector<int> fds;
  for (pid_t p : pids) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, p, 0));
    if (fd < 0) continue;  // ended already
    const std::optional<std::string> env = read_text("/proc/" + std::to_string(p) + "/environ");
    if (env && has_mark(*env, mark) && syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0) == 0)
      fds.push_back(fd);
    else
      close(fd);
  }
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (int fd : fds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    struct pollfd ended {fd, POLLIN, 0};
    if (left.count() > 0) poll(&ended, 1, static_cast<int>(left.count()));
    close(fd);
  }
}

}  // namespace

void end_groups(const std::set<pid_t> &groups) {
  if (groups.empty()) return;
  for (pid_t g : groups) ::kill(-g, SIGTERM);
  wait_until_gone(groups, std::chrono::milliseconds(end_grace_ms));
  for (pid_t g : groups) ::kill(-g, SIGKILL);
  wait_until_gone(groups, std::chrono::milliseconds(1000));
}

std::string process_mark(pid_t pid) {
  // Field 22 of /proc/PID/stat, the 20th after the command's name (which
  // may hold anything, so the fields are read after its last ')').
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return "";
  std::istringstream fields(stat.substr(close + 1));
  std::string start;
  for (int i = 0; i < 20; ++i) fields >> start;
  if (!fields || start.empty()) return "";
  return "STARTED_BY_" + std::to_string(pid) + "=" + start;
}

void end_marked(const std::string &mark) {
  // Done at the first look that finds no marked process and none
  // unsettled, once every process killed has ended: a process with SIGKILL
  // pending starts no other, so nothing marked can appear after that look.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    const MarkScan scan = scan_for_mark(mark);
    if (scan.marked.empty() && scan.unsettled.empty()) return;
    kill_marked(scan.marked, mark, std::chrono::milliseconds(1000));
    if (scan.marked.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

namespace {

void write_error(const std::string &text) { (void)!write(2, text.data(), text.size()); }

[[noreturn]] void end_on(int sig) {
  Leftovers &left = leftovers();
  std::set<pid_t> groups;
  {
    std::lock_guard<std::mutex> lock(left.mutex);
    left.ending = true;
    groups = left.groups;
  }
  const char *name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : "a signal";
  const std::string me = program_invocation_short_name;
  write_error(me + ": " + name + ": ending every process it started\n");
  end_groups(groups);
  if (!left.mark.empty()) end_marked(left.mark);
  // Reaped here, so that none is left a zombie where nothing else reaps
  // (a container whose first process does not).
  for (pid_t g : groups)
    while (waitpid(-g, nullptr, WNOHANG) > 0) {
    }
  std::set<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(left.mutex);
    paths = left.paths;
  }
  for (const std::string &p : paths) {
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
  }
  write_error(me + ": ended by " + name + " (exit status " + std::to_string(128 + sig) + ")\n");
  _exit(128 + sig);
}

// At exit: a signal's clean-up under way ends the program itself.
void wait_for_the_clean_up() {
  if (!leftovers().ending) return;
  for (;;) pause();
}

}  // namespace

void end_on_signals() {
  Leftovers &left = leftovers();
  sigset_t taken;
  sigemptyset(&taken);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler != SIG_IGN) sigaddset(&taken, sig);
  }
  pthread_sigmask(SIG_BLOCK, &taken, &left.caller_mask);
  // A write to a pipe or a socket whose other end has gone (a standard
  // output piped into a command that ended; the X server, once the
  // clean-up has ended it) fails with EPIPE, which the program reports:
  // SIGPIPE is blocked in every thread and never taken, so that it cannot
  // kill the program before its clean-up is done.  What it starts gets the
  // caller's mask back (below).
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  left.handled = true;
  left.mark = process_mark(getpid());
  const size_t value = left.mark.find('=');
  if (value != std::string::npos)
    setenv(left.mark.substr(0, value).c_str(), left.mark.substr(value + 1).c_str(), 1);
  if (sigisemptyset(&taken)) return;
  // Once the clean-up has ended the X server, every thread holding a
  // connection to it (the runner's, the change listener's) calls exit().
  // Each exit() takes the next handler: one each keeps them all waiting.
  for (int i = 0; i < 8; ++i) std::atexit(wait_for_the_clean_up);
  std::thread([taken] {
    int sig = 0;
    while (sigwait(&taken, &sig) != 0) {
    }
    end_on(sig);
  }).detach();
}

void hold_point(const char *name) {
  const char *point = std::getenv("TEST_HOLD_POINT"), *file = std::getenv("TEST_HOLD_FILE");
  if (!point || !file || !*file || std::strcmp(point, name) != 0) return;
  {
    std::ofstream out(file);
    out << name << "\n";
    if (!out) return;
  }
  while (access(file, F_OK) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}
