// The strict DirectDraw's log (windows/strict_ddraw/, doc/strict_ddraw.md)
// read into typed records, one struct per event, and its frames named:
// each module and RVA as function, file and line of the exact .exe or .dll
// that ran (pe_symbols.h).
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pe_symbols.h"

namespace strict_log {

struct Frame {
  std::string module;  // its file name, as the log has it
  std::uint64_t rva = 0;
  // Named by name_frames: innermost first (the function the instruction
  // is in, then those it was inlined into); empty when not named.
  std::vector<SourceSite> sites;
  // Whether any of its sites is in `function` / in a file whose path ends
  // with `file`.
  bool in_function(const std::string &function) const;
  bool in_file(const std::string &file) const;
};
using Frames = std::vector<Frame>;

struct Surface {
  int id = 0, width = 0, height = 0, bits = 0;
  std::string kind;  // primary, backbuffer, overlay, system, video, offscreen
};

struct Lock {
  int n = 0;  // the nth successful Lock of the run
  long long size = 0;
  Frames locked_at, unlocked_at;
};

struct Loaded {
  std::string mode;  // stop, record, forward
  int bits = 0;
  std::string builtin;
  std::optional<std::string> lose_call;  // lock, unlock, blt, bltfast
  int lose_n = 0;
  long long pid = 0;
};

struct Breach {
  int n = 0;
  std::string access;  // read, write, execute, other
  long long offset = 0, page = 0;
  std::optional<long long> x, y;
  bool kept = true;  // the old copy's contents still there
  Surface surface;
  Lock lock;
  Frames at;
};

struct Held {
  std::string when;                // Blt, BltFast, Flip, wait, sleep, exit
  std::optional<std::string> role; // destination, source, front, target
  std::optional<long long> held_ms;
  Surface surface;
  Lock lock;
  Frames at;
};

struct Lost {
  std::string call;  // Lock, Unlock, Blt, BltFast
  int n = 0;
  Surface surface;
  Frames at;
};

struct AfterLoss {
  Surface surface;
  std::string call;
  int n = 0;
  bool restored = false, retried = false, dropped = false, checked = false;
  std::optional<std::string> next;  // the call that ended the watch; none at exit
  Frames at;
};

struct Counts {
  long long locks = 0, unlocks = 0, copies = 0, breaches = 0, touched_locks = 0, losses = 0, restores = 0;
  // Every call of each kind a loss can be asked at (STRICT_DDRAW_LOSE's N
  // counts these), made or failed; none in a log of an older proxy.
  struct Calls {
    long long lock = 0, unlock = 0, blt = 0, bltfast = 0;
  };
  std::optional<Calls> calls;
};

struct Error {
  std::string what, value;
  long long code = 0;
};

struct Log {
  std::optional<Loaded> loaded;
  std::vector<Breach> breaches;
  std::vector<Held> held;
  std::vector<Lost> lost;
  std::vector<AfterLoss> after_loss;
  std::optional<Counts> counts;
  std::vector<Error> errors;
  // Lines that are no event of the format, each with why.
  std::vector<std::string> unreadable;
};

// Reads the file; nullopt, with *error, when it cannot be read.
std::optional<Log> read(const std::string &path, std::string *error);
Log parse(const std::string &text);

// Names every frame of the log whose module is a key of `modules` (file
// name, compared without case: "membuf_test.exe" -> the path of that
// .exe), with one addr2line call per module, each bounded by timeout_ms.
// False, with *error, when a module's names could not be had.
bool name_frames(Log *log, const std::map<std::string, std::string> &modules, int timeout_ms, std::string *error);

}  // namespace strict_log
