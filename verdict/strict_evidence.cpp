/*
 * Turns one log of the strict DirectDraw into the evidence the reports show. read_strict_evidence
 * has the log parsed and its frames named, copies out what the proxy said of itself, then folds
 * breaches and held locks into one record per place. Function names are part of what makes a
 * place, so naming has to come before folding. The text writers and strict_json work from the
 * finished StrictEvidence and do not go back to the log.
 */
#include "strict_evidence.h"

#include <set>
#include <tuple>

using nlohmann::json;

namespace {

// A source path as the library's tree and the project name their files:
// from its last "src/" or "include/" folder on ("src/c/cspr.h",
// "src/main.cpp", "include/allegro/inline/draw.inl").
std::string short_path(const std::string &path) {
  // The later of the two folders wins: in "/home/src/lib/include/allegro/x.h" they are found at 5
  // and 13, so "include/allegro/x.h" is left. A folder counts only with a slash before it; a path
  // with neither comes back whole.
  size_t at = std::string::npos;
  for (const char *folder : {"/src/", "/include/"}) {
    const size_t found = path.rfind(folder);
    if (found != std::string::npos && (at == std::string::npos || found > at)) at = found;
  }
  return at == std::string::npos ? path : path.substr(at + 1);
}

// Flattens the frames, so an inlined function stands as a site of its own before the one it was
// inlined into. Sites without a name drop out, which means neighbours in the list need not be
// caller and callee, and the list can be empty though there were frames.
Sites named(const strict_log::Frames &frames) {
  Sites sites;
  for (const strict_log::Frame &f : frames)
    for (const SourceSite &s : f.sites)
      if (!s.function.empty() && s.function != "??") sites.push_back({s.function, short_path(s.file), s.line});
  return sites;
}

std::string surface_text(const strict_log::Surface &s) {
  return "the " + s.kind + " surface " + std::to_string(s.width) + "x" + std::to_string(s.height);
}

json site_json(const SourceSite &s) { return {{"function", s.function}, {"file", s.file}, {"line", s.line}}; }

json sites_json(const Sites &sites) {
  json list = json::array();
  for (const SourceSite &s : sites) list.push_back(site_json(s));
  return list;
}

json surface_json(const strict_log::Surface &s) {
  return {{"id", s.id}, {"width", s.width}, {"height", s.height}, {"bits", s.bits}, {"kind", s.kind}};
}

// Empty when nothing was named; such events then share one key as far as the function goes.
std::string first_function(const Sites &sites) { return sites.empty() ? "" : sites[0].function; }

}  // namespace

std::string site_text(const SourceSite &s) {
  if (s.file.empty() || s.file == "??") return s.function;
  return s.function + " (" + s.file + (s.line > 0 ? ":" + std::to_string(s.line) : "") + ")";
}

std::string sites_text(const Sites &sites) {
  if (sites.empty()) return "code the build does not name";
  std::string said;
  // Six sites give the four innermost and then " <- ...".
  const size_t shown = std::min<size_t>(sites.size(), 4);
  for (size_t i = 0; i < shown; ++i) said += (i ? " <- " : "") + site_text(sites[i]);
  return said + (sites.size() > shown ? " <- ..." : "");
}

StrictEvidence read_strict_evidence(const std::string &mode, const std::string &log_path,
                                    const std::map<std::string, std::string> &modules, int timeout_ms) {
  StrictEvidence e;
  e.mode = mode;
  e.log_path = log_path;
  std::string error;
  std::optional<strict_log::Log> log = strict_log::read(log_path, &error);
  if (!log) {
    e.problem = "no log of the strict DirectDraw: " + error;
    return e;
  }
  // Not fatal: the records are still gathered, with unnamed frames dropped from their sites.
  // `error` is still empty here, as read fills it only when it fails, and name_frames appends to
  // it.
  if (!strict_log::name_frames(&*log, modules, timeout_ms, &error)) e.problem = "its frames were not named: " + error;
  e.loaded = log->loaded.has_value();
  e.counted = log->counts.has_value();
  if (log->counts) e.counts = *log->counts;
  // Errors the proxy logged come before unreadable lines, and only the first is quoted: three
  // errors end in " and 2 more". Either kind makes seen() false.
  if (!log->errors.empty()) {
    const strict_log::Error &first = log->errors.front();
    e.failure = "the strict DirectDraw failed: " + first.what + " (" + first.value + ", code " +
                std::to_string(first.code) + ")" +
                (log->errors.size() > 1 ? " and " + std::to_string(log->errors.size() - 1) + " more" : "");
  } else if (!log->unreadable.empty()) {
    e.failure = "its log has " + std::to_string(log->unreadable.size()) + " lines that are no event, the first: " +
                log->unreadable.front();
  }
  // Gathered by place, in the order first seen.
  using Place = std::tuple<std::string, std::string, int, int, std::string>;
  // Holds indexes into e.breaches: the vector keeps the order first seen, which the sorted map
  // would lose, and an index stays good when push_back moves the elements.
  std::map<Place, size_t> breach_at;
  std::map<Place, std::set<int>> locks_of;
  for (const strict_log::Breach &b : log->breaches) {
    const Sites at = named(b.at);
    const Place key{b.access, b.surface.kind, b.surface.width, b.surface.height, first_function(at)};
    auto found = breach_at.find(key);
    if (found == breach_at.end()) {
      StrictBreach g;
      g.access = b.access;
      g.surface = b.surface;
      g.at = at;
      g.locked_at = named(b.lock.locked_at);
      g.unlocked_at = named(b.lock.unlocked_at);
      // The size before the push_back is the index the new record gets, so the two steps must keep
      // this order.
      found = breach_at.emplace(key, e.breaches.size()).first;
      e.breaches.push_back(g);
    }
    StrictBreach &g = e.breaches[found->second];
    ++g.touches;
    std::set<int> &locks = locks_of[key];
    locks.insert(b.lock.n);
    // Touches in locks 3, 3 and 5 make touches 3 and locks 2.
    g.locks = static_cast<int>(locks.size());
  }
  std::map<std::tuple<std::string, std::string, int, std::string>, size_t> held_at;
  for (const strict_log::Held &h : log->held) {
    const Sites at = named(h.at), locked_at = named(h.lock.locked_at);
    // Keyed by the surface's id, unlike the breaches, so two surfaces of one kind and size stay
    // apart. held_ms and the sites are those of the first event; later ones only raise times.
    const auto key = std::make_tuple(h.when, h.role.value_or(""), h.surface.id, first_function(at));
    auto found = held_at.find(key);
    if (found == held_at.end()) {
      StrictHeld g;
      g.when = h.when;
      g.role = h.role.value_or("");
      g.held_ms = h.held_ms.value_or(-1);
      g.surface = h.surface;
      g.locked_at = locked_at;
      g.at = at;
      found = held_at.emplace(key, e.held.size()).first;
      e.held.push_back(g);
    }
    ++e.held[found->second].times;
  }
  return e;
}

std::string strict_counts_text(const strict_log::Counts &c) {
  auto n = [](long long k, const char *one, const char *many) { return std::to_string(k) + " " + (k == 1 ? one : many); };
  return n(c.locks, "lock", "locks") + ", " + n(c.unlocks, "unlock", "unlocks") + ", " +
         n(c.copies, "copy", "copies") + ", " + n(c.breaches, "breach", "breaches");
}

namespace {

// "73 reads of the video surface 224x56 after its Unlock, in 11 locks, at ":
// the words both the headline and the whole text start with.
std::string breach_what(const StrictBreach &b) {
  const std::string what = b.access == "write" ? "write" : b.access == "execute" ? "execution" : "read";
  return std::to_string(b.touches) + " " + what + (b.touches == 1 ? "" : "s") + " of " + surface_text(b.surface) +
         " after its Unlock, in " + std::to_string(b.locks) + (b.locks == 1 ? " lock" : " locks") + ", at ";
}

}  // namespace

std::string strict_breach_headline(const StrictBreach &b) {
  // With no named site there is no at[0] to show, so sites_text supplies the words for unnamed
  // code.
  return breach_what(b) + (b.at.empty() ? sites_text(b.at) : site_text(b.at[0]));
}

std::string strict_breach_text(const StrictBreach &b) {
  return breach_what(b) + sites_text(b.at) + "; the lock taken at " + sites_text(b.locked_at) + ", released at " +
         sites_text(b.unlocked_at);
}

std::string strict_held_text(const StrictHeld &h) {
  // A Blt with the role "source" reads "at a Blt (its source)"; the last branch takes every `when`
  // not tested before it, Flip and BltFast among them.
  std::string when = h.when == "exit"   ? "at the program's end"
                     : h.when == "wait" ? "for over a second (" + std::to_string(h.held_ms) + " ms)"
                     : h.when == "sleep" ? std::string("while its thread sleeps")
                                        : "at a " + h.when + (h.role.empty() ? "" : " (its " + h.role + ")");
  return surface_text(h.surface) + " still locked " + when + (h.times > 1 ? ", " + std::to_string(h.times) + " times" : "") +
         (h.at.empty() ? "" : ", at " + sites_text(h.at)) + "; locked at " + sites_text(h.locked_at);
}

json strict_json(const StrictEvidence &e) {
  // Null stands for not known or nothing to say, so counts that never came differ from counts of
  // zero. The two lists are there even when empty.
  json j;
  j["mode"] = e.mode;
  j["problem"] = e.problem.empty() ? json(nullptr) : json(e.problem);
  j["loaded"] = e.loaded;
  j["failure"] = e.failure.empty() ? json(nullptr) : json(e.failure);
  j["counted"] = e.counted;
  j["counts"] = e.counted ? json{{"locks", e.counts.locks},           {"unlocks", e.counts.unlocks},
                                 {"copies", e.counts.copies},         {"breaches", e.counts.breaches},
                                 {"touched_locks", e.counts.touched_locks}, {"losses", e.counts.losses},
                                 {"restores", e.counts.restores}}
                          : json(nullptr);
  j["breaches"] = json::array();
  for (const StrictBreach &b : e.breaches)
    j["breaches"].push_back({{"access", b.access},
                             {"surface", surface_json(b.surface)},
                             {"touches", b.touches},
                             {"locks", b.locks},
                             {"at", sites_json(b.at)},
                             {"locked_at", sites_json(b.locked_at)},
                             {"unlocked_at", sites_json(b.unlocked_at)}});
  j["held"] = json::array();
  for (const StrictHeld &h : e.held)
    j["held"].push_back({{"when", h.when},
                         {"role", h.role.empty() ? json(nullptr) : json(h.role)},
                         {"held_ms", h.held_ms < 0 ? json(nullptr) : json(h.held_ms)},
                         {"surface", surface_json(h.surface)},
                         {"times", h.times},
                         {"at", sites_json(h.at)},
                         {"locked_at", sites_json(h.locked_at)}});
  return j;
}
