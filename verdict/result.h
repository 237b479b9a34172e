// What one verdict found: how each program ran, how its page compares with
// the expected one, and how the two pages compare with each other.  Filled
// in, judged and all, by run.cpp; only shown by report_text.cpp,
// report_html.cpp and report_pictures.cpp.  A region is one of the 22 cells,
// a caption or the background.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "expected_page.h"
#include "image.h"
#include "page_compare.h"
#include "page_layout.h"
#include "page_run.h"

// "sysbuf_test against membuf_test": the comparison of the two pages.
std::string between_title();

// What a line of a program's stderr starts with when it reports a retry.
extern const char *const kRetryPrefix;

struct ProgramVerdict {
  Program program = Program::sysbuf;
  std::vector<std::string> command;  // as run
  std::string title;                 // the window looked for; empty: any

  bool have_expected = false;
  Image expected;

  bool ran = false;  // started (run holds what happened)
  PageRunResult run;
  // The lines of its stderr that report a start made again (by
  // windows/run.sh, under Wine), in order.
  std::vector<std::string> retries;

  bool judged = false;  // the page was seen and compared (cmp holds the result)
  Comparison cmp;
  Image diff;           // when judged: difference_image(run.page, expected)

  // Why this program could not be judged or did not run as it should; empty
  // when it did.  Any problem makes the verdict's exit status 2.
  std::vector<std::string> problems;

  // The Allegro libraries (liballeg*) the process had mapped when its page
  // was shown: the library really judged.  Empty for a program linked
  // statically or run through a wrapper that is not the program.
  std::vector<std::string> allegro_loaded;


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
  int depth = 0;           // its screen's depth, once it answered
  bool private_display = true;
  std::optional<Sheet> decoded;  // the sheet as the library decodes it, when it can

  // Why nothing could be run at all (no display); empty otherwise.
  std::string problem;

  ProgramVerdict programs[kProgramCount];  // indexed by program_index()

  bool compared = false;   // both pages seen: `between` holds the first program against the second
  Comparison between;      // actual = sysbuf_test's page, expected = membuf_test's
  Image between_diff;      // when compared and both are pages: where they differ

  // 0 every region of both pages right, 1 some region differs, 2 a problem.
  int exit_status() const;
  // One line saying which, e.g. "2 regions differ: sysbuf_test masked_blit
  // fuel[1], membuf_test background"; for a problem, each program's last.
  std::string headline() const;
};
