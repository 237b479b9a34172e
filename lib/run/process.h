// A program started with its own working directory, environment changes and
// output files, and ended for certain: every wait has a bound, and a process
// still running when the object goes away is killed; so is every one still
// running when a signal ends the program (end_on_signals).  The shell's
// commands end what they start by the same code, through child_group
// (child_group_main.cpp, for tools/child_groups.sh).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

// How long a process being ended has between SIGTERM and SIGKILL, wherever
// one is ended: a Process, the groups a signal ends here, and those of the
// shell's commands.  Long enough for one that ends what it started in turn
// and then removes its folders (a matrix's leg: windows/verdict.sh, which
// ends the verdict tool, which ends its X server and programs) to be done
// on a loaded machine; 2 s was not.
constexpr int end_grace_ms = 4000;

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
  std::string stderr_path;        // the same as stdout_path: both into one file, as 2>&1
  // Started in a session of its own (setsid), not only a process group of
  // its own: what it starts can then be found by its session.
  bool own_session = false;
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
  // Ends the process and its group: SIGTERM, then SIGKILL after
  // end_grace_ms.  (Once the process has ended, by itself or not, what is
  // left of its group is killed before it is reaped.)
  void kill();
  // Asks the process and its group to end (SIGTERM) and returns at once;
  // kill(), or the object's end, then waits for it.
  void terminate();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;  // readable once the process has ended; -1: poll instead
  bool reaped_ = false;
  ExitStatus status_;
  bool reap(int flags);
  void forget_group();  // reaped, or never started: no group left to end at a signal
};

// Starts a program and waits for its end: false, with *error set, when it
// cannot be started or is still running after timeout_ms (it is then
// killed); otherwise its status is in *status.
bool run_to_end(const ProcessSpec &spec, int timeout_ms, ExitStatus *status, std::string *error);

// A process as /proc/PID/stat gives it.
struct ProcessState {
  pid_t pid = 0;
  std::string name;  // its command's name, as the kernel keeps it
  char state = 0;    // R, S, D, ...; Z: ended, not yet reaped
  pid_t ppid = 0, group = 0, session = 0;
  bool running() const { return state != 'Z' && state != 'X'; }
};

// Every process of the machine that can be read at this moment.
std::vector<ProcessState> list_processes();

// A process and every process below it that is still running, parents
// first; empty when the process has gone.
std::vector<ProcessState> process_tree(pid_t root);

// The whole content of a file, or "" when it cannot be read.
std::string read_file(const std::string &path);

// A new folder under $TMPDIR (or /tmp) whose name starts with `prefix`;
// "" when it cannot be made.
std::string make_temp_dir(const std::string &prefix);

// A fresh folder from make_temp_dir, removed with its content when the
// object goes away, or by a signal that ends the program; path() is "" when
// it could not be made (or a signal is ending the program).
class TempDir {
 public:
  explicit TempDir(const std::string &prefix = "blit_test");
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Ends these process groups: SIGTERM to each, SIGKILL to those with a
// process still running after end_grace_ms, and then a wait of a second at
// most for them to go.  Returns as soon as none of them runs.  Processes
// that have ended and wait to be reaped count as gone.
void end_groups(const std::set<pid_t> &groups);

// Not all that a program starts stays in its groups: `timeout` makes a group
// of its own, and Wine's wineserver and services (services.exe,
// winedevice.exe, explorer.exe, ...) each a session of their own, with
// process 1 as their parent.  What they keep is the environment.  So a
// program puts a mark into its own, which every process it starts, and
// every one they start, carries: STARTED_BY_PID=START, PID and START being
// its pid and its start time (field 22 of /proc/PID/stat), which no later
// process shares.  process_mark gives that of a process, "" when there is
// none of that pid.
std::string process_mark(pid_t pid);

// Kills (SIGKILL) every process that carries `mark` in /proc/PID/environ,
// but the one calling, and looks again once they have ended, until a look
// finds none (at most 5 s).  Each is killed through a pidfd, its mark read
// again once the pidfd holds it: a pid whose process ended since the look
// may be another's by then.  A process being started shows no environment
// while exec loads its program, nor does one exiting: such a process is
// looked at again until it shows one or has ended.  A process's
// /proc/PID/environ holds the environment it was started with: the
// program that set the mark has none there.
void end_marked(const std::string &mark);

// Makes SIGINT, SIGTERM and SIGHUP end the program cleanly: every process
// group a Process started and that still runs is ended (end_groups), then
// every other process that carries the program's mark (end_marked: from
// here on the program's environment holds its process_mark, and so does
// every process it starts), every path still to be removed at a signal (a
// TempDir, a file being written: remove_at_signal) is removed, and the
// program exits with 128 + the signal (130, 143, 129), saying so on stderr.
// A signal the program was started with ignored (nohup) stays ignored.
// Call it first in main, before any thread starts: the signals are blocked
// in every thread and taken by one of its own.  From then on, whatever the
// program does after the signal, it does not exit on its own before the
// clean-up is done.
void end_on_signals();

// True once a signal is ending the program: nothing is started then, and a
// file being written is not put in place.
bool ending_on_signal();

// A path (a file or a folder) that a signal ending the program removes,
// until keep_at_signal is called with it.
void remove_at_signal(const std::string &path);
void keep_at_signal(const std::string &path);

// For the tests of a signal at a given moment of a run: when the variable
// TEST_HOLD_POINT is `name`, writes the name into the file TEST_HOLD_FILE and
// waits as long as that file is there (the test's signal comes meanwhile).
void hold_point(const char *name);
