// One leg's run as the matrix keeps it: OUT/LEG/leg.json (OUT/LEG/run-K/
// of several runs), written by matrix_leg once the leg's verdict has ended.
// It holds all the matrix knows of the run: when it started and ended, the
// verdict's exit status and results, the driver evidence, the patches of
// the leg's library with their kinds, and why the library did not build
// when it did not.  Beside it stay the verdict's own files (report.html,
// its pictures, results.json, driver.txt) and its output, verdict.log.
//
// A leg folder of an older matrix (format 1: the files results.json,
// status, driver.txt, patches.tsv, times and build.txt, no leg.json) is
// read all the same, and so are results of the verdict's format 1
// (problems and retries as lines of text): they are brought to today's
// fields here, the one place that reads their words.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// A patch the leg's library had: its kind ("harness", "fix" or "fault") and
// its file name.
struct LibraryPatch {
  std::string kind, name;
};

constexpr int kLegFormat = 2;

struct LegRecord {
  std::string dir;                      // the leg's folder, as read
  int format = kLegFormat;              // 1: an older matrix's files
  std::string leg;                      // the leg's name ("" in a format-1 folder)
  double started = -1, ended = -1;      // seconds since 1970; < 0: not recorded
  int status = -1;                      // the verdict's exit status; -1: not recorded
  std::string build_failure;            // why the library did not build; "" when it did
  // The patches of the leg's library, in the order applied; nullopt when
  // none were recorded (the library installed on the system).
  std::optional<std::vector<LibraryPatch>> patches;
  std::string patches_error;            // the patches given could not be read: why
  std::string driver;                   // the driver evidence: a line a program, "NAME: driver ID TEXT"
  // The verdict's results, brought to today's format; null when there are
  // none or they cannot be read, results_error saying why ("" when none).
  nlohmann::json results;
  std::string results_error;
  bool results_missing = false, results_empty = false;
  int results_format = 0;               // the format the results were written in; 0: none

  double seconds() const { return started >= 0 && ended >= started ? ended - started : -1; }
};

extern const char *const kLegRecordFile;  // "leg.json"
extern const char *const kResultsFile;    // "results.json", the verdict's
extern const char *const kDriverFile;     // "driver.txt", the driver evidence

// The record of the leg's folder: leg.json, or an older matrix's files.
LegRecord read_leg_record(const std::string &dir);

// The record from what a leg's run left in `dir` (the verdict's
// results.json and driver.txt) and what the matrix knows of it; the
// patches from the programs' patches.tsv (KIND<tab>NAME lines), "" for none.
LegRecord record_leg(const std::string &dir, const std::string &leg, double started, double ended, int status,
                     const std::string &build_failure, const std::string &patches_file);
std::string leg_record_json(const LegRecord &r);

// A verdict's results file's text, checked and brought to today's format:
// false, with *error set, for a text that is not one (not JSON or cut
// short, a format unknown, no verdict in it).  *format says the format it
// was written in.
bool read_results_text(const std::string &text, nlohmann::json *results, int *format, std::string *error);

// The patches of a patches.tsv text; false, with *error set, on a line that
// is not KIND<tab>NAME.
bool read_patches(const std::string &text, std::vector<LibraryPatch> *patches, std::string *error);
