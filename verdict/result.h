// What one verdict found: how each program ran, how its page compares with
// the expected one, and how the two pages compare with each other.  Filled
// in by verdict_run.cpp; shown by report_text.cpp and report_html.cpp.
// A region is one of the 22 cells, a caption or the background.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "page_compare.h"
#include "page_layout.h"
#include "page_run.h"

struct ProgramVerdict {
  Program program = Program::sysbuf;
  std::vector<std::string> command;  // as run
  std::string title;                 // the window looked for; empty: any

  bool have_expected = false;
  Image expected;

  bool ran = false;  // started (run holds what happened)
  PageRunResult run;

  bool judged = false;  // the page was seen and compared (cmp holds the result)
  Comparison cmp;

  // Why this program could not be judged or did not run as it should; empty
  // when it did.  Any problem makes the verdict's exit status 2.
  std::vector<std::string> problems;

  // The Allegro libraries (liballeg*) the process had mapped when its page
  // was shown: the library really judged.  Empty for a program linked
  // statically or run through a wrapper that is not the program.
  std::vector<std::string> allegro_loaded;

  // The pictures written, relative to the report's folder; empty when not.
  std::string page_png, expected_png, diff_png;

  bool right() const { return judged && cmp.same(); }
  // The command as the reports show it: its words joined by spaces, a word
  // with blanks, quotes or shell characters in single quotes.
  std::string command_line() const;
};

struct Verdict {
  std::string sheet;       // the sheet given
  std::string library_description;  // --library-description
  std::string library_file;         // --library-file, as a real path; empty: any
  std::string display;     // the X server used, e.g. ":3"
  bool private_display = true;
  bool have_sheet = false;
  Image sheet_pixels;      // the sheet as the library decodes it
  std::string sheet_png;   // written from sheet_pixels, relative; empty when not

  // Why nothing could be run at all (no display); empty otherwise.
  std::string problem;

  ProgramVerdict programs[2];  // indexed by program_index()

  bool compared = false;   // both pages seen: `between` holds sysbuf against membuf
  Comparison between;      // actual = sysbuf_test's page, expected = membuf_test's
  std::string between_png;

  // 0 every region of both pages right, 1 some region differs, 2 a problem.
  int exit_status() const;
  // One line saying which, e.g. "2 regions differ: sysbuf_test masked_blit
  // fuel[1], membuf_test background"; for a problem, each program's last.
  std::string headline() const;
};
