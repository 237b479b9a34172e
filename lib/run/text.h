// Small readings of text that many tools make: a whole file, its first or
// last line, a line without its blanks.
#pragma once

#include <optional>
#include <string>

// A file's whole contents; nullopt when it is not there or cannot be read.
std::optional<std::string> read_text(const std::string &path);
// The first line of `text`, without its end ("\n", "\r\n").
std::string first_line(const std::string &text);
// The last line of `text` that is not blank, without its end.
std::string last_line(const std::string &text);
// `s` without the blanks (spaces, tabs, line ends) at either end.
std::string trimmed(const std::string &s);
