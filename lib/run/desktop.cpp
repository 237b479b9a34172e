#include "desktop.h"

#include <X11/Xlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "pattern.h"
#include "x_display.h"

namespace {

using Clock = std::chrono::steady_clock;

// Polls `done` every 20 ms until it holds or `ms` have passed.
template <class F>
bool poll_until(int ms, F done) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

const char *const kServerNames[] = {"Xvfb", "Xvfb -extension Composite", "Xorg (dummy)",
                                    "Xwayland under weston"};

// One screen of 1024 x 768 on the dummy driver, no input devices (XTEST
// has its own).
std::string xorg_config(int depth) {
  const std::string d = std::to_string(depth);
  return "Section \"Device\"\n  Identifier \"dummy\"\n  Driver \"dummy\"\n  VideoRam 32768\nEndSection\n"
         "Section \"Monitor\"\n  Identifier \"monitor\"\n  HorizSync 5.0 - 1000.0\n  VertRefresh 5.0 - 200.0\n"
         "  Modeline \"1024x768\" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync\nEndSection\n"
         "Section \"Screen\"\n  Identifier \"screen\"\n  Device \"dummy\"\n  Monitor \"monitor\"\n"
         "  DefaultDepth " + d + "\n  SubSection \"Display\"\n    Depth " + d +
         "\n    Modes \"1024x768\"\n  EndSubSection\nEndSection\n"
         "Section \"ServerFlags\"\n  Option \"AutoAddDevices\" \"false\"\n  Option \"AutoEnableDevices\" \"false\"\n"
         "  Option \"DontVTSwitch\" \"true\"\nEndSection\n";
}

// Whether a window manager takes new windows in hand within `ms`: a window
// mapped here gets ICCCM's WM_STATE once it is managed.  A manager names
// itself on the root before it is done starting, and a window mapped before
// then can be left unmapped for good: so each probe has 300 ms, then a new
// one is made.
bool manages_windows(const std::string &display, int ms) {
  Display *dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  const Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
  auto managed = [&](Window w) {
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char *data = nullptr;
    XGetWindowProperty(dpy, w, wm_state, 0, 2, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return type != None;
  };
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  bool found = false;
  while (!found && Clock::now() < deadline) {
    const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 16, 16, 0, 0, 0);
    XStoreName(dpy, probe, "desktop probe");
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    found = poll_until(300, [&] { return managed(probe); });
    XDestroyWindow(dpy, probe);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  return found;
}

}  // namespace

std::string DesktopSpec::describe() const {
  std::string s = kServerNames[server];
  if (server != xwayland && depth != 24) s += " depth " + std::to_string(depth);
  if (!window_manager.empty()) s += " + " + window_manager;
  if (!compositor.empty()) s += " + " + compositor;
  return s;
}

Desktop::Desktop(const DesktopSpec &spec) {
  if (own_.path().empty()) {
    error_ = "cannot make a temporary folder";
    return;
  }
  bool up = false;
  switch (spec.server) {
    case DesktopSpec::xvfb:
    case DesktopSpec::xvfb_without_composite:
      xvfb_ = std::make_unique<Xvfb>(
          spec.depth, spec.server == DesktopSpec::xvfb ? std::vector<std::string>{"+extension", "Composite"}
                                                       : std::vector<std::string>{"-extension", "Composite"});
      display_ = xvfb_->display();
      error_ = xvfb_->error();
      up = !display_.empty();
      break;
    case DesktopSpec::xorg_dummy: up = start_xorg(spec.depth); break;
    case DesktopSpec::xwayland: up = start_weston(); break;
  }
  if (up && !spec.window_manager.empty())
    up = start_part(window_manager_, spec.window_manager, "the window manager", false);
  if (up && !spec.compositor.empty()) up = start_part(compositor_, spec.compositor, "the compositing manager", true);
  if (!up) display_.clear();
}

Desktop::~Desktop() {
  // The parts before their server, so that none is left without it.
  compositor_.kill();
  window_manager_.kill();
  server_.kill();
}

bool Desktop::start_xorg(int depth) {
  if (geteuid() != 0) {
    error_ = "the Xorg server with the dummy driver runs as root only here";
    return false;
  }
  std::ofstream(own_ / "xorg.conf") << xorg_config(depth);
  mkdir((own_ / "xorg.conf.d").c_str(), 0700);
  ProcessSpec spec;
  spec.argv = {"Xorg", "-config", own_ / "xorg.conf", "-configdir", own_ / "xorg.conf.d", "-logfile",
               own_ / "xorg.log", "-depth", std::to_string(depth), "-noreset", "-nolisten", "tcp"};
  spec.stderr_path = own_ / "xorg.stderr";
  display_ = start_x_server(server_, spec, "Xorg", &error_);
  if (display_.empty()) {
    error_ += "; its log: " + read_file(own_ / "xorg.stderr").substr(0, 2000);
    return false;
  }
  return true;
}

bool Desktop::start_weston() {
  // Weston starts Xwayland on the first X client, on the display it names
  // in its log once it listens.
  const std::string runtime = own_ / "runtime";
  mkdir(runtime.c_str(), 0700);
  ProcessSpec spec;
  spec.argv = {"weston", "--backend=headless-backend.so", "--xwayland", "--socket=wayland-desktop",
               "--width=1024", "--height=768", "--idle-time=0", "--log=" + own_ / "weston.log"};
  spec.env["XDG_RUNTIME_DIR"] = runtime;
  spec.env["WAYLAND_DISPLAY"] = std::nullopt;
  spec.env["DISPLAY"] = std::nullopt;
  spec.stdout_path = spec.stderr_path = own_ / "weston.out";
  std::string why;
  if (!server_.start(spec, &why)) {
    error_ = "weston did not start: " + why;
    return false;
  }
  const Pattern listening("xserver listening on display (:[0-9]+)");
  std::vector<std::string> m;
  std::string log;
  if (!poll_until(15000, [&] {
        log = read_file(own_ / "weston.log");
        return listening.found_in(log, &m) || !server_.running();
      }) ||
      m.empty()) {
    error_ = "weston gave no X display within 15 s: " + log.substr(0, 2000) + read_file(own_ / "weston.out");
    server_.kill();
    return false;
  }
  display_ = m[1];
  // Its X window manager is up once it names itself.
  std::unique_ptr<XDisplay> x;
  if (!poll_until(15000, [&] {
        if (!x) x = XDisplay::open(display_, &why);
        return x && x->kind().window_manager != "none";
      })) {
    error_ = "Xwayland on " + display_ + " had no window manager within 15 s: " + why;
    return false;
  }
  if (!manages_windows(display_, 15000)) {
    error_ = "weston's window manager on " + display_ + " took no window in hand within 15 s";
    return false;
  }
  return true;
}

bool Desktop::start_part(Process &part, const std::string &command, const std::string &what, bool compositor) {
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "exec " + command};
  spec.env["DISPLAY"] = display_;
  // A home of the desktop's own: a manager writes its first-start files
  // there, not into the user's.  Fluxbox's style would set a wallpaper
  // through fbsetbg, which fails without a picture viewer and says so in a
  // window of its own, seconds later, that takes the focus from whatever has
  // it (a key meant for the program is then lost): the overlay sets none.
  const std::string home = own_ / "home";
  std::error_code ec;
  std::filesystem::create_directories(home + "/.fluxbox", ec);
  if (!std::filesystem::exists(home + "/.fluxbox/overlay")) std::ofstream(home + "/.fluxbox/overlay") << "background: none\n";
  spec.env["HOME"] = home;
  spec.stdout_path = spec.stderr_path = own_ / (compositor ? "compositor.out" : "window_manager.out");
  std::string why;
  if (!part.start(spec, &why)) {
    error_ = what + " (" + command + ") did not start: " + why;
    return false;
  }
  auto x = XDisplay::open(display_, &why);
  if (!x) {
    error_ = why;
    return false;
  }
  // A window manager names itself on the root (_NET_SUPPORTING_WM_CHECK);
  // a compositing manager owns the screen's _NET_WM_CM_S selection.
  if (!poll_until(10000, [&] {
        const XDisplay::Kind k = x->kind();
        return !part.running() || (compositor ? k.compositing_manager : k.window_manager != "none");
      }) ||
      !part.running()) {
    error_ = what + " (" + command + ") was not up within 10 s: " + read_file(spec.stdout_path).substr(0, 2000);
    return false;
  }
  if (!compositor && !manages_windows(display_, 10000)) {
    error_ = what + " (" + command + ") took no window in hand within 10 s: " + read_file(spec.stdout_path).substr(0, 2000);
    return false;
  }
  return true;
}
