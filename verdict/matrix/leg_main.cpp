// matrix_leg: one run of one leg of the driver matrix, for tools/matrix.sh,
// which only schedules the legs.
//
//   matrix_leg --legs LEGS.tsv --leg LEG --out DIR [--patches FILE]
//              [--unbuilt REASON] [--say NAME] -- COMMAND...
//
// Runs COMMAND (the leg's verdict: build/verdict/verdict or
// windows/verdict.sh, writing its report, results.json and driver.txt into
// DIR) in a process group of its own, its output into DIR/verdict.log, and
// then writes the leg's record, DIR/leg.json (leg_record.h): when it
// started and ended, the verdict's exit status and results, the driver
// evidence, the patches of FILE (the programs' patches.tsv; none given: the
// installed library).  With --unbuilt REASON the library did not build for
// the leg's system: nothing is run, and the record says why.  Then it
// prints the leg's state on stderr, "NAME: STATE: NOTE (N ms)" (NAME
// defaults to LEG).
//
// SIGINT, SIGTERM and SIGHUP end COMMAND's group (lib/run/process.h) and
// exit with 128 + the signal, writing no record.
//
// Exit status: 0 the record is written; 2 a bad table or command line, a
// COMMAND that cannot be started, or a record that cannot be written.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "leg_record.h"
#include "leg_state.h"
#include "leg_words.h"
#include "legs.h"
#include "output_files.h"
#include "process.h"

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr,
               "matrix_leg: %s\n"
               "usage: matrix_leg --legs LEGS.tsv --leg LEG --out DIR [--patches FILE] [--unbuilt REASON]\n"
               "                  [--say NAME] -- COMMAND...\n",
               why.c_str());
  return 2;
}

double now() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv) {
  end_on_signals();
  std::string legs_file, leg_name, out, patches, unbuilt, say;
  std::vector<std::string> command;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      command.assign(argv + i + 1, argv + argc);
      break;
    }
    std::string *value = a == "--legs"      ? &legs_file
                         : a == "--leg"     ? &leg_name
                         : a == "--out"     ? &out
                         : a == "--patches" ? &patches
                         : a == "--unbuilt" ? &unbuilt
                         : a == "--say"     ? &say
                                            : nullptr;
    if (!value) return usage("unknown option " + a);
    if (i + 1 >= argc) return usage(a + " takes a value");
    *value = argv[++i];
  }
  if (legs_file.empty() || leg_name.empty() || out.empty()) return usage("give --legs, --leg and --out");
  if (unbuilt.empty() && command.empty()) return usage("give the leg's COMMAND after --");
  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) return std::fprintf(stderr, "matrix_leg: %s\n", error.c_str()), 2;
  const Leg *leg = find_leg(legs, leg_name);
  if (!leg) return std::fprintf(stderr, "matrix_leg: no leg %s in %s\n", leg_name.c_str(), legs_file.c_str()), 2;
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) return std::fprintf(stderr, "matrix_leg: cannot make %s: %s\n", out.c_str(), ec.message().c_str()), 2;

  const double started = now();
  int status = 2;
  if (unbuilt.empty()) {
    ProcessSpec spec;
    spec.argv = command;
    spec.stdout_path = spec.stderr_path = out + "/verdict.log";
    Process verdict;
    if (!verdict.start(spec, &error))
      return std::fprintf(stderr, "matrix_leg: cannot start %s: %s\n", command[0].c_str(), error.c_str()), 2;
    // The verdict bounds each of its own waits; this one only keeps a leg
    // that never ends from holding the matrix for ever.
    ExitStatus ended;
    if (!verdict.wait(60 * 60 * 1000, &ended)) {
      verdict.kill();
      std::fprintf(stderr, "matrix_leg: %s: still running after an hour; ended\n", leg_name.c_str());
    } else {
      status = ended.exited ? ended.code : 128 + ended.signal;
    }
  }
  const LegRecord record = record_leg(out, leg->name, started, now(), status, unbuilt, patches);
  OutputFiles files;
  if (!files.write(out + "/" + kLegRecordFile, leg_record_json(record))) {
    std::fprintf(stderr, "matrix_leg: not written: %s\n", files.failures()[0].c_str());
    return 2;
  }
  const LegOutcome o = judge_leg(*leg, read_leg_record(out));
  std::fprintf(stderr, "%s: %s (%.0f ms)\n", (say.empty() ? leg_name : say).c_str(),
               leg_state_and_note(*leg, o).c_str(), (record.ended - record.started) * 1000);
  return 0;
}
