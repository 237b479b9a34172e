/*
 * Lists the folders of a root newest first, measures what they take on disk, and decides by rank,
 * lock or owner process which must go. prune_builds deletes: it keeps the newest builds, thins the
 * programs inside them and removes the rest through remove_unheld, which first takes every lock
 * without waiting. stale_runs only sorts run folders into gone and living, and leaves the deletion
 * to its caller. Both fill a Pruned, which pruned_line turns into one line of text.
 */
#include "prune.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// Locks held here, exclusively, until this goes: while a folder is removed
// no command can take it.
struct Held {
  std::vector<int> fds;
  Held() = default;
  // The destructor closes the descriptors, and closing is what drops the locks; a copy would close
  // the same numbers twice.
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;
  ~Held() {
    for (int fd : fds) close(fd);
  }
  // False when another holds it; true for a file that is not there.
  bool take(const std::string &file) {
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    // A file that does not exist cannot be locked by another, so it does not block; an open that
    // fails in some other way counts as held.
    if (fd < 0) return errno == ENOENT;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    fds.push_back(fd);
    return true;
  }
};

// An unreadable or missing path gives 0, the epoch, so it sorts as the oldest.
double mtime(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mtim.tv_sec + st.st_mtim.tv_nsec / 1e9;
}

double now() {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

// The folders in `dir` (not those named with a dot first), newest first by
// `when`.
std::vector<std::string> folders_by_time(const std::string &dir, double (*when)(const std::string &),
                                         const std::string &prefix = "") {
  std::vector<std::pair<double, std::string>> found;
  std::error_code ec;
  // With `ec` given, a `dir` that does not exist yields an empty range, so a build without
  // programs/ simply has none.
  for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] == '.' || name.compare(0, prefix.size(), prefix) != 0) continue;
    // is_directory follows links, so a link to a folder passes it and needs the second test.
    if (!e.is_directory(ec) || e.is_symlink(ec)) continue;
    found.emplace_back(when(e.path().string()), e.path().string());
  }
  std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
  std::vector<std::string> list;
  for (const auto &f : found) list.push_back(f.second);
  return list;
}

double build_used(const std::string &build) {
  return fs::exists(build + "/stamp") ? mtime(build + "/stamp") : mtime(build);
}

// Removes `folder` while holding the locks of `locks`; false (nothing
// removed) when another holds one.
bool remove_unheld(const std::string &folder, const std::vector<std::string> &locks) {
  // Lives until the return, so the locks outlast remove_all. When a later lock is refused, those
  // already taken are dropped here too.
  Held held;
  for (const std::string &l : locks)
    if (!held.take(l)) return false;
  std::error_code ec;
  fs::remove_all(folder, ec);
  return !ec;
}

// Removing a build takes its programs along, so their locks count as much as the build's own.
std::vector<std::string> build_locks(const std::string &build) {
  std::vector<std::string> locks = {build + "/lock"};
  for (const std::string &p : folders_by_time(build + "/programs", mtime)) locks.push_back(p + "/lock");
  return locks;
}

std::string plural(size_t n, const std::string &one, const std::string &many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// Takes the lock only to see whether it can; `h` lets go of it again on return, so the answer
// holds for that moment only.
bool lock_held(const std::string &file) {
  Held h;
  return !h.take(file);
}

bool owner_alive(const std::string &owner_file) {
  std::ifstream in(owner_file);
  long pid = 0;
  std::string start;
  if (!(in >> pid >> start) || pid <= 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The fields after the command's name, which may hold blanks: the 3rd
  // field onwards; the start time is the 22nd.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // The text after the bracket starts at field 3, so `i` carries the kernel's own field numbers.
  // The start time is compared as text, and a pid used again by a later process fails here.
  for (int i = 3; i <= 22 && fields >> field; ++i)
    if (i == 22) return field == start;
  return false;
}

// Adds up allocated blocks, not file lengths, so a sparse file counts for what it occupies. lstat
// measures a link itself, and a path that is not there gives 0.
uint64_t disk_bytes(const std::string &path) {
  std::set<std::pair<dev_t, ino_t>> seen;
  uint64_t bytes = 0;
  auto add = [&](const std::string &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) == 0 && seen.insert({st.st_dev, st.st_ino}).second)
      bytes += static_cast<uint64_t>(st.st_blocks) * 512;
  };
  add(path);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    add(it->path().string());
  return bytes;
}

// Decimal units: 1,234,000,000 gives "1.2 GB" and 12,345 gives "12 KB".
std::string bytes_text(uint64_t bytes) {
  char s[32];
  if (bytes >= 1000000000ull) std::snprintf(s, sizeof s, "%.1f GB", bytes / 1e9);
  else if (bytes >= 1000000ull) std::snprintf(s, sizeof s, "%.0f MB", bytes / 1e6);
  else std::snprintf(s, sizeof s, "%.0f KB", bytes / 1e3);
  return s;
}

Pruned prune_builds(const std::string &root, size_t keep, size_t keep_programs, const std::set<std::string> &spare) {
  Pruned p;
  const std::vector<std::string> builds = folders_by_time(root, build_used);
  for (size_t i = 0; i < builds.size(); ++i) {
    const std::string &b = builds[i];
    // `spare` is matched by the exact path text, so its entries must spell `root` the way it is
    // passed here.
    if (i < keep || spare.count(b)) {
      // Kept: its older programs go, but not one in use or spared.
      const std::vector<std::string> programs = folders_by_time(b + "/programs", mtime);
      // The list is newest first: with keep_programs 2 and five folders, indexes 2, 3 and 4 are
      // the candidates.
      for (size_t k = keep_programs; k < programs.size(); ++k) {
        if (spare.count(programs[k])) continue;
        const uint64_t bytes = disk_bytes(programs[k]);
        if (remove_unheld(programs[k], {programs[k] + "/lock"})) {
          p.removed_inner.push_back(programs[k]);
          p.removed_bytes += bytes;
        }
      }
      p.kept.push_back(b);
      // Measured after the inner removals, so what they freed is not counted as kept.
      p.kept_bytes += disk_bytes(b);
      continue;
    }
    // Measured first, since nothing is left to measure after the removal.
    const uint64_t bytes = disk_bytes(b);
    if (remove_unheld(b, build_locks(b))) {
      p.removed.push_back(b);
      p.removed_bytes += bytes;
    } else {
      p.kept.push_back(b), p.in_use.push_back(b);
      p.kept_bytes += bytes;
    }
  }
  return p;
}

Pruned stale_runs(const std::string &root, double grace_seconds) {
  Pruned p;
  const double t = now();
  for (const std::string &run : folders_by_time(root, mtime, "leg.")) {
    const std::string owner = run + "/owner";
    // An owner file decides alone, however old the folder is. Without one age decides: with a
    // grace of 60, a folder last changed 61 seconds ago is gone.
    const bool gone = fs::exists(owner) ? !owner_alive(owner) : t - mtime(run) > grace_seconds;
    const uint64_t bytes = disk_bytes(run);
    if (gone) {
      p.removed.push_back(run), p.removed_bytes += bytes;
    } else {
      p.kept.push_back(run), p.in_use.push_back(run), p.kept_bytes += bytes;
    }
  }
  return p;
}

std::string pruned_line(const std::string &who, const std::string &root, const std::string &one,
                        const std::string &many, const Pruned &p, const std::string &limit, bool done) {
  if (p.removed.empty() && p.removed_inner.empty()) return "";
  // When only inner folders went this reads "0" and `many`, followed by the count of programs
  // folders.
  std::string removed = plural(p.removed.size(), one, many);
  if (!p.removed_inner.empty())
    removed += " and " + plural(p.removed_inner.size(), "older programs folder", "older programs folders");
  std::string s = who + ": " + root + ": " + (done ? "removed " : "removing ") + removed + " (" +
                  bytes_text(p.removed_bytes) + "), kept " + std::to_string(p.kept.size()) + " (" +
                  bytes_text(p.kept_bytes) + (limit.empty() ? "" : "; " + limit);
  if (!p.in_use.empty()) s += "; " + std::to_string(p.in_use.size()) + " of them in use";
  return s + ")";
}
