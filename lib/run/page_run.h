// One run of a test program on an X server, as a person would make it: start
// it, wait for its page, look at it, press a key, and see how it ends.
//
// The wait follows the window's changes as the server reports them (the
// DAMAGE extension), each taken with the moment it arrived by a thread of
// its own; every change is followed by one capture.  So the time to the page
// is that of the change that completed it, not of the capture that saw it.
// Every wait has a bound, and nothing is written into the program's folder:
// its output and the runner's own files go to a temporary folder.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "display_model.h"
#include "image.h"
#include "no_page.h"
#include "process.h"
#include "x_display.h"

struct PageRunOptions {
  std::vector<std::string> argv;  // the program and its arguments
  std::string workdir;            // where it runs (holding sheet.bmp)
  std::string display;            // the X server, e.g. ":3"
  std::string window_title;       // empty: any top-level window
  // The page is the window's one child window, not the window: under Wine
  // without a window manager (X11 Driver Managed=N) the named window holds
  // Wine's own frame around a child window, the client area.
  bool page_in_child = false;
  // The page is the client area inside the frame Wine draws itself around
  // the window when no window manager runs (Managed=N) and no child window
  // holds the page (a window drawn through GDI): a rectangle of the page's
  // size (kPageW x kPageH), as far from the window's left, right and bottom
  // edges as the window's width leaves, the caption above it.  That is
  // Windows' layout of a frame (user32's NC_AdjustRect in Wine: the border
  // on every side, the caption and a menu on top), the same place the
  // child window of a window drawn through GL has.
  bool page_in_frame = false;
  std::map<std::string, std::optional<std::string>> env;  // more environment changes
  const Image *expected = nullptr;  // lets the wait end as soon as the page is right
  Converter converter = Converter::x11;  // how `expected` is put on the window's visual
  bool press_key = true;          // false: leave the program waiting, then kill it
  // A person at the screen presses the key: nothing is pressed here, the
  // page is captured again at each change (and every 100 ms, for what
  // covers it) until the program ends, within exit_timeout_ms, and the
  // page is the last one captured, the one shown when the key came.
  bool key_by_person = false;
  int page_timeout_ms = 10000;    // for the window and a settled page
  int exit_timeout_ms = 10000;    // for the end after the key
  // A window still up this long after the key is clicked into and the key
  // pressed again, at most twice (each recorded in keys_again).
  int key_again_ms = 5000;
  // A page that is not the expected one counts as shown, and the key is
  // pressed, once the program waits for its key: once the main thread of
  // the program (or of a process it started) sleeps in the library's
  // rest(), as readkey() does between its looks at the key buffer, or
  // after this bound (the page unchanged so long, the key pressed all the
  // same).  A loaded machine can hold a program for longer than settle_ms
  // with only the sheet on the screen (its video bitmap is part of the
  // screen), or with its page up before its clear_keybuf(), which would
  // clear a key pressed then.  0 for a program the library's Unix rest()
  // is not seen in (under Wine).
  int key_wait_ms = 3000;
  int settle_ms = 300;            // a page unchanged this long counts as shown
  // Start the program through rss_spawn, which reports the most memory the
  // program itself held (a program forked straight from here would be
  // charged this process's size too).  Start and end are rss_spawn's, which
  // starts the program at once and ends when it ends; a program that cannot
  // be started then ends with status 127 instead of not starting.
  bool measure_peak_rss = false;
  // Called once the page is shown, before the key.
  std::function<void(XDisplay &, unsigned long window)> before_key;
  // Called about every 10 s of a wait, for a person at the terminal, with
  // what is waited for ("its page", "the key") and the seconds so far.
  std::function<void(const std::string &what, int seconds)> still_waiting;
};

struct PageRunResult {
  bool started = false;
  bool display_failed = false;   // not started: the X server could not be reached
  bool window_seen = false;
  bool page_seen = false;
  Image page;                    // the page as captured, when seen: the server's pixel values
  VisualInfo visual;             // what they mean: the window's visual and colormap, when seen
  std::string page_window;       // with page_in_child or page_in_frame, once seen: which window
                                 // (or part of it) held the page
  // Once seen: whether the page was read from the window's own content
  // (kept whole through Composite) rather than from the screen; and, read
  // from the screen, why it is not all the program's own when it is not
  // (XDisplay::obstruction, at the capture of the page), else empty.
  bool own_contents = false;
  std::string not_judged;
  double ms_to_page = 0;         // from the start to the change that completed the
                                 // page (for a settled page, its last change);
                                 // when none, to giving up
  double ms_key_to_exit = 0;     // from the key, once the server has it, to the end
  bool ended = false;            // ended by itself (after the key, or at once)
  bool killed = false;           // did not end in time and was killed
  ExitStatus status;             // when ended
  long peak_rss_kib = 0;         // with measure_peak_rss, once ended; else 0
  std::string stdout_text;
  std::string stderr_text;       // what it wrote itself (before any kill)
  std::string stderr_after_kill; // what it wrote once ended by the runner
  std::vector<std::string> keys_again;  // each time the key was pressed again, and why
  // When it was still running at the bound after the key: every thread's
  // state and backtrace, of it and its descendants and of the process whose
  // window showed the page, taken before the kill (thread_backtraces).
  std::string backtraces;
  // The files the process had mapped (/proc/PID/maps) when its page was
  // shown, each once, in the order of the map: the libraries it really
  // loaded.  Empty when the page was not seen.
  std::vector<std::string> mapped_files;
  std::string problem;           // why the run did not go as a normal run goes
  NoPage no_page = NoPage::other;  // when started and no page was seen: how
};

PageRunResult run_page(const PageRunOptions &options);

// The files mapped into a running process, each once; empty when its
// /proc/PID/maps cannot be read.
std::vector<std::string> mapped_files(pid_t pid);
