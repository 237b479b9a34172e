/*
 * Compiles an expression once, at construction, and runs it on each text; both queries share one
 * helper that copies the groups out.
 */
#include "pattern.h"

#include <regex>

struct Pattern::Compiled {
  std::regex regex;
};

Pattern::Pattern(const std::string &ecmascript) : compiled_(new Compiled{std::regex(ecmascript)}) {}

// Defined here because unique_ptr can delete Compiled only where it is complete.
Pattern::~Pattern() = default;

namespace {

bool groups_of(bool matched, const std::smatch &m, std::vector<std::string> *groups) {
  // Without a match *groups keeps its old content.
  if (matched && groups) groups->assign(m.begin(), m.end());
  return matched;
}

}  // namespace

bool Pattern::matches(const std::string &text, std::vector<std::string> *groups) const {
  std::smatch m;
  return groups_of(std::regex_match(text, m, compiled_->regex), m, groups);
}

bool Pattern::found_in(const std::string &text, std::vector<std::string> *groups) const {
  std::smatch m;
  return groups_of(std::regex_search(text, m, compiled_->regex), m, groups);
}
