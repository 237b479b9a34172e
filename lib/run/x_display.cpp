#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <map>
#include <mutex>
#include <vector>

namespace {

// The serial of the last request the server refused, per connection (the
// handler is one for the whole process, and serials of two connections
// cannot be compared); checked after each call.
std::mutex g_errors_mutex;
std::map<Display *, unsigned long> g_last_error_serial;

int record_error(Display *dpy, XErrorEvent *e) {
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  g_last_error_serial[dpy] = e->serial ? e->serial : 1;
  return 0;
}

Display *D(void *p) { return static_cast<Display *>(p); }

// The visual of a window, colormap cells left out.
VisualInfo visual_of(Display *dpy, const XWindowAttributes &a) {
  VisualInfo v;
  v.depth = a.depth;
  v.visual_class = a.visual->c_class;
  v.red_mask = static_cast<uint32_t>(a.visual->red_mask);
  v.green_mask = static_cast<uint32_t>(a.visual->green_mask);
  v.blue_mask = static_cast<uint32_t>(a.visual->blue_mask);
  v.bits_per_rgb = a.visual->bits_per_rgb;
  v.colormap = a.colormap;
  int n = 0;
  if (XPixmapFormatValues *formats = XListPixmapFormats(dpy, &n)) {
    for (int i = 0; i < n; ++i)
      if (formats[i].depth == a.depth) v.bits_per_pixel = formats[i].bits_per_pixel;
    XFree(formats);
  }
  return v;
}

}  // namespace

std::unique_ptr<XDisplay> XDisplay::open(const std::string &name, std::string *error) {
  Display *dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!dpy) {
    if (error) *error = "cannot open display \"" + name + "\"";
    return nullptr;
  }
  int ev, er, maj, min;
  if (!XTestQueryExtension(dpy, &ev, &er, &maj, &min)) {
    XCloseDisplay(dpy);
    if (error) *error = "display \"" + name + "\" has no XTEST extension";
    return nullptr;
  }
  XSetErrorHandler(record_error);
  return std::unique_ptr<XDisplay>(new XDisplay(dpy));
}

XDisplay::~XDisplay() {
  XCloseDisplay(D(dpy_));
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  g_last_error_serial.erase(D(dpy_));
}

bool XDisplay::failed_since(unsigned long serial) {
  XSync(D(dpy_), False);
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  auto found = g_last_error_serial.find(D(dpy_));
  if (found == g_last_error_serial.end()) return false;
  const bool failed = found->second >= serial;
  g_last_error_serial.erase(found);
  return failed;
}

int XDisplay::depth() { return DefaultDepth(D(dpy_), DefaultScreen(D(dpy_))); }

unsigned long XDisplay::root() { return DefaultRootWindow(D(dpy_)); }

std::vector<XDisplay::TopLevel> XDisplay::viewable_top_levels() {
  Display *dpy = D(dpy_);
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<TopLevel> found;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = n; i-- > 0;) {  // topmost first
    XWindowAttributes a;
    unsigned long serial = NextRequest(dpy);
    if (!XGetWindowAttributes(dpy, children[i], &a) || failed_since(serial)) continue;
    if (a.map_state != IsViewable || a.c_class != InputOutput || a.width < 2) continue;
    TopLevel t{children[i], false, ""};
    char *name = nullptr;
    serial = NextRequest(dpy);
    if (XFetchName(dpy, children[i], &name) && name && !failed_since(serial)) {
      t.named = true;
      t.name = name;
    }
    if (name) XFree(name);
    found.push_back(t);
  }
  if (children) XFree(children);
  return found;
}

unsigned long XDisplay::find_window(const std::string &title) {
  for (const TopLevel &t : viewable_top_levels())
    if (title.empty() || (t.named && t.name == title)) return t.window;
  return 0;
}

XDisplay::Child XDisplay::only_child(unsigned long window) {
  Display *dpy = D(dpy_);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  Child found;
  XWindowAttributes p;
  if (!attributes(window, &p)) return found;
  unsigned long serial = NextRequest(dpy);
  if (!XQueryTree(dpy, window, &root, &parent, &children, &n) || failed_since(serial)) return found;
  int viewable = 0;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!attributes(children[i], &a) || a.map_state != IsViewable || a.c_class != InputOutput) continue;
    ++viewable;
    found = Child{children[i], a.x, a.y, a.width, a.height, p.width, p.height};
  }
  if (children) XFree(children);
  return viewable == 1 ? found : Child{};
}

std::vector<std::string> XDisplay::top_level_titles() {
  std::vector<std::string> titles;
  for (const TopLevel &t : viewable_top_levels()) titles.push_back(t.named ? t.name : "(no name)");
  return titles;
}

bool XDisplay::attributes(unsigned long window, void *attributes) {
  Display *dpy = D(dpy_);
  auto *a = static_cast<XWindowAttributes *>(attributes);
  const unsigned long serial = NextRequest(dpy);
  return XGetWindowAttributes(dpy, window, a) && !failed_since(serial);
}

bool XDisplay::capture(unsigned long window, Image *out) {
  Display *dpy = D(dpy_);
  XWindowAttributes a;
  if (!attributes(window, &a) || a.map_state != IsViewable) return false;
  const unsigned long serial = NextRequest(dpy);
  XImage *img = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (failed_since(serial) || !img) {
    if (img) XDestroyImage(img);
    return false;
  }
  const uint32_t keep = visual_of(dpy, a).pixel_mask();
  *out = Image(a.width, a.height);
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
    for (int y = 0; y < a.height; ++y) {
      const auto *row = reinterpret_cast<const unsigned char *>(img->data) +
                        static_cast<size_t>(y) * img->bytes_per_line;
      for (int x = 0; x < a.width; ++x, row += 4)
        out->at(x, y) = (static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
                         static_cast<uint32_t>(row[2]) << 16 | static_cast<uint32_t>(row[3]) << 24) &
                        keep;
    }
  } else {
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) out->at(x, y) = static_cast<uint32_t>(XGetPixel(img, x, y)) & keep;
  }
  XDestroyImage(img);
  return true;
}

bool XDisplay::window_visual(unsigned long window, VisualInfo *out) {
  Display *dpy = D(dpy_);
  XWindowAttributes a;
  if (!attributes(window, &a)) return false;
  VisualInfo v = visual_of(dpy, a);
  if (v.colormapped() && a.depth <= 12 && a.colormap != None) {
    std::vector<XColor> cells(static_cast<size_t>(1) << a.depth);
    for (size_t i = 0; i < cells.size(); ++i) {
      cells[i].pixel = i;
      cells[i].flags = DoRed | DoGreen | DoBlue;
    }
    const unsigned long serial = NextRequest(dpy);
    XQueryColors(dpy, a.colormap, cells.data(), static_cast<int>(cells.size()));
    if (failed_since(serial)) return false;
    for (const XColor &c : cells) v.cells.push_back({c.red, c.green, c.blue});
  }
  *out = std::move(v);
  return true;
}

bool XDisplay::point_at(unsigned long window) {
  Display *dpy = D(dpy_);
  XWindowAttributes a;
  Window child;
  int x, y;
  if (!attributes(window, &a)) return false;
  const unsigned long serial = NextRequest(dpy);
  XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), a.width / 2, a.height / 2, &x, &y,
                        &child);
  if (failed_since(serial)) return false;
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XSync(dpy, False);
  return true;
}

bool XDisplay::click(unsigned long window) {
  if (!point_at(window)) return false;
  Display *dpy = D(dpy_);
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  // What a window manager does on a click: the window gets the focus (with
  // none, a program that waits for it, as Wine's managed windows do, is
  // never made the active one).
  const unsigned long serial = NextRequest(dpy);
  XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
  return !failed_since(serial);
}

bool XDisplay::press_key(unsigned long window) {
  if (!point_at(window)) return false;
  Display *dpy = D(dpy_);
  KeyCode space = XKeysymToKeycode(dpy, XK_space);
  XTestFakeKeyEvent(dpy, space, True, CurrentTime);
  XTestFakeKeyEvent(dpy, space, False, CurrentTime);
  XSync(dpy, False);
  return true;
}

bool XDisplay::watch_new_windows(std::string *error) {
  Display *dpy = D(dpy_);
  int error_base;
  if (!XDamageQueryExtension(dpy, &damage_event_base_, &error_base)) {
    damage_event_base_ = -1;
    if (error) *error = "the X server has no DAMAGE extension";
    return false;
  }
  int major = 1, minor = 1;
  XDamageQueryVersion(dpy, &major, &minor);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  return true;
}

XDisplay::WindowEvent XDisplay::next_window_event(int timeout_ms) {
  Display *dpy = D(dpy_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    WindowEvent found;
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(dpy)) {
        // Watch it before the program can draw into it.  The damage object
        // goes with the window.
        XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportNonEmpty);
        XFlush(dpy);
        return {WindowEvent::created, e.xcreatewindow.window};
      }
      if (damage_event_base_ >= 0 && e.type == damage_event_base_ + XDamageNotify) {
        auto *d = reinterpret_cast<XDamageNotifyEvent *>(&e);
        // Empty the damage so that the next change is reported again.
        XDamageSubtract(dpy, d->damage, None, None);
        found = {WindowEvent::changed, d->drawable};
      }
    }
    if (found.kind != WindowEvent::none) {
      XFlush(dpy);
      return found;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return {};
    struct pollfd p {ConnectionNumber(dpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(left));
  }
}
