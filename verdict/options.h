// The verdict tool's command line.
#pragma once

#include <string>
#include <vector>

#include "page_layout.h"

struct ProgramChoice {
  std::vector<std::string> command;  // empty: the program as built
  std::string title;                 // the window to capture; empty: any
};

struct VerdictOptions {
  std::string sheet;                 // the sheet each program gets as sheet.bmp
  std::string out = "page-report";   // the report's folder
  std::string display;               // empty: a private Xvfb; "current": $DISPLAY
  double timeout_s = 10;             // for the page, and for the end after the key
  ProgramChoice programs[2];         // sysbuf_test, membuf_test
  std::string library_description;   // what library is judged, for the reports
  std::string library_file;          // the Allegro library both must load; empty: any
  bool help = false;
};

// Index of a program in VerdictOptions::programs and everywhere else.
inline int program_index(Program p) { return p == Program::sysbuf ? 0 : 1; }
constexpr Program kPrograms[2] = {Program::sysbuf, Program::membuf};

// Splits a command line into words as a POSIX shell does, quoting only:
// blanks separate words; '...' keeps everything literally; "..." keeps all
// but \" and \\; a backslash outside quotes keeps the next character.  No
// variables, no globbing.  False, with *error set, on an open quote.
bool split_command(const std::string &line, std::vector<std::string> *words, std::string *error);

// False, with *error set, on a bad command line.  A program's window title
// defaults to its name, the sheet to `default_sheet`.
bool parse_verdict_options(int argc, char **argv, const std::string &default_sheet,
                           VerdictOptions *options, std::string *error);

// The --help text.
std::string verdict_usage(const char *argv0);
