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
#include "outcome.h"
#include "page_compare.h"
#include "page_layout.h"
#include "page_run.h"
#include "run_info.h"
#include "strict_evidence.h"
#include "x_display.h"
#include "xvfb.h"

// "sysbuf_test against membuf_test": the comparison of the two pages.
std::string between_title();

// "x11: the library's X11 driver", "windows: ...".
std::string converter_description(Converter c);

struct ProgramVerdict {
  Program program = Program::sysbuf;
  std::vector<std::string> command;  // as run
  std::string title;                 // the window looked for; empty: any

  bool have_expected = false;
  Image expected;  // the 32-bit page computed from the sheet, 0xRRGGBB

  bool ran = false;  // started (run holds what happened)
  PageRunResult run;
  // The starts made again (by windows/run.sh, under Wine: the lines of its
  // stderr that report them) and the keys pressed again, in order.
  std::vector<Retry> retries;

  // Once the page is seen: how its visual (run.visual) shows a page, when
  // there is a model for it; then the expected page in the visual's pixel
  // values, both pages as the display shows them, and for a colormapped
  // visual the cells the expected page uses that hold a wrong colour.
  std::optional<DisplayModel> model;
  Image expected_pixels;
  Image expected_shown;
  Image page_shown;
  int cells_used = 0;
  std::vector<CellFault> colormap_faults;

  bool judged = false;  // the page was seen and compared (cmp holds the result)
  Comparison cmp;       // of pixel values: run.page against expected_pixels
  Image diff;           // when judged: the wrong pixels over expected_shown

  // Why this program could not be judged or did not run as it should; empty
  // when it did.  Any problem makes the verdict's exit status 2.
  std::vector<Problem> problems;

  // The Allegro libraries (liballeg*) the process had mapped when its page
  // was shown: the library really judged.  Empty for a program linked
  // statically or run through a wrapper that is not the program.
  std::vector<std::string> allegro_loaded;

  // With --driver: the line the driver probe wrote at set_gfx_mode
  // ("driver XWIN X11 window", "failed MESSAGE"); empty when it wrote none.
  std::string driver;

  double seconds = -1;  // from its start to its end (or kill); < 0: not run

  // Run on the strict DirectDraw (--strict): what it saw.  A breach makes
  // the program's state "breach" (never right), unless its page differs.
  std::optional<StrictEvidence> strict;
  bool breached() const { return strict && strict->breached(); }

  bool right() const { return judged && cmp.same(); }
  // right, differs, breach, did not end (judged and right, then killed
  // after its key) or not judged.
  State state() const;
  // The command as the reports show it: its words joined by spaces, a word
  // with blanks, quotes or shell characters in single quotes.
  std::string command_line() const;
};

struct Verdict {
  std::string sheet;       // the sheet given
  std::string library_description;  // --library-description
  std::string library_file;         // --library-file, as a real path; empty: any
  // The Debian package of the library the programs loaded, when a package
  // installed it (dpkg); looked up only without --library-description.
  std::optional<DebianPackage> package;
  RunInfo run;             // when, where and from which commit; how long it took
  std::string display;     // the X server used, e.g. ":3"
  bool private_display = true;
  int depth = 24;          // of the private server's screen
  std::string screen = kDefaultScreenSize;  // and its size, "WIDTHxHEIGHT"
  XDisplay::Kind kind;     // of the display, once it is reached
  bool keys_by_person = false;  // a person at the screen pressed the keys
  Converter converter = Converter::x11;
  std::string driver_asked;  // --driver; empty: the library's choice
  std::optional<Sheet> decoded;  // the sheet as the library decodes it, when it can

  // Why nothing could be run at all (no display); empty otherwise.
  std::string problem;

  ProgramVerdict programs[kProgramCount];  // indexed by program_index()

  bool compared = false;   // both pages seen: `between` holds the first program against the second
  Comparison between;      // actual = sysbuf_test's page, expected = membuf_test's, pixel values
  Image between_diff;      // when compared and both are pages: where they differ

  // The files of the verdict that could not be written, each with the
  // reason (OutputFiles::failures()): a verdict not kept is not a verdict,
  // whatever was judged.
  std::vector<std::string> unwritten;

  // 0 every region of both pages right, 1 some region differs, 2 a problem
  // (a file not written included).
  int exit_status() const;
  // A pixel value of the display for a person, through the first model there
  // is (both pages are on one server); "#rrggbb" of the value without one.
  std::string colour(uint32_t pixel) const;
  // One line saying which, e.g. "2 regions differ: sysbuf_test masked_blit
  // fuel[1], membuf_test background"; for a problem, each program's last;
  // first of all, the files not written.
  std::string headline() const;

 private:
  int judged_status() const;         // exit_status() without the files
  std::string judged_headline() const;
};

// Which library was judged: --library-description, else the Debian package
// and the file loaded ("Debian package liballegro4.4:amd64 2:4.4.3.1-3,
// /usr/lib/x86_64-linux-gnu/liballeg.so.4.4.3"), else the file; "" when
// nothing says.
std::string library_text(const Verdict &v);
// The file of the Allegro library the first program that showed its page had
// mapped; "" for none.
std::string library_loaded(const Verdict &v);

// "server: The X.Org Foundation 21.1.7; window manager: Openbox; compositing
// manager: none": what kind of display the pages were judged on.
std::string display_kind(const Verdict &v);
// ", screen 640x480" for a private server's screen of another size than
// the default; "" otherwise.
std::string screen_size(const Verdict &v);
// "the window's own contents (Composite)" or "the screen": what a capture read.
std::string capture_source(const PageRunResult &r);

// "1 pixel", "12 pixels".
std::string pixels(int n);

// Whether caption 1 differs between the two pages, as it must (true, too,
// when they were not compared); kCaption1Alike says what it means when not.
bool caption_1_apart(const Verdict &v);
extern const char *const kCaption1Alike;
