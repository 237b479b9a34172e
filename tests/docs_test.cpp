// The docs say what the commands do: each command's synopsis in its --help
// is, word for word, every synopsis of it in README.md and doc/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"
#include "test_support.h"

namespace {

struct Command {
  const char *path;                // as the docs name it
  std::vector<std::string> help;   // the command line that prints its --help
};

std::vector<Command> commands() {
  const std::string src = project_file("");
  auto shell = [&src](const char *path) { return std::vector<std::string>{"bash", src + "/" + path, "--help"}; };
  return {
      {"build/verdict/verdict", {build_file(VERDICT_TOOL), "--help"}},
      {"tools/show_pages.sh", shell("tools/show_pages.sh")},
      {"tools/matrix.sh", shell("tools/matrix.sh")},
      {"tools/build_library.sh", shell("tools/build_library.sh")},
      {"windows/verdict.sh", shell("windows/verdict.sh")},
      {"windows/build.sh", shell("windows/build.sh")},
      {"bench/matrix_stress.sh", shell("bench/matrix_stress.sh")},
      {"bench/stress.sh", shell("bench/stress.sh")},
      {"bench/library_bench.sh", shell("bench/library_bench.sh")},
      {"bench/page_bench.sh", shell("bench/page_bench.sh")},
      {"bench/where_cost_goes.sh", shell("bench/where_cost_goes.sh")},
      {"build/bench/first_command_bench", {build_file(FIRST_COMMAND_BENCH), "--help"}},
      {"build/bench/verdict_bench", {build_file(VERDICT_BENCH), "--help"}},
      {"build/bench/suite_bench", {build_file(SUITE_BENCH), "--help"}},
      {"build/bench/windows_leg_bench", {build_file(WINDOWS_LEG_BENCH), "--help"}},
  };
}

std::vector<std::string> words(const std::string &s) {
  std::istringstream in(s);
  std::vector<std::string> w;
  for (std::string word; in >> word;) w.push_back(word);
  return w;
}

std::string joined(const std::vector<std::string> &w, size_t from) {
  std::string s;
  for (size_t i = from; i < w.size(); ++i) s += (s.empty() ? "" : " ") + w[i];
  return s;
}

bool continues(const std::string &line) {
  const size_t first = line.find_first_not_of(' ');
  return first != std::string::npos && first > 0 && line[first] == '[';
}

// The synopses of `path` in `text`: a line whose first word (after
// "usage:") is the command, its next one an option in brackets, with the
// lines below it that go on with one; each as its words after the command.
std::vector<std::string> synopses(const std::string &text, const std::string &path, bool any_folder) {
  std::vector<std::string> lines, found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  const std::string name = std::filesystem::path(path).filename();
  for (size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> w = words(lines[i]);
    if (!w.empty() && w[0] == "usage:") w.erase(w.begin());
    if (w.size() < 2 || w[1][0] != '[') continue;
    const bool named = w[0] == path || (any_folder && std::filesystem::path(w[0]).filename() == name);
    if (!named) continue;
    std::string synopsis = joined(w, 1);
    while (i + 1 < lines.size() && continues(lines[i + 1])) synopsis += " " + joined(words(lines[++i]), 0);
    found.push_back(synopsis);
  }
  return found;
}

TEST(Docs, EverySynopsisOfACommandIsTheOneItsHelpGives) {
  const std::string src = project_file("");
  std::vector<std::string> pages = {src + "/README.md"};
  for (const auto &entry : std::filesystem::recursive_directory_iterator(src + "/doc"))
    if (entry.path().extension() == ".md") pages.push_back(entry.path());
  TempDir dir;
  for (const Command &c : commands()) {
    SCOPED_TRACE(c.path);
    ExitStatus st;
    std::string error;
    ASSERT_TRUE(run_to_end({c.help, dir.path(), {}, dir / "help.txt", dir / "help.err"}, 30000, &st, &error))
        << error;
    ASSERT_TRUE(st.exited && st.code == 0) << st.describe() << "\n" << read_file(dir / "help.err");
    // The verdict's --help names it as it was run.
    const std::vector<std::string> help = synopses(read_file(dir / "help.txt"), c.path, true);
    ASSERT_EQ(help.size(), 1u) << read_file(dir / "help.txt");
    int in_docs = 0;
    for (const std::string &page : pages)
      for (const std::string &doc : synopses(read_file(page), c.path, false)) {
        EXPECT_EQ(doc, help[0]) << page;
        ++in_docs;
      }
    EXPECT_GT(in_docs, 0) << "no doc page gives its synopsis";
  }
}

// README.md is for users: at most 250 lines; the reference is in doc/.
TEST(Docs, TheReadmeIsAtMost250Lines) {
  std::ifstream in(project_file("README.md"));
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  EXPECT_GT(n, 0);
  EXPECT_LE(n, 250);
}

}  // namespace
