// A leg's state, decided from the files the leg wrote (OUT/LEG/results.json,
// the verdict's results; status, its exit status; driver.txt, the driver
// each program set; patches.tsv, the patches its library had, a copy of the
// build's: none when it ran on the installed library) and what legs.tsv
// says of the leg.  A leg "with its fix" is one whose fixed_by patch is
// among its library's patches as a fix.  In this order:
//
//   not judged     the library did not build for the leg's system
//                  (build.txt, which says why); no results, results that
//                  cannot be read, or that do not
//                  agree with the verdict's exit status; patches.tsv that
//                  cannot be read; or a program's page was drawn by another
//                  driver than the one asked for
//   fixed by PATCH every cell of both pages right (exit 0) on a leg with its
//                  fix PATCH ...
//   XPASS          ... on a leg declared a known fault (expect fault) without
//                  its fix: the table is out of date
//   right          ... on any other leg (an intermittent fault that did not
//                  show is right)
//   differs        cells differ (exit 1) on a leg with its fix: the fix does
//                  not remove the fault
//   known fault    cells differ on a leg declared a known fault or an
//                  intermittent one, without its fix
//   differs        cells differ on any other leg
//   not available  the verdict could not judge (exit 2) because set_gfx_mode
//                  failed, on a leg whose driver is optional
//   not judged     any other exit 2, with the verdict's headline
//
// right, fixed by, known fault and not available add 0 to the matrix's exit
// status; differs and XPASS 1; not judged 2.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "legs.h"

// What the leg's results say of one program.
struct ProgramSeen {
  std::string name;         // "sysbuf_test"
  bool page_seen = false;
  double ms_to_page = 0;
  int retries = 0;
  std::string visual;       // when the page was seen
  std::string drew;         // driver.txt's word for it after "driver ", e.g. "XWIN X11 window"
  struct Region {
    std::string name;
    int wrong = -1;         // -1 not judged, 0 ok, else the wrong pixels
    std::string expected_rgb, actual_rgb;  // the first wrong pixel's colours, "#rrggbb"
  };
  std::vector<Region> regions;  // in the verdict's order
};

// A patch the leg's library had: its kind ("harness", "fix" or "fault") and
// its file name.
struct LibraryPatch {
  std::string kind, name;
};

struct LegOutcome {
  std::string state;
  std::string note;
  int code = 2;                       // what the leg adds to the matrix's exit status
  std::vector<ProgramSeen> programs;  // from the results; empty without them
  std::vector<std::string> drivers;   // "sysbuf_test=XWIN", from driver.txt
  // The patches of the leg's library, in the order applied; nullopt when
  // none were recorded (the library installed on the system).
  std::optional<std::vector<LibraryPatch>> patches;
};

// The leg's files as found; nullopt for a file that is not there or cannot
// be read.
struct LegFiles {
  std::string dir;                     // named in notes
  std::optional<std::string> results;  // results.json
  std::optional<std::string> status;   // status
  std::optional<std::string> driver;   // driver.txt
  std::optional<std::string> patches;  // patches.tsv
  std::optional<std::string> build;    // build.txt: why the library did not build
};

extern const char *const kResultsFile;  // "results.json"
extern const char *const kStatusFile;   // "status"
extern const char *const kDriverFile;   // "driver.txt"
extern const char *const kPatchesFile;  // "patches.tsv"
extern const char *const kBuildFile;    // "build.txt"

LegFiles read_leg_files(const std::string &dir);
LegOutcome judge_leg(const Leg &leg, const LegFiles &files);
