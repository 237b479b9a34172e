// Both programs, as shipped, on a private Xvfb, in a folder holding a bad
// sheet.bmp: each must end at the "tmploader" check with status 1, no
// signal, and the reason on standard error.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>
#include <thread>

#include "bad_sheets.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every wait of this test is bounded by this, well past what a run takes.
constexpr auto kBound = std::chrono::seconds(10);

// Reads from fd until end of file or the deadline; false on the deadline.
bool read_all(int fd, std::string *out, Clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    // The time left is worked out anew each round, so output that trickles in cannot stretch the
    // wait. Less than a millisecond left counts as 0 and ends it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline test above.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// Waits for the child until the deadline, then kills it; false if killed.
bool wait_bounded(pid_t pid, int *status, Clock::time_point deadline) {
  while (Clock::now() < deadline) {
    if (waitpid(pid, status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // SIGKILL cannot be caught, so the blocking waitpid that follows is sure to reap the child, and
  // status then tells how it ended.
  kill(pid, SIGKILL);
  waitpid(pid, status, 0);
  return false;
}

// Starts one X server before the first test and stops it after the last; every run shares its
// display.
class Xvfb : public testing::Environment {
 public:
  static std::string display;

  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      // Xvfb picks a free display itself and writes its number and a newline to this descriptor,
      // which stays open across exec.
      const std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", static_cast<char *>(nullptr));
      // _exit keeps the forked copy from running the test process's exit handlers or flushing its
      // buffers.
      _exit(127);
    }
    // With the parent's copy closed, an Xvfb that dies early gives end of file at once instead of
    // a wait for the full bound.
    close(fds[1]);
    std::string number;
    read_until_newline(fds[0], &number);
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not report a display";
    display = ":" + number;
  }

  void TearDown() override {
    // pid_ stays -1 if no fork took place, and kill(-1, ...) would signal every process the user
    // may signal.
    if (pid_ > 0) {
      int status;
      kill(pid_, SIGTERM);
      wait_bounded(pid_, &status, Clock::now() + kBound);
    }
  }

 private:
  static void read_until_newline(int fd, std::string *out) {
    const auto deadline = Clock::now() + kBound;
    char c;
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      if (read(fd, &c, 1) != 1 || c == '\n') return;
      out->push_back(c);
    }
    // At the deadline a partly read number is dropped, so that the "1" of "12" is not taken for a
    // display.
    out->clear();
  }

  pid_t pid_ = -1;
};
std::string Xvfb::display;
// Registered during static initialisation, before the tests run; googletest owns and deletes the
// object.
testing::Environment *const xvfb = testing::AddGlobalTestEnvironment(new Xvfb);

struct Outcome {
  bool finished;
  int status;
  std::string err;
};

// Runs program in dir on the private display, standard error captured.
Outcome run_in(const std::string &program, const std::string &dir) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(fds[0]);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fds[1], 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    setenv("DISPLAY", Xvfb::display.c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char *>(nullptr));
    _exit(127);
  }
  // Otherwise read_all would never see end of file, since this process would itself hold the write
  // end open.
  close(fds[1]);
  Outcome r{};
  // One deadline covers both steps. Reading comes first, so a program that fills the pipe is not
  // left blocked while it is waited for.
  const auto deadline = Clock::now() + kBound;
  read_all(fds[0], &r.err, deadline);
  close(fds[0]);
  r.finished = wait_bounded(pid, &r.status, deadline);
  return r;
}

struct Case {
  const char *program;
  bad_sheets::BadSheet sheet;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.program << ", " << c.sheet.name; }

class BadSheetRun : public testing::TestWithParam<Case> {};

TEST_P(BadSheetRun, EndsAtTheTmploaderCheckWithTheReason) {
  char tmpl[] = "/tmp/sheetrunXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  bad_sheets::place(GetParam().sheet, dir);

  const Outcome r = run_in(GetParam().program, dir);
  // Removed before the assertions, because a failing ASSERT leaves the test at once.
  std::system(("rm -rf '" + dir + "'").c_str());

  ASSERT_TRUE(r.finished) << "still running after the bound; stderr: " << r.err;
  ASSERT_FALSE(WIFSIGNALED(r.status)) << "killed by signal " << WTERMSIG(r.status);
  EXPECT_EQ(WEXITSTATUS(r.status), 1);
  static const std::regex line(
      "^main\\.cpp:[0-9]+: check \"tmploader\" failed: sheet\\.bmp: [^\n]+\n$");
  EXPECT_TRUE(std::regex_match(r.err, line)) << r.err;
  EXPECT_NE(r.err.find(GetParam().sheet.reason), std::string::npos) << r.err;
}

std::vector<Case> cases() {
  std::vector<Case> v;
  for (const char *program : {SYSBUF_PROGRAM, MEMBUF_PROGRAM})
    for (const bad_sheets::BadSheet &s : bad_sheets::all()) v.push_back({program, s});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Table, BadSheetRun, testing::ValuesIn(cases()), [](const auto &info) {
  const std::string p = info.param.program;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  return p.substr(p.rfind('/') + 1) + "_" + info.param.sheet.name;
});

}  // namespace
