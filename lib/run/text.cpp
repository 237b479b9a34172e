/*
 * Reads whole files and cuts lines or blank ends off text, giving back new strings.
 */
#include "text.h"

#include <fstream>
#include <sstream>

std::optional<std::string> read_text(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  // An empty file sets a fail bit on `s`, not on `in`, so it gives "" and not nullopt.
  if (in.bad()) return std::nullopt;
  return s.str();
}

std::string first_line(const std::string &text) {
  std::string line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

std::string last_line(const std::string &text) {
  const size_t end = text.find_last_not_of(" \t\r\n");
  if (end == std::string::npos) return "";
  const size_t start = text.rfind('\n', end);
  // For "a\nbc\n", `end` is 3 and `start` 1, so two characters from index 2: "bc".
  return text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
}

std::string trimmed(const std::string &s) {
  const char *blanks = " \t\r\n\v\f";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(blanks) - a + 1);
}
