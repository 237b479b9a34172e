// How the shell's commands end what they start: tools/child_groups.sh and
// the program it runs, child_group.  A small command sources
// child_groups.sh, starts its children as the commands do and is signalled
// once they run; its exit status, how long it took, and whether each child
// is gone afterwards are checked.  The program's command line is checked on
// its own.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_tree.h"
#include "process.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string child_groups_sh() { return project_file("tools/child_groups.sh"); }

long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

// Whether the process still runs (one that has ended and waits to be
// reaped does not).
bool running(pid_t pid) { return pid > 0 && !process_tree(pid).empty(); }

// Polls, 20 ms apart, until `done` or `bound_ms`; whether it came.
template <typename Done>
bool poll_until(Done done, int bound_ms) {
  const auto start = Clock::now();
  while (!done()) {
    if (ms_since(start) > bound_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

pid_t pid_in(const std::string &path) { return std::atoi(read_file(path).c_str()); }

struct Command {
  const char *name;
  // The command's body, run by bash after it has sourced child_groups.sh,
  // with DIR its folder.  A child writes its pid into DIR/NAME for each
  // NAME of `children` once it runs; each must be gone once the command
  // has ended.
  const char *body;
  std::vector<std::string> children;
  int sig;     // sent to the command once its children run; 0: none
  int status;  // the command's exit status
  bool grace;  // its end waits out end_grace_ms (a child ignores SIGTERM)
  // A file of DIR that must then hold a line, and the line.
  const char *said_in = nullptr, *said = nullptr;
};

void PrintTo(const Command &c, std::ostream *os) { *os << c.name; }

// A child that ends on SIGTERM, saying so in DIR/how.
#define ENDS_ON_TERM "sh -c 'echo $$ > \"$DIR/child\"; trap \"echo TERM > \\\"$DIR/how\\\"; exit 0\" TERM; while :; do sleep 0.1; done'"

const Command kCommands[] = {
    {"ProgramStatusPassesThrough", "run_group sh -c 'echo $$ > \"$DIR/child\"; exit 3'; exit $?", {"child"}, 0, 3,
     false},
    {"FunctionStatusPassesThrough", "f() { sh -c 'echo $$ > \"$DIR/child\"'; return 5; }; run_group f; exit $?",
     {"child"}, 0, 5, false},
    // The group gets SIGTERM whatever the signal, and the command exits with
    // 128 + its own.
    {"SigintEndsTheGroup", "run_group " ENDS_ON_TERM, {"child"}, SIGINT, 130, false, "how", "TERM"},
    {"SigtermEndsTheGroup", "run_group " ENDS_ON_TERM, {"child"}, SIGTERM, 143, false, "how", "TERM"},
    {"SighupEndsTheGroup", "run_group " ENDS_ON_TERM, {"child"}, SIGHUP, 129, false, "how", "TERM"},
    {"StartedGroupsEndTogether", "start_group " ENDS_ON_TERM "; start_group sh -c 'echo $$ > \"$DIR/other\"; exec sleep 60'; wait",
     {"child", "other"}, SIGTERM, 143, false, "how", "TERM"},
    {"ChildIgnoringSigtermIsKilledAfterTheGrace",
     "run_group sh -c 'trap \"\" TERM; echo $$ > \"$DIR/child\"; while :; do sleep 0.1; done'", {"child"}, SIGTERM,
     143, true},
    // A process in a session of its own, as Wine's services are, carries the
    // mark and goes with the sweep.
    {"MarkedProcessThatLeftTheSessionIsSwept",
     "setsid sh -c 'echo $$ > \"$DIR/away\"; exec sleep 60' & run_group sh -c 'echo $$ > \"$DIR/child\"; exec sleep 60'",
     {"away", "child"}, SIGTERM, 143, false},
    // The sweep outlives its own look at itself (it carries the mark too).
    {"EndMarkedSweepsWithoutASignal",
     "setsid sh -c 'echo $$ > \"$DIR/away\"; exec sleep 60' & until [ -s \"$DIR/away\" ]; do sleep 0.02; done; "
     "end_marked && exit 4; exit 9",
     {"away"}, 0, 4, false},
    // The command's own group (it leads its session here) is not ended with
    // the rest.
    {"OwnGroupIsNotEnded", "child_groups+=($$); end_groups; echo alive > \"$DIR/alive\"; exit 6", {}, 0, 6, false,
     "alive", "alive"},
};

class ChildGroups : public ::testing::TestWithParam<Command> {};

TEST_P(ChildGroups, EndAsTheCommandsNeed) {
  const Command &c = GetParam();
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir / "command.sh") << ". \"" << child_groups_sh() << "\"\n" << c.body << "\n";
  ProcessSpec spec;
  spec.argv = {"bash", dir / "command.sh"};
  spec.env["DIR"] = dir.path();
  spec.stderr_path = dir / "stderr.txt";
  spec.own_session = true;  // as a person's shell starts it: its own group, SIGINT not ignored
  Process command;
  std::string error;
  ASSERT_TRUE(command.start(spec, &error)) << error;
  auto stderr_text = [&] { return "its standard error:\n" + read_file(dir / "stderr.txt"); };
  for (const std::string &child : c.children)
    ASSERT_TRUE(poll_until([&] { return pid_in(dir / child) > 0 || !command.running(); }, 10000))
        << child << " never started; " << stderr_text();
  const auto signalled = Clock::now();
  if (c.sig) {
    for (const std::string &child : c.children)
      ASSERT_TRUE(running(pid_in(dir / child))) << child << " is not running when the signal comes";
    ASSERT_EQ(kill(command.pid(), c.sig), 0);
  }
  ExitStatus status;
  ASSERT_TRUE(command.wait(end_grace_ms + 10000, &status)) << "still running; " << stderr_text();
  const long took = ms_since(signalled);
  EXPECT_TRUE(status.exited && status.code == c.status)
      << status.describe() << ", not status " << c.status << "; " << stderr_text();
  if (c.grace) {
    EXPECT_GE(took, end_grace_ms) << "killed before its grace";
    EXPECT_LT(took, end_grace_ms + 5000) << "the end took long after the grace";
  }
  for (const std::string &child : c.children) {
    const pid_t pid = pid_in(dir / child);
    EXPECT_TRUE(poll_until([&] { return !running(pid); }, 2000)) << child << " (pid " << pid << ") still runs";
    if (running(pid)) kill(pid, SIGKILL);  // not left behind by a failure
  }
  if (c.said_in) {
    EXPECT_EQ(read_file(dir / c.said_in), std::string(c.said) + "\n") << c.said_in << "; " << stderr_text();
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ChildGroups, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command> &i) { return std::string(i.param.name); });

// The hold point: the command waits there as long as the file is there.
TEST(ChildGroupsHoldPoint, HoldsTheCommandUntilTheFileGoes) {
  TempDir dir;
  std::ofstream(dir / "command.sh") << ". \"" << child_groups_sh()
                                    << "\"\nhold_point elsewhere\nhold_point here\nexit 7\n";
  ProcessSpec spec;
  spec.argv = {"bash", dir / "command.sh"};
  spec.env["TEST_HOLD_POINT"] = "here";
  spec.env["TEST_HOLD_FILE"] = dir / "held";
  Process command;
  std::string error;
  ASSERT_TRUE(command.start(spec, &error)) << error;
  ASSERT_TRUE(poll_until([&] { return read_file(dir / "held") == "here\n" || !command.running(); }, 10000));
  ASSERT_EQ(read_file(dir / "held"), "here\n");
  ExitStatus status;
  EXPECT_FALSE(command.wait(300, &status)) << "not held: " << status.describe();
  std::filesystem::remove(dir / "held");
  ASSERT_TRUE(command.wait(5000, &status)) << "still held once the file has gone";
  EXPECT_TRUE(status.exited && status.code == 7) << status.describe();
}

// The program the shell finds is this build's.
TEST(ChildGroupProgram, IsTheOneChildGroupsRuns) {
  TempDir dir;
  ProcessSpec spec;
  spec.argv = {"bash", "-c", ". \"$1\"; echo \"$child_group\"", "-", child_groups_sh()};
  spec.stdout_path = dir / "out";
  ExitStatus status;
  std::string error;
  ASSERT_TRUE(run_to_end(spec, 10000, &status, &error)) << error;
  std::string found = read_file(dir / "out");
  found = found.substr(0, found.find('\n'));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::equivalent(found, build_file(CHILD_GROUP), ec))
      << "child_groups.sh runs " << found << ", this build's is " << build_file(CHILD_GROUP);
}

// A process's mark: STARTED_BY_PID=START, START its start time (field 22
// of /proc/PID/stat, read after the command's name).
TEST(ChildGroupProgram, MarksAProcessByItsPidAndStart) {
  TempDir dir;
  auto mark_of = [&](pid_t pid) {
    ProcessSpec spec;
    spec.argv = {build_file(CHILD_GROUP), "mark", std::to_string(pid)};
    spec.stdout_path = dir / "mark";
    ExitStatus status;
    std::string error;
    EXPECT_TRUE(run_to_end(spec, 10000, &status, &error)) << error;
    EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
    return read_file(dir / "mark");
  };
  const std::string stat = read_file("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field(std::istream_iterator<std::string>(fields), {});
  ASSERT_GE(field.size(), 20u) << stat;
  EXPECT_EQ(mark_of(getpid()), "STARTED_BY_" + std::to_string(getpid()) + "=" + field[19] + "\n");
}

// The processes whose environment holds `mark`, read as the sweep reads it.
std::vector<pid_t> carrying(const std::string &mark) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const auto &entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string env = read_file("/proc/" + name + "/environ");
    std::istringstream vars(env);
    for (std::string var; std::getline(vars, var, '\0');)
      if (var == mark && running(std::atoi(name.c_str()))) found.push_back(std::atoi(name.c_str()));
  }
  return found;
}

// The sweep against a swarm that keeps starting programs (each start a
// moment in exec, when no environment shows), in a session of its own:
// none of it may outlive the sweep.  Its eight loops keep it small (a loop
// waits for each program it starts), so that it crowds out no other test.
// A bystander started with an empty environment, which never shows one, is
// neither killed nor waited for.
TEST(ChildGroupProgram, SweepLeavesNothingOfASwarmAndSparesOthers) {
  TempDir dir;
  const std::string mark = "STARTED_BY_999999=424242";
  ProcessSpec swarm;
  swarm.argv = {"sh", "-c",
                "echo $$ > \"$DIR/swarm\"; for i in 1 2 3 4 5 6 7 8; do (while :; do /bin/true; done) & done; "
                "exec /bin/sleep 60"};
  swarm.env["DIR"] = dir.path();
  swarm.env[mark.substr(0, mark.find('='))] = mark.substr(mark.find('=') + 1);
  swarm.own_session = true;
  ProcessSpec bystander;
  bystander.argv = {"env", "-i", "/bin/sh", "-c", "echo $$ > " + std::string(dir / "bystander") + "; exec /bin/sleep 60"};
  bystander.own_session = true;
  Process s, b;
  std::string error;
  ASSERT_TRUE(s.start(swarm, &error)) << error;
  ASSERT_TRUE(b.start(bystander, &error)) << error;
  ASSERT_TRUE(poll_until([&] { return carrying(mark).size() > 8 && pid_in(dir / "bystander") > 0; }, 10000))
      << "the swarm or the bystander did not start";
  ProcessSpec sweep;
  sweep.argv = {build_file(CHILD_GROUP), "sweep", mark};
  ExitStatus status;
  ASSERT_TRUE(run_to_end(sweep, 20000, &status, &error)) << error;
  EXPECT_TRUE(status.exited && status.code == 0) << status.describe();
  const std::vector<pid_t> left = carrying(mark);
  EXPECT_TRUE(left.empty()) << left.size() << " marked processes outlived the sweep, the first " << left[0];
  for (pid_t p : left) kill(p, SIGKILL);
  EXPECT_TRUE(running(pid_in(dir / "bystander"))) << "the sweep killed a process that does not carry its mark";
}

struct Refused {
  const char *name;
  std::vector<std::string> args;
  int status;
};

void PrintTo(const Refused &r, std::ostream *os) { *os << r.name; }

const Refused kRefused[] = {
    {"NoCommand", {}, 2},
    {"UnknownCommand", {"start", "x"}, 2},
    {"MarkWithoutPid", {"mark"}, 2},
    {"MarkOfNoNumber", {"mark", "12x"}, 2},
    {"MarkOfNoProcess", {"mark", "999999999"}, 1},
    {"EndWithoutMark", {"end"}, 2},
    {"EndWithAnotherVariable", {"end", "HOME=/root", "12345"}, 2},
    // kill(2) takes 0 for the caller's group, 1 (as -1) for every process.
    {"EndOfGroupZero", {"end", "STARTED_BY_2=3", "0"}, 2},
    {"EndOfGroupOne", {"end", "STARTED_BY_2=3", "1"}, 2},
    {"EndOfANegativeGroup", {"end", "STARTED_BY_2=3", "-5"}, 2},
    {"SweepWithAGroup", {"sweep", "STARTED_BY_2=3", "12345"}, 2},
    {"HoldWithoutName", {"hold"}, 2},
};

class ChildGroupCommandLine : public ::testing::TestWithParam<Refused> {};

TEST_P(ChildGroupCommandLine, IsRefusedWithItsStatus) {
  TempDir dir;
  ProcessSpec spec;
  spec.argv = {build_file(CHILD_GROUP)};
  spec.argv.insert(spec.argv.end(), GetParam().args.begin(), GetParam().args.end());
  spec.stderr_path = dir / "stderr.txt";
  ExitStatus status;
  std::string error;
  ASSERT_TRUE(run_to_end(spec, 10000, &status, &error)) << error;
  EXPECT_TRUE(status.exited && status.code == GetParam().status) << status.describe();
  EXPECT_FALSE(read_file(dir / "stderr.txt").empty()) << "refused without a word";
}

INSTANTIATE_TEST_SUITE_P(Refused, ChildGroupCommandLine, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<Refused> &i) { return std::string(i.param.name); });

}  // namespace
