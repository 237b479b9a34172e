// stress_report: the summary of bench/stress.sh's runs of the suite.
//
//   stress_report --legs LEGS.tsv FOLDER
//
// FOLDER holds one folder a run, run-1, run-2, ..., each with CTest's
// JUnit file (junit.xml) and its log (ctest.log).  Writes the output of
// each failed test to FOLDER/run-N/failed/TEST.log and prints, per test
// that failed, in how many runs and the first line of each failure; the
// tests left out of the suite for a known fault of the library (LEGS.tsv,
// the matrix's table); and the counts.
//
// Exit status: 0 no test failed, 1 a test failed, 2 a run that cannot be
// read, a bad table or command line, or a file that cannot be written.

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "ctest_results.h"
#include "legs.h"
#include "stress_summary.h"

namespace fs = std::filesystem;

namespace {

int usage(const std::string &why) {
  std::fprintf(stderr, "stress_report: %s\nusage: stress_report --legs LEGS.tsv FOLDER\n", why.c_str());
  return 2;
}

// The run folders run-1, run-2, ... in FOLDER, in the order of their numbers.
std::vector<std::pair<int, fs::path>> run_folders(const fs::path &folder) {
  std::vector<std::pair<int, fs::path>> runs;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("run-", 0) != 0 || name.size() == 4 || !e.is_directory()) continue;
    if (name.find_first_not_of("0123456789", 4) != std::string::npos) continue;
    runs.emplace_back(std::stoi(name.substr(4)), e.path());
  }
  std::sort(runs.begin(), runs.end());
  return runs;
}

}  // namespace

int main(int argc, char **argv) {
  std::string legs_file, folder;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--legs") {
      if (++i == argc) return usage("--legs needs a file");
      legs_file = argv[i];
    } else if (a.rfind("-", 0) == 0) {
      return usage("unknown option " + a);
    } else if (folder.empty()) {
      folder = a;
    } else {
      return usage("one FOLDER only");
    }
  }
  if (legs_file.empty() || folder.empty()) return usage("give --legs and FOLDER");

  std::vector<Leg> legs;
  std::string error;
  if (!read_legs(legs_file, &legs, &error)) return std::fprintf(stderr, "stress_report: %s\n", error.c_str()), 2;

  int status = 0;
  std::vector<std::vector<TestOutcome>> runs;
  for (const auto &[number, path] : run_folders(folder)) {
    std::vector<TestOutcome> tests;
    const fs::path log = path / "ctest.log";
    if (!read_ctest_run((path / "junit.xml").string(), fs::exists(log) ? log.string() : "", &tests, &error)) {
      std::fprintf(stderr, "stress_report: run %d is not counted: %s\n", number, error.c_str());
      status = 2;
      continue;
    }
    for (const TestOutcome &t : tests) {
      if (t.kind != TestOutcome::kFailed) continue;
      const fs::path failed = path / "failed";
      std::error_code ec;
      fs::create_directories(failed, ec);
      const fs::path file = failed / (output_file_name(t.name) + ".log");
      std::ofstream out(file, std::ios::binary);
      out << t.output;
      if (!out.flush()) {
        std::fprintf(stderr, "stress_report: cannot write %s\n", file.c_str());
        status = 2;
      }
    }
    runs.push_back(std::move(tests));
  }
  if (runs.empty()) return std::fprintf(stderr, "stress_report: no run in %s\n", folder.c_str()), 2;

  const std::vector<TestRecord> records = gather_runs(runs);
  print_summary(std::cout, records, static_cast<int>(runs.size()), left_out_of_suite(legs));
  const bool any_failed = std::any_of(records.begin(), records.end(),
                                      [](const TestRecord &r) { return !r.failures.empty(); });
  if (any_failed) std::cout << "the output of each failed test: " << folder << "/run-N/failed/TEST.log\n";
  std::cout.flush();
  if (status == 0 && any_failed) status = 1;
  return status;
}
