/*
 * Records when, on which host and from which commit a run was made, and finds the Debian package
 * that owns a library file. Commit and package facts come from running git and dpkg-query through
 * one helper, whose failures become a stored reason or an empty result rather than an exception.
 * The record can then be shown as text or HTML, or written as JSON and read back. Unknown values
 * have fixed forms that the writers and the reader share: an empty commit comes with its reason,
 * and a negative duration means not known.
 */
#include "run_info.h"

#include <cstdlib>

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "build_tree.h"
#include "html.h"
#include "process.h"

using nlohmann::json;

namespace {

// What `argv` writes to stdout, without its last newline; nullopt when it
// cannot be run, does not end with status 0 within 10 s.
std::optional<std::string> output_of(const std::vector<std::string> &argv) {
  const TempDir dir("run_info");
  if (dir.path().empty()) return std::nullopt;
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdout_path = dir / "out";
  spec.env["LC_ALL"] = "C";
  ExitStatus status;
  std::string error;
  // A missing command, a timeout, a signal and a non-zero status all give the same nullopt, so a
  // caller that must tell them apart has to ask a further question.
  if (!run_to_end(spec, 10000, &status, &error) || !status.exited || status.code != 0) return std::nullopt;
  std::string out = read_file(spec.stdout_path);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  // A command that succeeds silently gives an empty string, not nullopt; the check for changed
  // files depends on that difference.
  return out;
}

}  // namespace

std::string iso_utc(std::chrono::system_clock::time_point t) {
  const std::time_t s = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&s, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

double seconds_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

RunInfo run_info_now() {
  RunInfo r;
  r.started = iso_utc(std::chrono::system_clock::now());
  char host[256] = "";
  // The buffer starts zeroed and its last byte is never offered, so a name cut short still ends in
  // a zero.
  if (gethostname(host, sizeof host - 1) == 0) r.host = host;
  const std::string dir = project_file("");
  // Asked first, because a failed rev-parse alone could not tell a missing git from a folder that
  // is no checkout.
  if (!output_of({"git", "--version"})) {
    r.commit_unknown = "git is not installed";
  } else if (std::optional<std::string> commit = output_of({"git", "-C", dir, "rev-parse", "--verify", "HEAD"})) {
    r.commit = *commit;
    // Tracked files only: the reports a run leaves in the tree are not changes.
    const std::optional<std::string> changes =
        output_of({"git", "-C", dir, "status", "--porcelain", "--untracked-files=no"});
    // A commit is kept only when its dirty flag is known too, so readers may trust the flag
    // whenever the commit is not empty.
    if (changes) r.dirty = !changes->empty();
    else r.commit = "", r.commit_unknown = "git status failed in " + dir;
  } else {
    r.commit_unknown = dir + " is not a git checkout";
  }
  return r;
}

std::string duration_text(double seconds) {
  if (seconds < 0) return "not known";
  char s[32];
  std::snprintf(s, sizeof s, "%.1f s", seconds);
  return s;
}

std::string run_info_text(const RunInfo &r) {
  std::string project = r.commit.empty() ? "commit unknown: " + r.commit_unknown
                                         : r.commit.substr(0, 12) + (r.dirty ? " (dirty)" : " (clean)");
  return r.started + " on " + (r.host.empty() ? "an unnamed host" : r.host) + ", project " + project + ", took " +
         duration_text(r.seconds);
}

// Takes a start given as seconds since the epoch: "1700000000" read at 1700000012 sets the
// duration to 12. On false, *r is untouched.
bool started_at(const std::string &seconds, RunInfo *r) {
  char *end = nullptr;
  const double at = std::strtod(seconds.c_str(), &end);
  // Refuses empty text, trailing characters, zero and negatives; written as !(at > 0) so that NaN
  // is refused as well.
  if (end == seconds.c_str() || *end || !(at > 0)) return false;
  const auto now = std::chrono::system_clock::now();
  const double since = std::chrono::duration<double>(now.time_since_epoch()).count() - at;
  r->started = iso_utc(now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(since)));
  r->seconds = since;
  return true;
}

std::string run_info_html(const RunInfo &r) {
  return "<p id=\"run\">Run: " + html_escape(run_info_text(r)) +
         (r.commit.empty() ? "" : " <span class=\"commit\">(" + html_escape(r.commit) + ")</span>") + "</p>\n";
}

// Unknown commit, dirty flag and duration are written as null, so every key is present for the
// reader, which requires them.
json run_info_json(const RunInfo &r) {
  return {{"started", r.started},
          {"host", r.host},
          {"project", {{"commit", r.commit.empty() ? json() : json(r.commit)},
                       {"dirty", r.commit.empty() ? json() : json(r.dirty)},
                       {"unknown", r.commit_unknown}}},
          {"seconds", r.seconds < 0 ? json() : json(r.seconds)}};
}

std::optional<RunInfo> run_info_from_json(const json &j) {
  if (!j.is_object()) return std::nullopt;
  // at() and get() throw on a missing key or a wrong type, so a damaged record gives nullopt,
  // never a half-filled one.
  try {
    RunInfo r;
    r.started = j.at("started").get<std::string>();
    r.host = j.at("host").get<std::string>();
    const json &p = j.at("project");
    if (!p.at("commit").is_null()) r.commit = p.at("commit").get<std::string>(), r.dirty = p.at("dirty").get<bool>();
    r.commit_unknown = p.at("unknown").get<std::string>();
    r.seconds = j.at("seconds").is_null() ? -1 : j.at("seconds").get<double>();
    return r;
  } catch (const json::exception &) {
    return std::nullopt;
  }
}

std::optional<DebianPackage> debian_package_of(const std::string &file) {
  // dpkg knows the files under /usr; a library found through /lib (merged
  // into /usr) is the same file.
  std::vector<std::string> paths = {file};
  if (file.rfind("/lib", 0) == 0) paths.push_back("/usr" + file);
  for (const std::string &path : paths) {
    const std::optional<std::string> owner = output_of({"dpkg-query", "--search", path});
    // "liballegro4.4:amd64: /usr/lib/x86_64-linux-gnu/liballeg.so.4.4.3"
    const size_t colon = owner ? owner->find(": ") : std::string::npos;
    // Without an owner, colon is npos and the second test is not reached. A newline left inside
    // means several matches, which name no single package.
    if (colon == std::string::npos || owner->find('\n') != std::string::npos) continue;
    DebianPackage p;
    // Cut at colon and blank together, so the architecture stays in the name:
    // "liballegro4.4:amd64", which the version query then uses.
    p.name = owner->substr(0, colon);
    if (p.name.find_first_of(", ") != std::string::npos) continue;  // a diversion, or several packages
    const std::optional<std::string> version = output_of({"dpkg-query", "--show", "--showformat=${Version}", p.name});
    if (!version || version->empty()) continue;
    p.version = *version;
    return p;
  }
  return std::nullopt;
}
