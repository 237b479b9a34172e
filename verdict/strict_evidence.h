// What the strict DirectDraw (windows/strict_ddraw/) saw of one program's
// run: read from its log with every frame named, the breaches of its lock
// contract gathered by where they happened, and whether the proxy was
// loaded and saw the run through (a strict "right" needs both).  Only the
// writers put it into words; the state and the exit status come from its
// fields.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "strict_log.h"

// The frames as the reports name them: function and short path:line, the
// innermost first, those without a name left out.
using Sites = std::vector<SourceSite>;

// The breaches of one kind at one place: the same access to surfaces of
// one kind and size, by code in the same function.
struct StrictBreach {
  std::string access;  // read, write, execute
  strict_log::Surface surface;
  Sites at;             // the code that touched the old copy (of the first breach)
  Sites locked_at, unlocked_at;  // where the lock it came from was taken and released
  int touches = 0;      // first touches of a page of an old copy
  int locks = 0;        // the locks whose copies were touched
};

// A lock still held where the contract wants none: at a Blt, a Flip, the
// program's end, while its thread sleeps (the key wait's rest), or over a
// second.
struct StrictHeld {
  std::string when;  // Blt, BltFast, Flip, wait, sleep, exit
  std::string role;  // destination, source, front, target; "" for wait, sleep and exit
  long long held_ms = -1;
  strict_log::Surface surface;
  Sites locked_at, at;
  int times = 0;     // how often at this place
};

struct StrictEvidence {
  std::string mode;      // stop, record, forward: as asked for
  std::string log_path;
  std::string problem;   // why the log could not be read or named; "" when it could
  bool loaded = false;   // the proxy said it was loaded
  bool counted = false;  // and gave its counts at the end (or at the stop)
  // What the proxy said it could not do (a copy not made, a setting not
  // understood, a watch not set up), or a line of its log that is no
  // event: then the contract was not held to the end; "" when nothing.
  std::string failure;
  strict_log::Counts counts;
  std::vector<StrictBreach> breaches;
  std::vector<StrictHeld> held;

  // Loaded, counted and nothing failed: the run was seen through.
  bool seen() const { return loaded && counted && failure.empty(); }
  bool breached() const { return !breaches.empty() || !held.empty(); }
};

// Reads `log_path` and names its frames from `modules` (a module's file
// name, without case, to its path: "membuf_test.exe" -> the .exe run).
StrictEvidence read_strict_evidence(const std::string &mode, const std::string &log_path,
                                    const std::map<std::string, std::string> &modules, int timeout_ms);

// "15 locks, 15 unlocks, 15 copies, 0 breaches".
std::string strict_counts_text(const strict_log::Counts &c);
// "73 reads of the video surface 224x56 after its Unlock, in 11 locks, at
// _linear_draw_sprite32 (src/c/cspr.h:229) <- main (src/main.cpp:85)".
std::string strict_breach_text(const StrictBreach &b);
// The headline's: what, and the code that did it, innermost only
// ("73 reads of the video surface 224x56 after its Unlock, in 11 locks, at
// _linear_draw_sprite32 (src/c/cspr.h:229)").
std::string strict_breach_headline(const StrictBreach &b);
// "the video surface 224x56 locked at a Blt (source), at ...; locked at ...".
std::string strict_held_text(const StrictHeld &h);
// "function (file:line)".
std::string site_text(const SourceSite &s);
std::string sites_text(const Sites &sites);

nlohmann::json strict_json(const StrictEvidence &e);
