/*
 * Works an X server through Xlib: it finds windows, reads their properties, place and pixels,
 * sends them clicks and keys through XTEST, and reports new and changed ones. The server answers
 * errors late, so a method notes the serial of its next request, makes its calls and asks
 * failed_since, which compares that serial with what record_error stored. The lookups for place,
 * focus and capture build on attributes, property and placement. watch_new_windows has to succeed
 * before next_window_event can report anything, since it selects the events and sets the DAMAGE
 * event base.
 */
#include "x_display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// The serial of the last request the server refused, per connection (the
// handler is one for the whole process, and serials of two connections
// cannot be compared); checked after each call.
std::mutex g_errors_mutex;
std::map<Display *, unsigned long> g_last_error_serial;

// Xlib's default handler ends the process, while a window may vanish between any two calls.
// Keeping just the latest serial is enough, because failed_since only asks whether an error came
// at or after a given one.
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
  // The visual does not tell how many bits a pixel takes in an image; the server lists that per
  // depth. Depth 24, for one, is commonly stored in 32 bits.
  if (XPixmapFormatValues *formats = XListPixmapFormats(dpy, &n)) {
    for (int i = 0; i < n; ++i)
      if (formats[i].depth == a.depth) v.bits_per_pixel = formats[i].bits_per_pixel;
    XFree(formats);
  }
  return v;
}

}  // namespace

// An empty name lets Xlib take the display from the DISPLAY variable. XTEST is required up front
// because clicks and keys depend on it. The error handler set at the end holds for every
// connection of the process, not just this one.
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

// Closing still syncs with the server and can call record_error, so the entry is erased
// afterwards. Left behind, it could be taken for an error of a later connection that gets the same
// address.
XDisplay::~XDisplay() {
  XCloseDisplay(D(dpy_));
  std::lock_guard<std::mutex> lock(g_errors_mutex);
  g_last_error_serial.erase(D(dpy_));
}

// XSync waits until the server has handled everything sent, so an error is recorded by the time it
// is looked up. With 120 noted before a call, an error at 122 means failure and one at 118 does
// not. Either way the record is erased, so a result can be asked for once only.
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

bool XDisplay::property(unsigned long window, const char *name, unsigned long type, long length,
                        Property *out) {
  Display *dpy = D(dpy_);
  Atom got_type = None;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char *data = nullptr;
  const unsigned long serial = NextRequest(dpy);
  const int got = XGetWindowProperty(dpy, window, XInternAtom(dpy, name, False), 0, length, False, type,
                                     &got_type, &format, &n, &after, &data);
  // A property that does not exist is no error to the server: the call succeeds with a type of
  // None. One of another type than asked for comes back with its real type and no items, which
  // still counts as ok here.
  const bool ok = !failed_since(serial) && got == Success && got_type != None;
  if (ok) {
    out->format = format;
    out->items = n;
    // Xlib hands out 32-bit items as longs, which take 8 bytes each on 64-bit Linux, so three such
    // items there make 24 bytes and not 12.
    const size_t item_size = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    out->data.assign(reinterpret_cast<const char *>(data), data ? n * item_size : 0);
  }
  if (data) XFree(data);
  return ok;
}

long XDisplay::property_item(unsigned long window, const char *name, unsigned long type) {
  Property p;
  // A length of 1 asks for a single 32-bit unit. The item count also rejects a property of the
  // wrong type, which arrives empty. Failure gives 0, which a caller cannot tell from a stored 0.
  if (!property(window, name, type, 1, &p) || p.format != 32 || p.items != 1) return 0;
  long item;
  std::memcpy(&item, p.data.data(), sizeof item);
  return item;
}

long XDisplay::window_pid(unsigned long window) { return property_item(window, "_NET_WM_PID", XA_CARDINAL); }

std::string XDisplay::window_name(unsigned long window, bool *named) {
  Display *dpy = D(dpy_);
  char *name = nullptr;
  std::string found;
  *named = false;
  const unsigned long serial = NextRequest(dpy);
  // `named` separates a window without a name from one whose name is empty. If XFetchName fails,
  // the error is not looked up here, but its serial is lower than that of any later call, so it is
  // not held against one.
  if (XFetchName(dpy, window, &name) && name && !failed_since(serial)) {
    *named = true;
    found = name;
  }
  if (name) XFree(name);
  return found;
}

unsigned long XDisplay::client_of(unsigned long frame) {
  // Breadth first, as the ICCCM's clients look for a client window: the
  // manager's frame holds it, maybe a level or two down.
  Display *dpy = D(dpy_);
  std::vector<Window> level{frame};
  // Looks at the frame itself and at most three levels below it. When no window there carries
  // WM_STATE, the frame stands for its own client, as happens without a window manager.
  for (int depth = 0; depth < 4 && !level.empty(); ++depth) {
    std::vector<Window> next;
    for (Window w : level) {
      Property state;
      // A length of 0 fetches no data: it only asks whether the property is there.
      if (property(w, "WM_STATE", AnyPropertyType, 0, &state)) return w;
      Window root, parent, *children = nullptr;
      unsigned int n = 0;
      const unsigned long serial = NextRequest(dpy);
      if (XQueryTree(dpy, w, &root, &parent, &children, &n) && !failed_since(serial))
        next.insert(next.end(), children, children + n);
      if (children) XFree(children);
    }
    level = std::move(next);
  }
  return frame;
}

std::vector<XDisplay::TopLevel> XDisplay::viewable_top_levels() {
  Display *dpy = D(dpy_);
  Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<TopLevel> found;
  if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return found;
  for (unsigned int i = n; i-- > 0;) {  // topmost first
    XWindowAttributes a;
    if (!attributes(children[i], &a) || a.map_state != IsViewable) continue;
    const Window client = client_of(children[i]);
    // From here `a` describes the client and no longer the frame, so the tests below judge the
    // window that is reported. A client that has vanished meanwhile is skipped.
    if (client != children[i] && !attributes(client, &a)) continue;
    if (a.map_state != IsViewable || a.c_class != InputOutput || a.width < 2) continue;
    TopLevel t{client, false, ""};
    t.name = window_name(client, &t.named);
    found.push_back(t);
  }
  if (children) XFree(children);
  return found;
}

// An empty title takes the topmost viewable window, named or not. Of several with the same title
// the topmost wins, and 0 means none was found.
unsigned long XDisplay::find_window(const std::string &title) {
  for (const TopLevel &t : viewable_top_levels())
    if (title.empty() || (t.named && t.name == title)) return t.window;
  return 0;
}

XDisplay::Kind XDisplay::kind() {
  Display *dpy = D(dpy_);
  Kind k;
  const int release = VendorRelease(dpy);
  k.server = ServerVendor(dpy);
  // For example 12101004: divided by 100000 it is 121, modulo 100 gives 21; divided by 1000 it is
  // 12101, modulo 100 gives 1; the rest is 4, so "21.1.4" is added.
  if (k.server.find("X.Org") != std::string::npos && release >= 10000000)  // 1.MM.mm.pp
    k.server += " " + std::to_string(release / 100000 % 100) + "." + std::to_string(release / 1000 % 100) +
                "." + std::to_string(release % 1000);
  else
    k.server += " release " + std::to_string(release);
  int op, ev, er;
  if (XQueryExtension(dpy, "XWAYLAND", &op, &ev, &er)) k.server += " (Xwayland)";
  k.composite = XCompositeQueryExtension(dpy, &ev, &er);
  k.compositing_manager =
      XGetSelectionOwner(dpy, XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(dpy))).c_str(),
                                          False)) != None;
  k.window_manager = "none";
  // The manager's check window names it, and points to itself.
  Window check = property_item(DefaultRootWindow(dpy), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  // A manager that died can leave the root's property behind. Its window is then gone, the second
  // read gives 0, and the answer stays "none".
  if (check != None && property_item(check, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) == long(check)) {
    Property name;
    if (property(check, "_NET_WM_NAME", AnyPropertyType, 256, &name) && name.format == 8 && name.items > 0)
      k.window_manager = name.data;
    else
      k.window_manager = "one without a name";
  }
  return k;
}

// Gives the window's inside, without its border, in root coordinates, the screen's size, and the
// windows that overlap it from above, the lowest first. On false the outputs may be partly filled
// and must not be used.
bool XDisplay::placement(unsigned long window, Rect *on_root, Rect *screen, std::vector<Cover> *covers) {
  Display *dpy = D(dpy_);
  const Window root = DefaultRootWindow(dpy);
  XWindowAttributes a;
  if (!attributes(window, &a)) return false;
  Window child;
  unsigned long serial = NextRequest(dpy);
  XTranslateCoordinates(dpy, window, root, 0, 0, &on_root->x, &on_root->y, &child);
  if (failed_since(serial)) return false;
  on_root->w = a.width;
  on_root->h = a.height;
  *screen = Rect{0, 0, DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
  // The window's top-level ancestor, and what is stacked above it.
  Window top = window, r, parent = None, *children = nullptr;
  unsigned int n = 0;
  // Climbs until the parent is the root, because stacking among the root's children decides what
  // covers the window. The root itself has no parent and ends the loop at once; it is then not
  // found among its children and gets no covers.
  for (;;) {
    serial = NextRequest(dpy);
    if (!XQueryTree(dpy, top, &r, &parent, &children, &n) || failed_since(serial)) return false;
    if (children) XFree(children);
    children = nullptr;
    if (parent == root || parent == None) break;
    top = parent;
  }
  serial = NextRequest(dpy);
  if (!XQueryTree(dpy, root, &r, &parent, &children, &n) || failed_since(serial)) return false;
  covers->clear();
  bool above = false;
  for (unsigned int i = 0; i < n; ++i) {  // bottom first
    if (children[i] == top) {
      above = true;
      continue;
    }
    XWindowAttributes c;
    if (!above || !attributes(children[i], &c) || c.map_state != IsViewable || c.c_class != InputOutput) continue;
    // An X position is that of the border's outer corner, while the width leaves the border out: a
    // width of 100 with a border of 2 covers 104 pixels.
    const Rect o{c.x, c.y, c.width + 2 * c.border_width, c.height + 2 * c.border_width};
    // Windows that only touch do not overlap: one that starts at x 100 does not cover one spanning
    // 0 to 99.
    if (o.x >= on_root->x + on_root->w || on_root->x >= o.x + o.w || o.y >= on_root->y + on_root->h ||
        on_root->y >= o.y + o.h)
      continue;
    bool named;
    std::string name = window_name(client_of(children[i]), &named);
    covers->push_back({o, named ? name : "(no name)"});
  }
  if (children) XFree(children);
  return true;
}

std::string XDisplay::obstruction(unsigned long window) {
  Rect w, screen;
  std::vector<Cover> covers;
  if (!placement(window, &w, &screen, &covers)) return "";  // gone: its capture fails
  if (!covers.empty()) return "covered by \"" + covers.back().name + "\"";  // the topmost
  if (w.x < 0 || w.y < 0 || w.x + w.w > screen.w || w.y + w.h > screen.h) return "off the screen";
  return "";
}

bool XDisplay::keep_own_contents(unsigned long window) {
  Display *dpy = D(dpy_);
  // Below 0 means not asked yet; afterwards 0 or 1 holds the answer for this connection. Version
  // 0.2 at least is asked for, and the server writes the version it will speak into the two
  // numbers.
  if (composite_ < 0) {
    int ev, er, major = 0, minor = 2;
    composite_ = XCompositeQueryExtension(dpy, &ev, &er) && XCompositeQueryVersion(dpy, &major, &minor) &&
                 (major > 0 || minor >= 2);
  }
  if (!composite_) return false;
  const unsigned long serial = NextRequest(dpy);
  // The server then keeps the window's drawing in storage of its own and still shows it on the
  // screen by itself, so its contents survive when other windows cover it.
  XCompositeRedirectWindow(dpy, window, CompositeRedirectAutomatic);
  return !failed_since(serial);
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
  // `found` holds the last viewable child seen, which is meaningful only if there was exactly one;
  // with none or several an empty Child goes back.
  return viewable == 1 ? found : Child{};
}

bool XDisplay::size(unsigned long window, int *width, int *height) {
  XWindowAttributes a;
  if (!attributes(window, &a)) return false;
  *width = a.width;
  *height = a.height;
  return true;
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
  // The whole window; a window read from the screen can only be read where
  // the screen shows it (the server refuses more).
  Rect part{0, 0, a.width, a.height};
  unsigned long serial = NextRequest(dpy);
  XImage *img = XGetImage(dpy, window, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (failed_since(serial) || !img) {
    if (img) XDestroyImage(img);
    img = nullptr;
    Rect w, screen;
    std::vector<Cover> covers;
    if (!placement(window, &w, &screen, &covers)) return false;
    // At x -30 and 100 wide on a screen of 1920, part.x is 30 and part.w is 70. At x 1900, part.x
    // is 0 and part.w is 20.
    part.x = std::max(0, -w.x);
    part.y = std::max(0, -w.y);
    part.w = std::min(a.width, screen.w - w.x) - part.x;
    part.h = std::min(a.height, screen.h - w.y) - part.y;
    // Nothing of the window is on the screen, or all of it is; in the second case the same request
    // has just failed and would gain nothing by a repeat.
    if (part.w <= 0 || part.h <= 0 || (part.w == a.width && part.h == a.height)) return false;
    serial = NextRequest(dpy);
    img = XGetImage(dpy, window, part.x, part.y, part.w, part.h, AllPlanes, ZPixmap);
    if (failed_since(serial) || !img) {
      if (img) XDestroyImage(img);
      return false;
    }
  }
  const uint32_t keep = visual_of(dpy, a).pixel_mask();
  *out = Image(a.width, a.height);
  // The common layout is read directly, without a call per pixel. The bytes are put together by
  // hand so that the host's byte order does not matter: 10 20 30 00 in hex becomes 0x00302010
  // before masking.
  if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
    for (int y = 0; y < part.h; ++y) {
      const auto *row = reinterpret_cast<const unsigned char *>(img->data) +
                        static_cast<size_t>(y) * img->bytes_per_line;
      for (int x = 0; x < part.w; ++x, row += 4)
        out->at(part.x + x, part.y + y) =
            (static_cast<uint32_t>(row[0]) | static_cast<uint32_t>(row[1]) << 8 |
             static_cast<uint32_t>(row[2]) << 16 | static_cast<uint32_t>(row[3]) << 24) &
            keep;
    }
  } else {
    for (int y = 0; y < part.h; ++y)
      for (int x = 0; x < part.w; ++x)
        out->at(part.x + x, part.y + y) = static_cast<uint32_t>(XGetPixel(img, x, y)) & keep;
  }
  XDestroyImage(img);
  return true;
}

bool XDisplay::window_visual(unsigned long window, VisualInfo *out) {
  Display *dpy = D(dpy_);
  XWindowAttributes a;
  if (!attributes(window, &a)) return false;
  VisualInfo v = visual_of(dpy, a);
  // The limit on depth keeps the table to 4096 cells at most; a depth of 8 makes 256. `out` is
  // written only at the end, so a refused query leaves it as it was.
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
  Rect w, screen;
  std::vector<Cover> covers;
  if (!placement(window, &w, &screen, &covers)) return false;
  // The middle, or else the first point of a grid over the window that is
  // on the screen and under no other window.
  int x = w.x + w.w / 2, y = w.y + w.h / 2;
  auto seen = [&](int px, int py) {
    if (px < 0 || py < 0 || px >= screen.w || py >= screen.h) return false;
    for (const Cover &c : covers)
      if (px >= c.rect.x && px < c.rect.x + c.rect.w && py >= c.rect.y && py < c.rect.y + c.rect.h) return false;
    return true;
  };
  // Up to 64 points are tried after the middle, row by row, each in the centre of a cell of an 8
  // by 8 grid. Over a window 160 wide the columns lie at 10, 30, 50 and on to 150. The last round
  // only puts the middle back.
  for (int i = 0; i <= 8 * 8 && !seen(x, y); ++i) {
    if (i == 8 * 8) {  // nowhere: the middle
      x = w.x + w.w / 2, y = w.y + w.h / 2;
      break;
    }
    x = w.x + w.w * (2 * (i % 8) + 1) / 16;
    y = w.y + w.h * (2 * (i / 8) + 1) / 16;
  }
  XTestFakeMotionEvent(dpy, DefaultScreen(dpy), x, y, CurrentTime);
  XSync(dpy, False);
  return true;
}

bool XDisplay::has_focus(unsigned long window) {
  Display *dpy = D(dpy_);
  Window focus = None;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  // The window, or a window inside it.
  for (int up = 0; focus != None && focus != PointerRoot && up < 8; ++up) {
    if (focus == window) return true;
    Window root, parent = None, *children = nullptr;
    unsigned int n = 0;
    const unsigned long serial = NextRequest(dpy);
    const bool ok = XQueryTree(dpy, focus, &root, &parent, &children, &n) && !failed_since(serial);
    if (children) XFree(children);
    // A window directly under the root has no further ancestor worth asking about, so the search
    // ends without a match.
    if (!ok || parent == root) return false;
    focus = parent;
  }
  return false;
}

bool XDisplay::click(unsigned long window) {
  if (!point_at(window)) return false;
  Display *dpy = D(dpy_);
  // The button acts where the pointer is, so point_at has to come first. Press and release are
  // only queued here; the sync in failed_since below sends them.
  XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
  XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
  // What a window manager does on a click: the window gets the focus (with
  // none, a program that waits for it, as Wine's managed windows do, is
  // never made the active one).
  const unsigned long serial = NextRequest(dpy);
  XSetInputFocus(dpy, window, RevertToPointerRoot, CurrentTime);
  return !failed_since(serial);
}

bool XDisplay::press_key(unsigned long window, int timeout_ms) {
  Display *dpy = D(dpy_);
  // A window manager gives the focus as it likes (to a window clicked into,
  // say): asked as a pager asks it, it makes the window the active one.
  Window focus = None;
  int revert;
  XGetInputFocus(dpy, &focus, &revert);
  // With the focus on PointerRoot keys follow the pointer, as without a
  // manager (weston's, with no keyboard of its own, leaves it there).
  if (focus != PointerRoot && kind().window_manager != "none" && !has_focus(window)) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;  // from a pager
    e.xclient.data.l[1] = CurrentTime;
    // Sent to the root with the substructure masks, the message reaches the manager, which selects
    // them there; the window itself does not get it.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The manager acts in its own time, so the focus is polled. When the time runs out the key is
    // sent all the same: true means the key went out, not that this window received it.
    while (!has_focus(window) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!point_at(window)) return false;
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
    // Keeps next_window_event from taking other events for damage.
    damage_event_base_ = -1;
    if (error) *error = "the X server has no DAMAGE extension";
    return false;
  }
  int major = 1, minor = 1;
  // The protocol wants the version settled before other DAMAGE requests are made.
  XDamageQueryVersion(dpy, &major, &minor);
  XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
  XSync(dpy, False);
  return true;
}

XDisplay::WindowEvent XDisplay::next_window_event(int timeout_ms, int wake) {
  Display *dpy = D(dpy_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    WindowEvent found;
    // Empties the queue and folds successive changes of one window into a single report. An event
    // that would end the run, a new window or another window's change, goes back to the head of
    // the queue for the next call.
    while (XPending(dpy)) {
      XEvent e;
      XNextEvent(dpy, &e);
      if (e.type == CreateNotify && e.xcreatewindow.parent == DefaultRootWindow(dpy)) {
        if (found.kind != WindowEvent::none) {
          // The changes before it first (a window manager makes its frames
          // while the program draws): dropped, the last change of a page
          // would never be reported.
          XPutBackEvent(dpy, &e);
          break;
        }
        // Watch it before the program can draw into it.  The damage object
        // goes with the window.
        XDamageCreate(dpy, e.xcreatewindow.window, XDamageReportNonEmpty);
        // Tells the caller whether the window keeps its own contents, and so can be read while
        // covered.
        const bool own = keep_own_contents(e.xcreatewindow.window);
        XFlush(dpy);
        return {WindowEvent::created, e.xcreatewindow.window, own};
      }
      if (damage_event_base_ >= 0 && e.type == damage_event_base_ + XDamageNotify) {
        auto *d = reinterpret_cast<XDamageNotifyEvent *>(&e);
        if (found.kind != WindowEvent::none && found.window != d->drawable) {
          XPutBackEvent(dpy, &e);  // another window's (a frame's): next time
          break;
        }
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
    // Tested only after the queue was emptied, so a timeout of 0 still reports what has already
    // arrived.
    if (left <= 0) return {};
    // Waiting is right only with an empty queue: events Xlib has already read no longer show on
    // the socket. A negative `wake` leaves just the connection to wait on.
    struct pollfd p[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake, POLLIN, 0}};
    // `wake` is not read here, so it stays readable until the caller drains it. After a timeout or
    // an interrupted wait the loop goes round and the deadline decides.
    if (poll(p, wake >= 0 ? 2 : 1, static_cast<int>(left)) > 0 && (p[1].revents & POLLIN)) return {};
  }
}
