/* A window as Wine shows one without a window manager, for the verdict's
 * --client-window and --client-area: a 646 x 505 top-level window (or
 * WIDTH x HEIGHT) named TITLE holding CHILDREN child windows of 640 x 480
 * at (3, 22), all black; it stays until it is killed.
 *
 *   framed_window TITLE CHILDREN [WIDTH HEIGHT]
 */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv) {
  if (argc != 3 && argc != 5) {
    fprintf(stderr, "usage: framed_window TITLE CHILDREN [WIDTH HEIGHT]\n");
    return 2;
  }
  Display *dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "framed_window: cannot open the display\n");
    return 1;
  }
  const int screen = DefaultScreen(dpy);
  const int width = argc == 5 ? atoi(argv[3]) : 646, height = argc == 5 ? atoi(argv[4]) : 505;
  Window top = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 189, 122, width, height, 0,
                                   WhitePixel(dpy, screen), WhitePixel(dpy, screen));
  XStoreName(dpy, top, argv[1]);
  for (int i = 0; i < atoi(argv[2]); ++i)
    XMapWindow(dpy, XCreateSimpleWindow(dpy, top, 3, 22, 640, 480, 0, BlackPixel(dpy, screen),
                                        BlackPixel(dpy, screen)));
  XMapWindow(dpy, top);
  XSync(dpy, False);
  for (;;) pause();
}
