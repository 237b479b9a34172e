/*
 * Puts a file in place whole or not at all, and checks beforehand whether a folder or a path can
 * take one. OutputFiles::write fills a temporary file beside the target and renames it, with the
 * temporary name registered for removal at a signal in between. It makes no folder and does not
 * ask may_replace, so a caller that needs either check calls it before writing.
 */
#include "output_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "process.h"

namespace fs = std::filesystem;

namespace {

// Where a file is written before it is renamed into place: a short name in
// the same folder, whatever the length of the file's own name.
const char kTemporaryName[] = ".verdict-XXXXXX";

// "out/a.png" gives "out", "/a.png" gives "/" and "a.png" gives ".". The temporary file must lie
// in the target's folder because a rename cannot cross file systems.
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// write() may take fewer bytes than it is given, so the loop goes on from where it stopped. A
// return of 0 sets no errno, so EIO is put there for the caller.
bool write_all(int fd, const std::string &bytes) {
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string shown_path(const std::string &path) {
  if (path.size() <= 160) return path;
  return path.substr(0, 80) + "..." + path.substr(path.size() - 40) + " (a path of " +
         std::to_string(path.size()) + " bytes)";
}

bool OutputFiles::write(const std::string &path, const std::string &bytes) {
  auto fail = [&](int e) {
    failures_.push_back(shown_path(path) + ": " + std::strerror(e));
    std::error_code ec;
    fs::remove(path, ec);
    return false;
  };
  // mkstemp replaces the X's in this string, which from then on holds the real name.
  std::string temporary = folder_of(path) + "/" + kTemporaryName;
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return fail(errno);
  remove_at_signal(temporary);
  // Made 0600; given the mode any new file of this program gets.
  const mode_t mask = umask(0);
  // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives mode
  // 0644.
  umask(mask);
  int e = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) ? 0 : errno;
  // A file system may report a full disk only when the file is closed.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0 && ending_on_signal()) e = EINTR;
  if (e == 0 && std::rename(temporary.c_str(), path.c_str()) != 0) e = errno;
  if (e != 0) ::unlink(temporary.c_str());
  keep_at_signal(temporary);
  return e == 0 || fail(e);
}

bool prepare_output_folder(const std::string &dir, size_t longest_name, std::string *error) {
  auto fail = [&](const std::string &why) {
    *error = why;
    return false;
  };
  if (dir.empty()) return fail("the report's folder is an empty name");
  // +1 for the slash, and room for the temporary name each file is first
  // written to.
  const size_t longest = dir.size() + 1 + std::max(longest_name, sizeof kTemporaryName - 1);
  // PATH_MAX counts the closing zero byte, so a path of exactly that length is already too long.
  if (longest >= PATH_MAX)
    return fail("the report's folder " + shown_path(dir) + " is too long a path: the paths of its files would be " +
                std::to_string(longest) + " bytes, over the system's limit of " + std::to_string(PATH_MAX - 1));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail("cannot make the report's folder " + shown_path(dir) + ": " + ec.message());
  if (!fs::is_directory(dir, ec))
    return fail("the report's folder " + shown_path(dir) + " is not a folder" +
                (ec ? ": " + ec.message() : std::string()));
  if (access(dir.c_str(), W_OK | X_OK) != 0)
    return fail("cannot write into the report's folder " + shown_path(dir) + ": " + std::strerror(errno));
  return true;
}

bool may_replace(const std::string &path, bool (*ours)(const std::string &bytes), std::string *error) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link is refused as no plain file, whatever it
  // points to.
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return true;
    return *error = shown_path(path) + ": " + std::strerror(errno), false;
  }
  if (S_ISDIR(st.st_mode)) return *error = shown_path(path) + " is a folder; give the path of a file", false;
  if (!S_ISREG(st.st_mode)) return *error = shown_path(path) + " is not a plain file", false;
  if (!ours) return true;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return *error = shown_path(path) + ": " + std::strerror(errno), false;
  std::string bytes;
  char buffer[65536];
  // Stops once 64 MiB are held; of a longer file, ours sees the beginning.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && bytes.size() < (64u << 20);)
    bytes.append(buffer, n);
  std::fclose(f);
  if (!ours(bytes))
    return *error = shown_path(path) + " is a file the verdict did not write; it is left as it is", false;
  return true;
}
