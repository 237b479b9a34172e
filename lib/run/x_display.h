// A connection to an X server for finding a program's window, capturing
// what the server shows in it, and pressing a key in it with XTEST, under
// any window manager or none.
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

  // A viewable client window whose WM_NAME is `title`, or, with an empty
  // title, any viewable client window; 0 when there is none right now.  A
  // client window is a top-level window as its program made it: under a
  // window manager the window inside the manager's frame (ICCCM WM_STATE),
  // without one a child of the root.
  unsigned long find_window(const std::string &title);

  // What kind of display this is, for the reports.
  struct Kind {
    std::string server;          // "The X.Org Foundation 21.1.7", "... (Xwayland)"
    std::string window_manager;  // its _NET_WM_NAME (_NET_SUPPORTING_WM_CHECK), or "none"
    bool compositing_manager = false;  // the selection _NET_WM_CM_S0 is owned
    bool composite = false;      // the server has the Composite extension
  };
  Kind kind();

  // Whether the window, as the screen shows it, is all the program's own:
  // "" when it is, `covered by "NAME"` when another top-level window lies
  // over part of it (NAME that window's client's, "(no name)" without one),
  // "off the screen" when part of it lies beyond the screen's edge.
  std::string obstruction(unsigned long window);

  // From now on the window's content is kept in a pixmap of its own (the
  // Composite extension's automatic redirection), so that a capture reads
  // what the program drew even where other windows or the screen's edge
  // hide it; false when the server cannot (no Composite, or an error).
  bool keep_own_contents(unsigned long window);

  // The window's one viewable child window, with its place in the window
  // and the window's size; 0 when it has none or more than one.
  struct Child {
    unsigned long window = 0;
    int x = 0, y = 0, width = 0, height = 0;  // in the parent
    int parent_width = 0, parent_height = 0;
  };
  Child only_child(unsigned long window);

  // The window's size; false when it is gone.
  bool size(unsigned long window, int *width, int *height);

  // The process that made the window, as its client says (EWMH
  // _NET_WM_PID); 0 when it does not.
  long window_pid(unsigned long window);

  // The names (WM_NAME) of the viewable client windows, topmost first;
  // "(no name)" for a window without one.
  std::vector<std::string> top_level_titles();

  // The window's content as the server holds it: one pixel value per pixel,
  // masked to the bits of the window's visual that carry colour (on an 8-8-8
  // TrueColor visual that is 0xRRGGBB); false when the window is gone or not
  // viewable.  window_visual() says what the values mean.  A window whose
  // content is kept in its own pixmap (keep_own_contents) is read whole;
  // one read from the screen has the pixels beyond the screen's edge 0.
  bool capture(unsigned long window, Image *out);

  // The window's own visual and, for a colormapped one, the cells of the
  // window's own colormap (not the screen's default, which another client
  // may have replaced); false when the window is gone.
  bool window_visual(unsigned long window, VisualInfo *out);

  // Moves the pointer into a part of the window that no other top-level
  // window covers and the screen shows (its middle when there is none);
  // keys go to the window under the pointer when no window manager sets
  // the focus.
  bool point_at(unsigned long window);

  // Moves the pointer into the window, clicks the first button there and
  // gives the window the input focus, as a window manager would.
  bool click(unsigned long window);

  // Unless keys follow the pointer (the focus is PointerRoot), asks the
  // window manager, when there is one, to make the window the active one
  // (EWMH _NET_ACTIVE_WINDOW), and waits up to timeout_ms for it to have the
  // input focus; then moves the pointer into the window, and presses and
  // releases the space bar.
  bool press_key(unsigned long window, int timeout_ms = 1000);

  // From now on, reports each top-level window as it is created and each
  // later change to what it shows, its subwindows included (the DAMAGE
  // extension); false, with *error set, when the server lacks DAMAGE.
  bool watch_new_windows(std::string *error);

  struct WindowEvent {
    enum Kind { none, created, changed } kind = none;
    unsigned long window = 0;
    bool own_contents = false;  // created: its content is kept (keep_own_contents)
  };
  // The next event of a watched server, waiting for it up to timeout_ms;
  // kind none when there was none.  All the changes of one window that
  // arrived together come as one.  Each window is watched, and its
  // content kept, from its creation on.  A file descriptor `wake` that
  // becomes readable ends the wait too (kind none).
  WindowEvent next_window_event(int timeout_ms, int wake = -1);

 private:
  struct TopLevel {
    unsigned long window;  // the client window
    bool named;
    std::string name;
  };
  std::vector<TopLevel> viewable_top_levels();
  // The client window in a child of the root: the frame itself, or the
  // first window below it with WM_STATE, or the frame when none has it.
  unsigned long client_of(unsigned long frame);
  // A property of a window as the server holds it, of the type asked for
  // (0: any), up to length 32-bit units; its items of format 32 come as
  // longs, as Xlib gives them.  False when the window has no property of
  // that name, or is gone.
  struct Property {
    int format = 0;
    unsigned long items = 0;
    std::string data;
  };
  bool property(unsigned long window, const char *name, unsigned long type, long length, Property *out);
  // The one item of a property of format 32 (a pid, a window), or 0.
  long property_item(unsigned long window, const char *name, unsigned long type);
  std::string window_name(unsigned long window, bool *named);
  // Where the window lies on the root, and the rectangles of the top-level
  // windows stacked above it that overlap it, each with its name.
  struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
  };
  struct Cover {
    Rect rect;
    std::string name;
  };
  bool placement(unsigned long window, Rect *on_root, Rect *screen, std::vector<Cover> *covers);
  bool has_focus(unsigned long window);
  explicit XDisplay(void *dpy) : dpy_(dpy) {}
  bool failed_since(unsigned long serial);
  // XGetWindowAttributes into an XWindowAttributes; false when the window
  // is gone.
  bool attributes(unsigned long window, void *attributes);
  void *dpy_;
  int damage_event_base_ = -1;  // set once watching
  int composite_ = -1;          // whether the server has Composite; -1 not asked yet
};
