// Where a program of the build finds the build's files and the project's
// (lib/build_tree/build_tree.h), and that no compile definition holds the
// path of either folder: then a clone's build compiles to the objects of any
// other clone's, and a compiler cache they share serves it whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "process.h"  // read_file
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// An entry of the build's CMakeCache.txt: "NAME:TYPE=VALUE".
std::string cache_entry(const std::string &name) {
  std::istringstream in(read_file(build_file("CMakeCache.txt")));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find('=') + 1);
  return "";
}

TEST(BuildTree, FindsTheBuildAndTheProjectFromWhereTheProgramRuns) {
  ASSERT_FALSE(cache_entry("CMAKE_CACHEFILE_DIR").empty()) << "no CMakeCache.txt in " << build_file("");
  EXPECT_EQ(fs::path(build_file("")), fs::canonical(cache_entry("CMAKE_CACHEFILE_DIR")));
  EXPECT_EQ(fs::path(project_file("")), fs::canonical(cache_entry("CMAKE_HOME_DIRECTORY")));
  EXPECT_EQ(fs::read_symlink("/proc/self/exe").parent_path(), fs::path(build_file("tests")));
  // Every path the same way: no "." or ".." steps, no closing "/".
  EXPECT_EQ(build_file("tests/../data/./draw_sheet"), build_file("data/draw_sheet"));
  EXPECT_EQ(build_file("tests/"), build_file("tests"));
  EXPECT_EQ(project_file("tools/../data/sheet.bmp"), committed_sheet());
  EXPECT_TRUE(fs::is_regular_file(committed_sheet())) << committed_sheet();
  EXPECT_TRUE(fs::is_regular_file(draw_sheet_tool())) << draw_sheet_tool();
}

// Each compile command of the build (compile_commands.json), as CMake gives
// it: the build's folder and the project's may stand in its paths of
// sources and include folders, which the compiler cache writes relative,
// but never in the value of a -D, which it cannot.
TEST(BuildTree, NoCompileDefinitionHoldsTheBuildsOrTheProjectsFolder) {
  const nlohmann::json commands =
      nlohmann::json::parse(read_file(build_file("compile_commands.json")), nullptr, false);
  ASSERT_TRUE(commands.is_array()) << "no compile_commands.json in " << build_file("");
  EXPECT_GT(commands.size(), 50u);
  const std::string folders[] = {cache_entry("CMAKE_CACHEFILE_DIR"), cache_entry("CMAKE_HOME_DIRECTORY")};
  int definitions_seen = 0;
  for (const nlohmann::json &c : commands) {
    const std::string command = c.value("command", "");
    if (command.find(" -DVERDICT_DRIVER_PROBE=") != std::string::npos) ++definitions_seen;
    for (const std::string &folder : folders)
      for (size_t at = command.find(folder); !folder.empty() && at != std::string::npos;
           at = command.find(folder, at + 1)) {
        const size_t option = command.rfind(" -", at);
        EXPECT_FALSE(option != std::string::npos && command.compare(option, 3, " -D") == 0)
            << c.value("file", "") << ": " << command.substr(option, at + folder.size() - option);
      }
  }
  EXPECT_GT(definitions_seen, 0) << "the verdict's compile commands were not among them";
}

}  // namespace
