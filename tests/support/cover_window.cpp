// Another program's window kept over part of a page: a window named "cover"
// of W x H, white, laid over the middle of the client window titled TITLE
// (or any of the titles) whenever one is shown, and raised again whenever
// the stacking changes, so that nothing, a window manager included, puts
// the page over it.  It stays until it is killed.  The window manager is
// left out of it (override-redirect), as a tooltip or a menu would be.
//
//   cover_window W H TITLE...

#include <X11/Xlib.h>
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "x_display.h"

int main(int argc, char **argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: cover_window DONE W H TITLE...\n");
    return 2;
  }
  const std::string done = argv[1];
  const int w = std::atoi(argv[2]), h = std::atoi(argv[3]);
  const std::vector<std::string> titles(argv + 4, argv + argc);
  std::string error;
  auto search = XDisplay::open("", &error);
  Display *dpy = XOpenDisplay(nullptr);
  if (!search || !dpy) {
    std::fprintf(stderr, "cover_window: cannot open the display %s\n", error.c_str());
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const Window root = RootWindow(dpy, screen);
  XSetWindowAttributes a;
  a.override_redirect = True;
  a.background_pixel = WhitePixel(dpy, screen);
  const Window cover = XCreateWindow(dpy, root, 0, 0, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                     CWOverrideRedirect | CWBackPixel, &a);
  XStoreName(dpy, cover, "cover");
  XSelectInput(dpy, root, SubstructureNotifyMask);
  bool mapped = false;
  unsigned long over = 0;
  int at_x = 0, at_y = 0;
  for (;;) {
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
    }
    unsigned long page = 0;
    std::string title;
    for (const std::string &t : titles)
      if ((page = search->find_window(title = t))) break;
    int x = at_x, y = at_y;
    if (page) {
      XWindowAttributes pa;
      Window child;
      if (XGetWindowAttributes(dpy, page, &pa) &&
          XTranslateCoordinates(dpy, page, root, pa.width / 2 - w / 2, pa.height / 2 - h / 2, &x, &y, &child)) {
        if (!mapped || page != over || x != at_x || y != at_y) XMoveWindow(dpy, cover, x, y);
        if (!mapped) XMapWindow(dpy, cover);
        mapped = true;
        over = page;
        at_x = x;
        at_y = y;
      }
    }
    if (mapped) XRaiseWindow(dpy, cover);
    XSync(dpy, False);
    if (page && mapped) std::ofstream(done + "/" + title);
    // Again at the next change of the stacking, or soon.
    pollfd p{ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, 10);
  }
}
