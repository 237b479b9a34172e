// A program started with its own working directory, environment changes and
// output files, and ended for certain: every wait has a bound, and a process
// still running when the object goes away is killed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

struct ExitStatus {
  bool exited = false;  // true: ended by exit with `code`
  int code = 0;
  int signal = 0;       // the signal that ended it, when not exited
  std::string describe() const;  // "status 0", "signal 11 (Segmentation fault)"
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is searched in PATH when it has no '/'
  std::string cwd;                // empty: the caller's
  // Variables to set; a value of nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> env;
  std::string stdout_path;        // empty: /dev/null
  std::string stderr_path;
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(const Process &) = delete;
  Process &operator=(const Process &) = delete;

  bool start(const ProcessSpec &spec, std::string *error);
  // True when the process has ended (status in *status) within timeout_ms.
  // Returns as soon as it ends.
  bool wait(int timeout_ms, ExitStatus *status);
  bool running();
  // Ends the process and its group: SIGTERM, then SIGKILL.  (Once the
  // process has ended, by itself or not, what is left of its group is
  // killed before it is reaped.)
  void kill();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the process has ended; -1: poll instead
  bool reaped_ = false;
  ExitStatus status_;
  bool reap(int flags);
};

// Starts a program and waits for its end: false, with *error set, when it
// cannot be started or is still running after timeout_ms (it is then
// killed); otherwise its status is in *status.
bool run_to_end(const ProcessSpec &spec, int timeout_ms, ExitStatus *status, std::string *error);

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// A new folder under $TMPDIR (or /tmp) whose name starts with `prefix`;
// "" when it cannot be made.
std::string make_temp_dir(const std::string &prefix);

// A fresh folder from make_temp_dir, removed with its content when the
// object goes away; path() is "" when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "blit_test") : path_(make_temp_dir(prefix)) {}
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
