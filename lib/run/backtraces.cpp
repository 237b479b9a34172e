#include "backtraces.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "pattern.h"
#include "pe_symbols.h"
#include "process.h"

namespace {

namespace fs = std::filesystem;

constexpr int kListMs = 20000;   // winedbg's list of threads
constexpr int kTraceMs = 180000;  // one debugger's backtraces: winedbg took over 60 s under a loaded suite
constexpr int kNamesMs = 20000;  // addr2line (pe_symbols.h)

std::vector<std::string> split(const std::string &text, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, sep)) parts.push_back(part);
  return parts;
}

std::string lower(std::string s) {
  for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string indented(const std::string &text, const std::string &by) {
  std::string out;
  for (const std::string &line : split(text, '\n')) out += by + line + "\n";
  return out;
}

// The tool's standard output, or why there is none.
struct ToolRun {
  bool ran = false;
  std::string out;
};

ToolRun run_tool(const TempDir &dir, const std::vector<std::string> &argv,
                 const std::map<std::string, std::optional<std::string>> &env, int timeout_ms) {
  ToolRun t;
  ProcessSpec spec{argv, "", env, dir / "out.txt", dir / "err.txt"};
  ExitStatus status;
  std::string error;
  t.ran = run_to_end(spec, timeout_ms, &status, &error);
  t.out = read_file(dir / "out.txt");
  if (!t.ran) {
    t.out += argv[0] + " gave no backtraces: " + error + "\n";
  } else if (!status.exited || status.code != 0) {
    const std::string err = read_file(dir / "err.txt");
    t.out += argv[0] + " ended with " + status.describe() + (err.empty() ? "" : ": " + err) + "\n";
  }
  return t;
}

// pid (comm) state ...: the fields after the command's name.
std::vector<std::string> stat_fields(const std::string &stat_path) {
  const std::string stat = read_file(stat_path);
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::istringstream in(stat.substr(close + 1));
  std::string f;
  while (in >> f) fields.push_back(f);
  return fields;
}


// `s` without the blanks at its end (its start is kept: an indented block
// stays indented).
std::string without_trailing_blanks(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// One line a thread: its name, state and what it waits in, from /proc.
std::string kernel_threads(pid_t pid) {
  std::vector<std::pair<long, std::string>> lines;
  std::error_code ec;
  const std::string task = "/proc/" + std::to_string(pid) + "/task";
  for (const auto &entry : fs::directory_iterator(task, ec)) {
    const std::string tid = entry.path().filename().string();
    const std::vector<std::string> fields = stat_fields(entry.path() / "stat");
    const std::string wchan = without_trailing_blanks(read_file(entry.path() / "wchan"));
    std::string line = "thread " + tid + " " + without_trailing_blanks(read_file(entry.path() / "comm")) + ": " +
                       (fields.empty() ? "?" : fields[0]);
    if (!wchan.empty() && wchan != "0") line += ", waiting in " + wchan;
    lines.emplace_back(std::atol(tid.c_str()), line);
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto &l : lines) out += "  " + l.second + "\n";
  return out;
}

std::vector<std::string> command_line(pid_t pid) {
  return split(read_file("/proc/" + std::to_string(pid) + "/cmdline"), '\0');
}

std::string environment_value(pid_t pid, const std::string &name) {
  for (const std::string &setting : split(read_file("/proc/" + std::to_string(pid) + "/environ"), '\0'))
    if (setting.compare(0, name.size() + 1, name + "=") == 0) return setting.substr(name.size() + 1);
  return "";
}

// Wine's Unix side of either machine type is mapped into every Wine process.
bool is_wine(pid_t pid) {
  const std::string maps = read_file("/proc/" + std::to_string(pid) + "/maps");
  return maps.find("/x86_64-unix/ntdll.so") != std::string::npos ||
         maps.find("/i386-unix/ntdll.so") != std::string::npos;
}

// The Wine loader a Wine process runs in (wine64 for a 64-bit program, wine
// for a 32-bit one), which runs Wine's debugger of the same machine type:
// the winedbg command runs whichever loader Debian's wine picks, the 32-bit
// one when wine32 is installed, and that one sees no 64-bit program's
// threads.
std::string wine_loader_of(pid_t pid) {
  std::error_code ec;
  std::string loader = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
  const std::string preloader = "-preloader";
  if (loader.size() > preloader.size() && loader.compare(loader.size() - preloader.size(), preloader.size(), preloader) == 0)
    loader.erase(loader.size() - preloader.size());
  return loader;
}

// A shell or a command that only waits for another, by the file it runs:
// its state is enough.
bool is_glue(pid_t pid) {
  std::error_code ec;
  const std::string name = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).filename().string();
  return name == "bash" || name == "sh" || name == "dash" || name == "sleep" || name == "timeout";
}

// The Windows threads of the Windows processes named `exe` (a file name,
// as winedbg lists them), from winedbg's "info thread": pid -> tids, in hex.
std::vector<std::pair<std::string, std::vector<std::string>>> windows_threads(const std::string &listing,
                                                                              const std::string &exe) {
  std::vector<std::pair<std::string, std::vector<std::string>>> found;
  bool ours = false;
  static const Pattern process_line(R"(^([0-9a-fA-F]{8}) (.*)$)");
  static const Pattern thread_line(R"(^\s+([0-9a-fA-F]{8})\s)");
  std::vector<std::string> m;
  for (const std::string &line : split(listing, '\n')) {
    if (process_line.matches(line, &m)) {
      ours = lower(without_trailing_blanks(m[2])) == lower(exe);
      if (ours) found.push_back({m[1], {}});
    } else if (ours && thread_line.found_in(line, &m)) {
      found.back().second.push_back(m[1]);
    }
  }
  return found;
}

// Names the frames of the program itself (and so of the library linked into
// it): "0x... in membuf_test (+0x...)" lines, and those winedbg named in
// part ("0x... update_matching_window+0x2f [wddwin.c:?] in membuf_test
// (0x...)"), get "-> function at file:line" from the program's own debug
// information (pe_symbols.h; the innermost function where code was inlined).
std::string named_frames(const std::string &trace, const std::string &exe_path) {
  const std::string module = lower(fs::path(exe_path).stem().string());
  static const Pattern frame(R"(0x([0-9a-fA-F]+) (?:.*? )?in ([^ ]+) \()");
  std::vector<std::string> lines = split(trace, '\n');
  std::vector<size_t> at;
  std::vector<std::uint64_t> addresses;
  std::vector<std::string> m;
  for (size_t i = 0; i < lines.size(); ++i)
    if (frame.found_in(lines[i], &m) && lower(m[2]) == module) {
      at.push_back(i);
      addresses.push_back(std::stoull(m[1], nullptr, 16));
    }
  if (at.empty()) return trace;
  std::vector<std::vector<SourceSite>> sites;
  std::string error;
  if (!name_addresses(exe_path, addresses, kNamesMs, &sites, &error)) return trace + error + "\n";
  for (size_t k = 0; k < at.size(); ++k)
    lines[at[k]] += "  -> " + (sites[k].empty() ? std::string("?? ??:0") : describe_site(sites[k].front()));
  std::string out;
  for (const std::string &line : lines) out += line + "\n";
  return out;
}

}  // namespace

// Wine's frames by Wine's own source paths: winedbg gives each as the path
// Wine was built at, as a Windows path ("[Z:\\home\\me\\wine\\dlls\\user32\\message.c:123]"),
// which says where that tree was, not where in Wine the frame is; each
// becomes the path in Wine's tree ("[dlls/user32/message.c:123]"), from its
// first folder of Wine's top (dlls, include, libs, loader, programs, server).
std::string wine_source_paths(const std::string &trace) {
  static const Pattern built_at(R"(\[[A-Za-z]:\\([^\]]*)\])");
  static const char *const tops[] = {"dlls", "include", "libs", "loader", "programs", "server"};
  std::string out;
  for (const std::string &line : split(trace, '\n')) {
    std::vector<std::string> m;
    std::string named = line;
    if (built_at.found_in(line, &m)) {
      const std::vector<std::string> parts = split(m[1], '\\');
      size_t top = parts.size();
      for (size_t i = 0; i + 1 < parts.size() && top == parts.size(); ++i)
        for (const char *t : tops)
          if (lower(parts[i]) == t) top = i;
      if (top < parts.size()) {
        std::string path;
        for (size_t i = top; i < parts.size(); ++i) path += (path.empty() ? "" : "/") + parts[i];
        const size_t at = line.find(m[0]);
        named = line.substr(0, at) + "[" + path + "]" + line.substr(at + m[0].size());
      }
    }
    out += named + "\n";
  }
  return out;
}

namespace {

// A Wine process's program as a Unix path: a process started by another
// Windows process has the Windows path in its command line ("Z:\\dir\\x.exe",
// drive Z: being the Unix root).
std::string unix_program_path(std::string path) {
  if (path.size() > 2 && (path[0] == 'Z' || path[0] == 'z') && path[1] == ':') path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::string wine_backtraces(const TempDir &dir, pid_t pid) {
  const std::vector<std::string> argv = command_line(pid);
  if (argv.empty()) return "  (its command line could not be read)\n";
  const std::string exe_path = unix_program_path(without_trailing_blanks(argv[0]));
  std::map<std::string, std::optional<std::string>> env{{"WINEDEBUG", "-all"}};
  const std::string prefix = environment_value(pid, "WINEPREFIX");
  if (!prefix.empty()) env["WINEPREFIX"] = prefix;
  const std::string loader = wine_loader_of(pid);
  if (loader.empty()) return "  (its Wine loader could not be read)\n";
  const ToolRun listing = run_tool(dir, {loader, "winedbg", "--command", "info thread"}, env, kListMs);
  const auto processes = windows_threads(listing.out, fs::path(exe_path).filename().string());
  if (processes.empty())
    return "  Windows threads: no process " + fs::path(exe_path).filename().string() +
           " in winedbg's list:\n" + indented(listing.out, "    ");
  std::string out;
  for (const auto &[wpid, tids] : processes) {
    std::ofstream commands(dir / "commands.txt");
    commands << "attach 0x" << wpid << "\n";
    for (const std::string &tid : tids) commands << "bt 0x" << tid << "\n";
    commands << "detach\n";
    commands.close();
    const ToolRun traced = run_tool(dir, {loader, "winedbg", "--file", dir / "commands.txt"}, env, kTraceMs);
    // One "Backtrace:" a thread, in the order asked.
    std::string text = wine_source_paths(named_frames(traced.out, exe_path));
    std::string labelled;
    size_t next = 0;
    for (const std::string &line : split(text, '\n')) {
      if (line.rfind("Backtrace:", 0) == 0 && next < tids.size()) {
        labelled += "Windows thread 0x" + tids[next++] + " of Windows process 0x" + wpid + ":\n";
        continue;
      }
      labelled += line + "\n";
    }
    out += indented(without_trailing_blanks(labelled), "  ");
  }
  return out;
}

std::string gdb_backtraces(const TempDir &dir, pid_t pid) {
  const ToolRun traced = run_tool(dir,
                                  {"gdb", "-p", std::to_string(pid), "-batch", "-nx", "-ex", "set pagination off",
                                   "-ex", "thread apply all bt"},
                                  {}, kTraceMs);
  std::string kept;
  for (const std::string &line : split(traced.out, '\n')) {
    if (line.rfind("[New LWP", 0) == 0 || line.rfind("[Thread debugging", 0) == 0 ||
        line.rfind("Using host libthread_db", 0) == 0 || line.empty())
      continue;
    kept += line + "\n";
  }
  return indented(without_trailing_blanks(kept), "  ");
}

}  // namespace

std::string thread_backtraces(pid_t root, pid_t program) {
  const TempDir dir("backtraces");
  if (dir.path().empty()) return "no backtraces: cannot make a temporary folder\n";
  // The process and its descendants, parents first; then the program's own
  // process and its descendants when it is not among them.
  std::vector<ProcessState> tree = process_tree(root);
  std::string out;
  if (program > 0 && program != root &&
      std::none_of(tree.begin(), tree.end(), [&](const ProcessState &p) { return p.pid == program; })) {
    const std::vector<ProcessState> own = process_tree(program);
    out += "process " + std::to_string(program) + ", whose window showed the page, is not below process " +
           std::to_string(root) + (own.empty() ? ", and it has gone\n" : "\n");
    tree.insert(tree.end(), own.begin(), own.end());
  }
  if (tree.empty()) return out + "no backtraces: process " + std::to_string(root) + " has gone\n";
  for (const ProcessState &p : tree) {
    std::string command;
    for (const std::string &a : command_line(p.pid)) command += (command.empty() ? "" : " ") + a;
    out += "process " + std::to_string(p.pid) + " " + p.name + " (" + std::string(1, p.state) + "): " + command +
           "\n" + kernel_threads(p.pid);
    if (is_glue(p.pid)) continue;
    out += is_wine(p.pid) ? wine_backtraces(dir, p.pid) : gdb_backtraces(dir, p.pid);
  }
  return out;
}
