/*
 * Reads the strict DirectDraw's log, one JSON object a line, into typed records. parse hands each
 * line to add_event, which picks the record by the line's "event" and throws on what it cannot
 * take; parse turns the throw into an entry of unreadable and goes on. Frames come out as module
 * and RVA only; name_frames, called afterwards on the finished Log, fills in their sites in place.
 */
#include "strict_log.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <sstream>

#include "process.h"  // read_file

namespace strict_log {

namespace {

using nlohmann::json;

std::string lower(std::string s) {
  // tolower is undefined for a negative char, hence the cast to unsigned char first.
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool ends_with(const std::string &s, const std::string &end) {
  // The size test comes first: a longer `end` would wrap the subtraction and make compare throw.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

template <typename T>
std::optional<T> optional_field(const json &j, const char *key) {
  // A missing key and a null mean the same here; a value of the wrong type still throws.
  if (!j.contains(key) || j.at(key).is_null()) return std::nullopt;
  return j.at(key).get<T>();
}

Frames frames_of(const json &j, const char *key) {
  Frames frames;
  if (!j.contains(key)) return frames;
  for (const json &f : j.at(key)) {
    Frame frame;
    frame.module = f.at("module").get<std::string>();
    // Hexadecimal text, with or without "0x": "1a2f" is 6703. Text that starts with no digit
    // throws, and so rejects the whole line.
    frame.rva = std::stoull(f.at("rva").get<std::string>(), nullptr, 16);
    frames.push_back(frame);
  }
  return frames;
}

Surface surface_of(const json &j) {
  const json &s = j.at("surface");
  Surface surface;
  surface.id = s.at("id").get<int>();
  surface.width = s.at("width").get<int>();
  surface.height = s.at("height").get<int>();
  surface.bits = s.at("bits").get<int>();
  surface.kind = s.at("kind").get<std::string>();
  return surface;
}

Lock lock_of(const json &j) {
  const json &l = j.at("lock");
  Lock lock;
  lock.n = l.at("n").get<int>();
  lock.size = l.value("size", 0LL);
  lock.locked_at = frames_of(l, "locked_at");
  lock.unlocked_at = frames_of(l, "unlocked_at");
  return lock;
}

// Each record is filled whole before it is stored, so a field that throws leaves nothing half read
// in the log. at() makes a field required. A second "loaded" or "counts" replaces the first, while
// the other events pile up.
void add_event(Log *log, const json &j) {
  const std::string event = j.at("event").get<std::string>();
  if (event == "loaded") {
    Loaded l;
    l.mode = j.at("mode").get<std::string>();
    l.bits = j.at("bits").get<int>();
    l.builtin = j.at("builtin").get<std::string>();
    if (!j.at("lose").is_null()) {
      l.lose_call = j.at("lose").at("call").get<std::string>();
      l.lose_n = j.at("lose").at("n").get<int>();
    }
    l.pid = j.value("pid", 0LL);
    log->loaded = l;
  } else if (event == "breach") {
    Breach b;
    b.n = j.at("n").get<int>();
    b.access = j.at("access").get<std::string>();
    b.offset = j.at("offset").get<long long>();
    b.page = j.at("page").get<long long>();
    // The proxy leaves x and y out when, for instance, the touch lies past the surface's bytes, in
    // the rest of the last page.
    b.x = optional_field<long long>(j, "x");
    b.y = optional_field<long long>(j, "y");
    // The proxy writes this as a number, 0 or 1, so it is not read as a bool.
    b.kept = j.at("kept").get<int>() != 0;
    b.surface = surface_of(j);
    b.lock = lock_of(j);
    b.at = frames_of(j, "at");
    log->breaches.push_back(b);
  } else if (event == "held") {
    Held h;
    h.when = j.at("when").get<std::string>();
    h.role = optional_field<std::string>(j, "role");
    h.held_ms = optional_field<long long>(j, "held_ms");
    h.surface = surface_of(j);
    h.lock = lock_of(j);
    h.at = frames_of(j, "at");
    log->held.push_back(h);
  } else if (event == "lost") {
    Lost l;
    l.call = j.at("call").get<std::string>();
    l.n = j.at("n").get<int>();
    l.surface = surface_of(j);
    l.at = frames_of(j, "at");
    log->lost.push_back(l);
  } else if (event == "after_loss") {
    AfterLoss a;
    a.surface = surface_of(j);
    a.call = j.at("call").get<std::string>();
    a.n = j.at("n").get<int>();
    a.restored = j.at("restored").get<bool>();
    a.retried = j.at("retried").get<bool>();
    a.dropped = j.at("dropped").get<bool>();
    a.checked = j.at("checked").get<bool>();
    a.next = optional_field<std::string>(j, "next");
    a.at = frames_of(j, "at");
    log->after_loss.push_back(a);
  } else if (event == "counts") {
    Counts c;
    c.locks = j.at("locks").get<long long>();
    c.unlocks = j.at("unlocks").get<long long>();
    c.copies = j.at("copies").get<long long>();
    c.breaches = j.at("breaches").get<long long>();
    c.touched_locks = j.at("touched_locks").get<long long>();
    c.losses = j.at("losses").get<long long>();
    c.restores = j.at("restores").get<long long>();
    if (j.contains("calls")) {
      const nlohmann::json &calls = j.at("calls");
      c.calls = Counts::Calls{calls.at("lock").get<long long>(), calls.at("unlock").get<long long>(),
                              calls.at("blt").get<long long>(), calls.at("bltfast").get<long long>()};
    }
    log->counts = c;
  } else if (event == "error") {
    Error e;
    e.what = j.at("what").get<std::string>();
    e.value = j.at("value").is_null() ? "" : j.at("value").get<std::string>();
    e.code = j.at("code").get<long long>();
    log->errors.push_back(e);
  } else {
    throw std::runtime_error("no such event: " + event);
  }
}

}  // namespace

bool Frame::in_function(const std::string &function) const {
  return std::any_of(sites.begin(), sites.end(), [&](const SourceSite &s) { return s.function == function; });
}

bool Frame::in_file(const std::string &file) const {
  return std::any_of(sites.begin(), sites.end(), [&](const SourceSite &s) { return ends_with(s.file, file); });
}

Log parse(const std::string &text) {
  Log log;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    try {
      add_event(&log, json::parse(line));
    } catch (const std::exception &e) {
      // A line cut off in the middle lands here too, and the lines after it are still read.
      log.unreadable.push_back(std::string(e.what()) + ": " + line);
    }
  }
  return log;
}

std::optional<Log> read(const std::string &path, std::string *error) {
  // Opened only to learn whether it can be; the contents come from read_file.
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *error = path + ": cannot be read";
    return std::nullopt;
  }
  std::fclose(f);
  return parse(read_file(path));
}

bool name_frames(Log *log, const std::map<std::string, std::string> &modules, int timeout_ms, std::string *error) {
  // Every frame of the log, by module.
  std::map<std::string, std::vector<Frame *>> by_module;
  auto add = [&](Frames &frames) {
    // The pointers lead into the log's own vectors, so nothing may be added to those until the
    // sites are written below.
    for (Frame &f : frames) by_module[lower(f.module)].push_back(&f);
  };
  for (Breach &b : log->breaches) add(b.at), add(b.lock.locked_at), add(b.lock.unlocked_at);
  for (Held &h : log->held) add(h.at), add(h.lock.locked_at), add(h.lock.unlocked_at);
  for (Lost &l : log->lost) add(l.at);
  for (AfterLoss &a : log->after_loss) add(a.at);
  bool named = true;
  for (const auto &[module, path] : modules) {
    auto frames = by_module.find(lower(module));
    // A module no frame mentions costs no call. Frames of modules outside the map keep empty
    // sites, and that is not counted as a failure.
    if (frames == by_module.end()) continue;
    std::vector<std::uint64_t> rvas;
    for (const Frame *f : frames->second) rvas.push_back(f->rva);
    std::vector<std::vector<SourceSite>> sites;
    std::string why;
    // One module's failure is noted and the others are still named; the reasons are joined with ";
    // " after whatever *error already held.
    if (!name_rvas(path, rvas, timeout_ms, &sites, &why)) {
      *error += (error->empty() ? "" : "; ") + module + ": " + why;
      named = false;
      continue;
    }
    // Relies on name_rvas giving one entry for each RVA, in the order asked.
    for (size_t i = 0; i < rvas.size(); ++i) frames->second[i]->sites = sites[i];
  }
  return named;
}

}  // namespace strict_log
