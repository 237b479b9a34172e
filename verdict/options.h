// The verdict tool's command line.
#pragma once

#include <string>
#include <vector>

#include "display_model.h"
#include "page_layout.h"
#include "xvfb.h"

struct ProgramChoice {
  std::vector<std::string> command;  // empty: the program as built
  std::string title;                 // the window to capture; empty: any
};

struct VerdictOptions {
  std::string sheet;                 // the sheet each program gets as sheet.bmp
  std::string out = "page-report";   // the report's folder
  std::string display;               // empty: a private Xvfb; "current": $DISPLAY
  double timeout_s = 10;             // for the page, and for the end after the key
  double exit_timeout_s = 0;         // for the end after the key instead, when > 0
  int depth = 24;                    // of the private Xvfb's screen
  std::string screen = kDefaultScreenSize;  // its size, "WIDTHxHEIGHT"
  Converter converter = Converter::x11;  // whose conversion puts the page on the visual
  bool client_window = false;        // the page is the window's one child window
  bool client_area = false;          // the page is the client area in Wine's own frame of the window
  bool keys_by_person = false;       // a person at the screen presses each key
  ProgramChoice programs[kProgramCount];  // indexed by program_index()
  std::string library_description;   // what library is judged, for the reports
  std::string library_file;          // the Allegro library both must load; empty: any
  std::string results;               // --results: the verdict as JSON into this file; empty: none
  std::string junit;                 // --junit: the verdict as JUnit XML into this file; empty: none
  std::string program_dir;           // --programs: the programs from here; empty: as built
  std::string launcher;              // --launcher: each program run through this command
  std::vector<std::string> env;      // --env NAME=VALUE, for both programs
  std::string driver;                // --driver: the graphics driver asked for (Linux builds)
  std::string strict;                // --strict MODE: under the strict DirectDraw (stop, record, forward); "": not
  bool help = false;
  bool frames = false;               // --frames: list the sheet's frames and end
};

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
// What a bad command line prints after its reason: one line, e.g.
// "verdict --help says what each option takes".
std::string verdict_usage_pointer(const char *argv0);

// The --frames text: one line per frame of the sheet, in the order the
// programs cut them: its name, the x and y of its top left on the sheet and
// its size, e.g. "fuel[1] 24 32 24".
std::string frames_list();
