// A connection to an X server for finding a program's window, capturing
// what the server shows in it, and pressing a key in it with XTEST.
//
// Errors from the server (a window that closed between two calls, say) never
// end the process: the call that met one reports failure instead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display_model.h"
#include "image.h"

class XDisplay {
 public:
  // Null, with *error set, when the display cannot be opened or lacks XTEST.
  static std::unique_ptr<XDisplay> open(const std::string &name, std::string *error);
  ~XDisplay();
  XDisplay(const XDisplay &) = delete;
  XDisplay &operator=(const XDisplay &) = delete;

  // The depth of the default screen, in bits.
  int depth();

  // The default screen's root window.
  unsigned long root();

  // A viewable top-level window whose WM_NAME is `title`, or, with an empty
  // title, any viewable top-level window; 0 when there is none right now.
  unsigned long find_window(const std::string &title);

  // The window's one viewable child window, with its place in the window
  // and the window's size; 0 when it has none or more than one.
  struct Child {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;  // in the parent
    int parent_width = 0, parent_height = 0;
  };
  Child only_child(unsigned long window);

  // The names (WM_NAME) of the viewable top-level windows, topmost first;
  // "(no name)" for a window without one.
  std::vector<std::string> top_level_titles();

  // The window's content as the server holds it: one pixel value per pixel,
  // masked to the bits of the window's visual that carry colour (on an 8-8-8
  // TrueColor visual that is 0xRRGGBB); false when the window is gone or not
  // viewable.  window_visual() says what the values mean.
  bool capture(unsigned long window, Image *out);

  // The window's own visual and, for a colormapped one, the cells of the
  // window's own colormap (not the screen's default, which another client
  // may have replaced); false when the window is gone.
  bool window_visual(unsigned long window, VisualInfo *out);

  // Moves the pointer into the window; keys go to the window under the
  // pointer when no window manager sets the focus.
  bool point_at(unsigned long window);

  // Moves the pointer into the window, clicks the first button there and
  // gives the window the input focus, as a window manager would.
  bool click(unsigned long window);

  // Moves the pointer into the window, then presses and releases the space bar.
  bool press_key(unsigned long window);

  // From now on, reports each top-level window as it is created and each
  // later change to what it shows, its subwindows included (the DAMAGE
  // extension); false, with *error set, when the server lacks DAMAGE.
  bool watch_new_windows(std::string *error);

  struct WindowEvent {
    enum Kind { none, created, changed } kind = none;
    unsigned long window = 0;
  };
  // The next event of a watched server, waiting for it up to timeout_ms;
  // kind none when there was none.  All the changes that arrived together
  // come as one.
  WindowEvent next_window_event(int timeout_ms);

 private:
  struct TopLevel {
    unsigned long window;
    bool named;
    std::string name;
  };
  std::vector<TopLevel> viewable_top_levels();
  explicit XDisplay(void *dpy) : dpy_(dpy) {}
  bool failed_since(unsigned long serial);
  // XGetWindowAttributes into an XWindowAttributes; false when the window
  // is gone.
  bool attributes(unsigned long window, void *attributes);
  void *dpy_;
  int damage_event_base_ = -1;  // set once watching
};
