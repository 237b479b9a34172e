// What every run says of itself: when it started (UTC, ISO 8601), on which
// host, from which commit of the project (and whether its tree had changes),
// how long it took; and, for a library from Debian's packages, the package
// and its version (from dpkg).  The verdict's reports, the matrix's files
// and the comparison read and show it the same way, through here.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

struct RunInfo {
  std::string started;        // "2026-12-21T17:19:33Z"
  std::string host;           // the machine's host name
  std::string commit;         // the project's commit, in full; empty: unknown
  std::string commit_unknown;  // why the commit is unknown ("not a git checkout", ...)
  bool dirty = false;         // the project's tracked files differ from the commit
  double seconds = -1;        // how long the run took; < 0: not known (yet)
};

// The run starting now, from the project this tool was built from.
RunInfo run_info_now();
// Seconds since `since` (steady clock), for RunInfo::seconds and the like.
double seconds_since(std::chrono::steady_clock::time_point since);
// The time `t` as "2026-12-21T17:19:33Z".
std::string iso_utc(std::chrono::system_clock::time_point t);

// The run as started at `seconds` since 1970 (UTC, as `date +%s.%N` gives
// it, from a command that began before this tool): its start and how long it
// has taken until now.  False, leaving `r` as it was, for text that is no
// such time.
bool started_at(const std::string &seconds, RunInfo *r);

// "2026-12-21T17:19:33Z on build-7, project 63471f4d1ab2 (dirty), took 12.3 s".
std::string run_info_text(const RunInfo &r);
// A short block for a page: <p id="run">...</p>, escaped.
std::string run_info_html(const RunInfo &r);
// "12.3 s"; "not known" for a negative one.
std::string duration_text(double seconds);

// {"started", "host", "project": {"commit", "dirty", "unknown"}, "seconds"}
// (seconds null when not known), and back; nullopt for an object that is not
// one (an older results file has none).
nlohmann::json run_info_json(const RunInfo &r);
std::optional<RunInfo> run_info_from_json(const nlohmann::json &j);

// The Debian package that installed `file` (a library as a process mapped
// it) and its version, from dpkg; nullopt for a file no package holds, or
// without dpkg.
struct DebianPackage {
  std::string name;     // "liballegro4.4" (with its architecture when dpkg gives one)
  std::string version;  // "2:4.4.3.1-4"
  std::string text() const { return "Debian package " + name + " " + version; }
};
std::optional<DebianPackage> debian_package_of(const std::string &file);
