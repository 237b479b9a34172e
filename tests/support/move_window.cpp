// Moves the top-level window holding each client window titled TITLE (the
// window manager's frame, or the window itself without one) so that the
// client window's top left lies at X, Y of the screen, once per title, as
// a person dragging it there would.  It stays until it is killed.  Once a
// window titled T is moved, it makes the file DONE/T (for the interposer's
// BLITTEST_DRAW_AFTER).
//
//   move_window DONE X Y TITLE...

#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "x_display.h"

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: move_window DONE X Y TITLE...\n");
    return 2;
  }
  const std::string done = argv[1];
  const int to_x = std::atoi(argv[2]), to_y = std::atoi(argv[3]);
  const std::vector<std::string> titles(argv + 4, argv + argc);
  std::string error;
  auto search = XDisplay::open("", &error);
  Display *dpy = XOpenDisplay(nullptr);
  if (!search || !dpy) {
    std::fprintf(stderr, "move_window: cannot open the display %s\n", error.c_str());
    return 1;
  }
  const Window root = DefaultRootWindow(dpy);
  std::set<std::string> moved;  // by title: a window's id may come again
  for (;;) {
    for (const std::string &title : titles) {
      const unsigned long client = search->find_window(title);
      if (!client || moved.count(title)) continue;
      // The client's place in its top-level window.
      Window top = client, r, parent, *children = nullptr;
      unsigned int n;
      while (XQueryTree(dpy, top, &r, &parent, &children, &n) && parent != root) {
        if (children) XFree(children);
        children = nullptr;
        top = parent;
      }
      if (children) XFree(children);
      int cx, cy;
      Window child;
      XTranslateCoordinates(dpy, client, root, 0, 0, &cx, &cy, &child);
      XWindowAttributes ta;
      XGetWindowAttributes(dpy, top, &ta);
      XMoveWindow(dpy, top, ta.x + to_x - cx, ta.y + to_y - cy);
      XSync(dpy, False);
      moved.insert(title);
      std::ofstream(done + "/" + title);
    }
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 10);
  }
}
