#include "test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>

#include "page_compare.h"
#include "png_file.h"
#include "process.h"

std::string program_param_name(const ::testing::TestParamInfo<Program> &info) {
  return program_short_name(info.param);
}

std::string find_on_path(const std::string &name) {
  const char *path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':'))
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return "";
}

std::regex check_diagnostic(const std::string &text, int line) {
  std::string quoted = std::regex_replace(text, std::regex(R"([\[\]&])"), R"(\$&)");
  std::string number = line ? std::to_string(line) : "[0-9]+";
  return std::regex("^main\\.cpp:" + number + ": check \"" + quoted + "\" failed(: .*)?\n$");
}

std::string shipped_program(Program p) { return std::string(BUILD_DIR) + "/" + program_name(p); }

std::string unprofiled_program(Program p) {
  return std::string(BUILD_DIR) + "/" + program_name(p) + "_unprofiled";
}

std::string interposer_library() { return INTERPOSER; }

std::string project_file(const std::string &path) { return std::string(SOURCE_DIR) + "/" + path; }

std::string committed_sheet() { return project_file("data/sheet.bmp"); }

std::string draw_sheet_tool() { return DRAW_SHEET; }

void draw_sheet(const std::string &path, int w, int h) {
  std::string error;
  ExitStatus st;
  ProcessSpec spec;
  spec.argv = {draw_sheet_tool(), path, std::to_string(w), std::to_string(h)};
  ASSERT_TRUE(run_to_end(spec, 10000, &st, &error)) << error;
  ASSERT_TRUE(st.exited && st.code == 0) << st.describe();
}

void copy_file(const std::string &from, const std::string &to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

std::string artifact_dir() {
  const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = t ? std::string(t->test_suite_name()) + "." + t->name() : "test";
  std::replace(name.begin(), name.end(), '/', '_');
  std::string dir = std::string(TESTS_BUILD_DIR) + "/test-artifacts/" + name;
  std::filesystem::create_directories(dir);
  return dir;
}

::testing::AssertionResult pages_equal(const Image &actual, const Image &expected,
                                       const std::string &label) {
  Comparison cmp = compare_pages(actual, expected);
  if (cmp.same()) return ::testing::AssertionSuccess();
  const std::string dir = artifact_dir();
  write_png(dir + "/" + label + "-actual.png", actual);
  write_png(dir + "/" + label + "-expected.png", expected);
  write_png(dir + "/" + label + "-diff.png", difference_image(actual, expected));
  return ::testing::AssertionFailure() << label << ": " << cmp.summary() << "; pictures in " << dir;
}

::testing::AssertionResult sheet_read(const std::string &path, Sheet *sheet) {
  std::string error;
  std::optional<Sheet> read = load_sheet(path, &error);
  if (!read) return ::testing::AssertionFailure() << error;
  *sheet = std::move(*read);
  return ::testing::AssertionSuccess();
}

std::vector<std::string> list_dir(const std::string &dir) {
  std::vector<std::string> names;
  for (const auto &e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
