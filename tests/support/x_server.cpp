/*
 * Starts a private Xvfb, with openbox when asked, and gives tests windows and monitors on it.
 * PrivateX sets DISPLAY, which TestWindow and paint_busy_desktop then use to open connections of
 * their own, so a PrivateX has to be ready first. X requests are asynchronous: each step that
 * changes something ends in XSync, and what the window manager does later is polled for with
 * wait_until over the root window's properties.
 */
#include "support/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <thread>

namespace zolt::testing {

namespace {

void set_utf8(Display* d, ::Window w, const char* name, const std::string& text) {
  XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, "UTF8_STRING", False), 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                  static_cast<int>(text.size()));
}

}  // namespace

bool wait_until(const std::function<bool()>& done, double seconds) {
  // The condition is tried before the clock, so one that already holds succeeds even with
  // `seconds` at 0, and it is tried once more after the last sleep.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::vector<unsigned long> window_property(Display* display, ::Window window, const char* name,
                                           Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // The length counts 32-bit units, so up to 4096 items are read. On a type mismatch Xlib reports
  // no items, which leaves the result empty.
  XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, type,
                     &actual, &format, &count, &after, &data);
  std::vector<unsigned long> items;
  if (data != nullptr && format == 32) {
    // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit Linux, so reading them as
    // uint32_t would split every item in two.
    auto* values = reinterpret_cast<unsigned long*>(data);
    items.assign(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return items;
}

bool wait_for_window_manager(Display* display, double seconds) {
  return wait_until(
      [&] {
        return !window_property(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK")
                    .empty();
      },
      seconds);
}

void add_monitor(Display* display, const char* name, int x, int y, int w, int h, bool primary,
                 bool take_output) {
  ::Window root = DefaultRootWindow(display);
  RROutput output = 0;
  if (take_output) {
    XRRScreenResources* res = XRRGetScreenResources(display, root);
    if (res && res->noutput) output = res->outputs[0];
    if (res) XRRFreeScreenResources(res);
  }
  XRRMonitorInfo* m = XRRAllocateMonitor(display, output ? 1 : 0);
  m->name = XInternAtom(display, name, False);
  m->x = x;
  m->y = y;
  m->width = w;
  m->height = h;
  // The size in millimetres, at 4 pixels each: 2880 pixels become 720 mm, about 102 dpi.
  m->mwidth = w / 4;
  m->mheight = h / 4;
  m->primary = primary;
  if (output) m->outputs[0] = output;
  XRRSetMonitor(display, root, m);
  XRRFreeMonitors(m);
  XSync(display, False);
}

TestWindow::TestWindow(const WindowOptions& options, double wait_seconds)
    : display_(XOpenDisplay(nullptr)) {
  Display* d = display_;
  id_ = XCreateSimpleWindow(d, DefaultRootWindow(d), options.x, options.y, options.w, options.h, 0,
                            0, options.rgb);
  // Set before mapping, since this flag decides whether the server maps the window directly or
  // passes the request to the manager.
  if (options.override_redirect) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(d, id_, CWOverrideRedirect, &attrs);
  }
  if (options.transient_for != 0) XSetTransientForHint(d, id_, options.transient_for);
  XSizeHints hints{};
  // Marks the position and size as the user's own choice, which window managers respect more than
  // a program's.
  hints.flags = USPosition | USSize;
  hints.x = options.x, hints.y = options.y, hints.width = options.w, hints.height = options.h;
  XSetWMNormalHints(d, id_, &hints);
  XStoreName(d, id_, options.title.c_str());
  set_utf8(d, id_, "_NET_WM_NAME", options.title);
  // WM_CLASS holds two strings, instance and class, each with its closing null: "probe" gives
  // "probe\0probe\0", 12 bytes.
  std::string cls = options.app + '\0' + options.app + '\0';
  if (options.set_class)
    XChangeProperty(d, id_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cls.data()),
                    static_cast<int>(cls.size()));
  if (options.pid != 0) {
    // Format 32 expects an array of longs, which is why `pid` is a long.
    XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&options.pid), 1);
  }
  // A window not yet mapped states its wishes in the property itself; once it is mapped, changes
  // have to be asked of the manager by message.
  if (options.above) {
    Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&above), 1);
  }
  XMapWindow(d, id_);
  XSync(d, False);
  if (options.override_redirect) {
    XRaiseWindow(d, id_);
    XSync(d, False);
    // The manager never lists a popup, so being viewable is all there is to wait for.
    managed_ = wait_until([&] { return viewable(); }, wait_seconds);
    return;
  }
  managed_ = wait_until([&] { return listed() && viewable(); }, wait_seconds);
  // The manager focuses and raises a new window a little later; let that
  // settle so it cannot undo what a test does next.
  if (managed_) wait_until([&] { return active(); }, 1);
}

TestWindow::~TestWindow() {
  XDestroyWindow(display_, id_);
  XSync(display_, False);
  // The server hands a closed connection's window ids to the next client;
  // wait until the manager has dropped this window, or it may take the next
  // window with the same id for this one.
  wait_until([&] { return !listed(); }, 5);
  XCloseDisplay(display_);
}

void TestWindow::activate() {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = id_;
  e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  // Source 2 stands for a pager. Managers may refuse to move the focus for an ordinary
  // application's request.
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  // Sent to the root window with these masks, the event reaches the window manager, which listens
  // there.
  XSendEvent(display_, DefaultRootWindow(display_), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(display_, False);
  wait_until([&] { return active(); }, 5);
}

bool TestWindow::active() {
  auto window =
      window_property(display_, DefaultRootWindow(display_), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  // An unset property gives an empty list, so with no manager running this is false.
  return window.size() == 1 && window[0] == id_;
}

std::vector<int> TestWindow::client_area() {
  XWindowAttributes a;
  XGetWindowAttributes(display_, id_, &a);
  int x = 0, y = 0;
  ::Window child;
  // The attributes' x and y are relative to the parent, which is the manager's frame once it has
  // wrapped the window, so the corner is translated to the root instead.
  XTranslateCoordinates(display_, id_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

bool TestWindow::viewable() {
  XWindowAttributes a;
  // IsViewable also requires the parents to be mapped, so a window inside a still hidden frame
  // does not count.
  return XGetWindowAttributes(display_, id_, &a) && a.map_state == IsViewable;
}

bool TestWindow::listed() {
  auto stacking = window_property(display_, DefaultRootWindow(display_),
                                  "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  return std::find(stacking.begin(), stacking.end(), id_) != stacking.end();
}

PrivateX::PrivateX(int width, int height, bool window_manager) {
  Pipe number;
  std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // Xvfb writes the display number it picked to descriptor 3, the pipe's write end.
  xvfb_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"},
                {.quiet = true, .fds = {{number.write_end(), 3}}, .parent_death_signal = SIGTERM});
  // With this copy closed, the read below meets the end of the pipe if Xvfb exits without writing,
  // instead of waiting out the 20 seconds.
  number.close_write();
  auto display = read_line(number.read_end(), std::chrono::seconds(20));
  if (!xvfb_ || !display || display->empty()) return;
  std::string name = ":" + *display;
  display_ = XOpenDisplay(name.c_str());
  if (display_ == nullptr) return;
  // Must be set before any TestWindow is made, the probes below included, as they open the display
  // it names.
  name_.emplace("DISPLAY", name);
  if (!window_manager) {
    ready_ = true;
    return;
  }
  wm_ = spawn({"openbox", "--sm-disable"}, {.quiet = true, .parent_death_signal = SIGTERM});
  if (!wait_for_window_manager(display_)) return;
  // The manager announces itself before it takes over mapping; a window
  // mapped in between stays unmanaged. Probe until one is managed.
  for (int attempt = 0; attempt < 20 && !ready_; ++attempt)
    ready_ = TestWindow({"probe", "probe", 0, 0, 0, 10, 10, 0, false}, 0.5).managed();
}

PrivateX::~PrivateX() {
  // Closed while the server still runs: Xlib ends the whole program when it finds a connection
  // broken. The manager, a client too, stops before the server.
  if (display_ != nullptr) XCloseDisplay(display_);
  wm_.stop();
  xvfb_.stop();
}

void paint_busy_desktop(::Window window, int width, int height) {
  std::vector<std::uint32_t> pixels(std::size_t(width) * height);
  // A fixed seed, so each run paints the same picture for the same size.
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint32_t r = x * 255 / width, g = y * 255 / height, b = (x ^ y) & 0xff;
      // Dark bars in the first 12 rows of every 72, with a 9-pixel gap after each 54 pixels, much
      // like words on a line.
      if ((y / 24) % 3 == 0 && (x / 9) % 7 != 0 && y % 24 < 12) r = g = b = random() & 0x3f;
      // Comes last, so it covers gradient and bars: one 300 by 200 block in five along a row is
      // full-range grey noise, starting with the top left one.
      if ((x / 300 + y / 200) % 5 == 0) r = g = b = random() & 0xff;
      pixels[std::size_t(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  Display* d = XOpenDisplay(nullptr);
  Pixmap pixmap = XCreatePixmap(d, window, width, height, 24);
  XImage* image = XCreateImage(d, DefaultVisual(d, 0), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, 0);
  GC gc = XCreateGC(d, pixmap, 0, nullptr);
  XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, width, height);
  // The pixels belong to the vector; XDestroyImage would otherwise free them as well.
  image->data = nullptr;
  XDestroyImage(image);
  XFreeGC(d, gc);
  // The server keeps the pixmap for the window, so freeing it and closing this connection leave
  // the picture in place.
  XSetWindowBackgroundPixmap(d, window, pixmap);
  XClearWindow(d, window);
  XFreePixmap(d, pixmap);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace zolt::testing
