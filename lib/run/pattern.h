// Regular expressions (std::regex's ECMAScript grammar) behind a plain
// interface, compiled in a file of their own: <regex> costs every file that
// includes it seconds of compiling, and a fresh clone's first command
// compiles each of those files.
#pragma once

#include <memory>
#include <string>
#include <vector>

class Pattern {
 public:
  explicit Pattern(const std::string &ecmascript);
  ~Pattern();
  Pattern(const Pattern &) = delete;
  Pattern &operator=(const Pattern &) = delete;

  // Whether the whole of `text` matches; *groups then holds the match and
  // each group in turn ("" for a group that took no part).
  bool matches(const std::string &text, std::vector<std::string> *groups = nullptr) const;
  // Whether a part of `text` matches: the first such part, into *groups.
  bool found_in(const std::string &text, std::vector<std::string> *groups = nullptr) const;

 private:
  struct Compiled;
  std::unique_ptr<const Compiled> compiled_;
};
