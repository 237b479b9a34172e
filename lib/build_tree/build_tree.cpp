#include "build_tree.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

const fs::path &build_top() {
  static const fs::path top = [] {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    for (fs::path dir = exe.parent_path(); !ec && !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
      if (dir == dir.root_path()) break;
    }
    return fs::path();
  }();
  return top;
}

// TOP/RELATIVE without "." and ".." steps or a closing "/".
std::string under(const fs::path &top, const std::string &relative) {
  fs::path p = (top / relative).lexically_normal();
  if (!p.has_filename() && p != p.root_path() && !p.empty()) p = p.parent_path();
  return p.string();
}

}  // namespace

std::string build_file(const std::string &relative) { return under(build_top(), relative); }

// BUILD_TREE_PROJECT: the project's top from the build's, both with their
// links resolved as /proc/self/exe has them.
std::string project_file(const std::string &relative) {
  return under(build_file(BUILD_TREE_PROJECT), relative);
}
