// The window list from EWMH properties, displays from RandR and _NET_WORKAREA,
// the pointer through XQueryPointer and raw motion on a connection of the
// calling thread's own, the screen-lock state from the session's screen saver
// over D-Bus.
#include "desktop/win_x11.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gio/gio.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include "desktop/win.h"
#include "foundation/text.h"

namespace zolt::win::x11 {

namespace {

// Displays opened here; errors on them are counted instead of reported,
// others go to whichever handler was installed before (GDK's, in the full
// program). A display closed on one thread may come back, at the same address,
// from another thread's open before the close is noted: each open counts.
struct Ours {
  int opens = 0;
  int errors = 0;
};
struct OurDisplays {
  std::mutex mutex;
  std::map<Display*, Ours> displays;
};
// Never destroyed: a thread's own connection may close while the process ends.
OurDisplays& ours() {
  static auto* list = new OurDisplays;
  return *list;
}
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(ours().mutex);
    auto& displays = ours().displays;
    if (auto it = displays.find(display); it != displays.end()) {
      ++it->second.errors;
      return 0;
    }
  }
  return g_previous != nullptr ? g_previous(display, event) : 0;
}

struct XFree_ {
  void operator()(void* p) const {
    if (p != nullptr) XFree(p);
  }
};

struct Property {
  std::unique_ptr<unsigned char, XFree_> data;
  unsigned long count = 0;  // items of `format` bits
};

// A property's items when it exists with this type and format.
std::optional<Property> read_property(Display* display, Window window, const char* name, Atom type,
                                      int format) {
  Atom actual_type = 0;
  int actual_format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom atom = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, window, atom, 0, 1 << 16, False, type, &actual_type,
                         &actual_format, &count, &after, &data) != Success) {
    return std::nullopt;
  }
  Property property{std::unique_ptr<unsigned char, XFree_>(data), count};
  if (data == nullptr || actual_format != format || actual_type != type) return std::nullopt;
  return property;
}

}  // namespace

void DisplayClose::operator()(Display* display) const {
  if (display == nullptr) return;
  XCloseDisplay(display);
  std::lock_guard lock(ours().mutex);
  auto& displays = ours().displays;
  auto it = displays.find(display);
  if (it != displays.end() && --it->second.opens <= 0) displays.erase(it);
}

DisplayPtr open_display() {
  static std::once_flag installed;
  std::call_once(installed, [] { g_previous = XSetErrorHandler(on_x_error); });
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return nullptr;
  std::lock_guard lock(ours().mutex);
  Ours& entry = ours().displays[display];
  if (entry.opens++ == 0) entry.errors = 0;
  return DisplayPtr(display);
}

int take_errors(Display* display) {
  std::lock_guard lock(ours().mutex);
  auto& displays = ours().displays;
  auto it = displays.find(display);
  return it != displays.end() ? std::exchange(it->second.errors, 0) : 0;
}

std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type) {
  auto property = read_property(display, window, name, type, 32);
  if (!property) return {};
  // Xlib hands 32-bit items back as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(property->data.get());
  return std::vector<unsigned long>(items, items + property->count);
}

std::optional<std::string> text_property(Display* display, Window window, const char* name,
                                         Atom type) {
  auto property = read_property(display, window, name, type, 8);
  if (!property) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(property->data.get()), property->count);
}

std::vector<Monitor> monitors(Display* display) {
  std::vector<Monitor> list;
  Window root = DefaultRootWindow(display);
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(display, &event_base, &error_base)) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(display, root, True, &count);
    for (int i = 0; i < count; ++i) {
      Monitor m{info[i].x, info[i].y, info[i].width, info[i].height};
      if (info[i].primary) {
        list.insert(list.begin(), m);
      } else {
        list.push_back(m);
      }
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  if (list.empty()) {
    list.push_back({0, 0, DisplayWidth(display, DefaultScreen(display)),
                    DisplayHeight(display, DefaultScreen(display))});
  }
  return list;
}

}  // namespace zolt::win::x11

namespace zolt::win::imp {

namespace {

using x11::long_property;
using x11::text_property;

bool has_atom(Display* display, const std::vector<unsigned long>& atoms, const char* name) {
  Atom atom = XInternAtom(display, name, False);
  return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

std::string proc_comm(std::int32_t pid) {
  if (pid <= 0) return {};
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The application name: the class part of WM_CLASS ("Firefox", "KeePassXC"),
// else the process name.
std::string owner_name(Display* display, Window window, std::int32_t pid) {
  if (auto cls = text_property(display, window, "WM_CLASS", XA_STRING)) {
    // "instance\0class\0"
    std::size_t split = cls->find('\0');
    if (split != std::string::npos) {
      std::string name = cls->substr(split + 1);
      if (auto end = name.find('\0'); end != std::string::npos) name.resize(end);
      if (!name.empty()) return name;
    }
  }
  return proc_comm(pid);
}

std::string title_of(Display* display, Window window) {
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  if (auto name = text_property(display, window, "_NET_WM_NAME", utf8)) return *name;
  if (auto name = text_property(display, window, "WM_NAME", XA_STRING)) return *name;
  return {};
}

// Stacking levels in the same spirit as the window server's: 0 for normal
// windows, higher for what floats above them.
std::optional<std::int64_t> layer_of(Display* display, Window window,
                                     const std::vector<unsigned long>& state) {
  auto types = long_property(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM);
  if (has_atom(display, types, "_NET_WM_WINDOW_TYPE_DESKTOP")) return std::nullopt;
  if (has_atom(display, types, "_NET_WM_WINDOW_TYPE_DOCK")) return 20;
  for (const char* popup :
       {"_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_TOOLTIP",
        "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
        "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_SPLASH"}) {
    if (has_atom(display, types, popup)) return 101;
  }
  if (has_atom(display, state, "_NET_WM_STATE_ABOVE")) return 3;
  return 0;
}

std::optional<Row> read_row(Display* display, Window window, std::int32_t self_pid) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs) || attrs.map_state != IsViewable) {
    return std::nullopt;
  }
  auto state = long_property(display, window, "_NET_WM_STATE", XA_ATOM);
  if (has_atom(display, state, "_NET_WM_STATE_HIDDEN")) return std::nullopt;
  auto layer = layer_of(display, window, state);
  if (!layer) return std::nullopt;
  auto opacity = long_property(display, window, "_NET_WM_WINDOW_OPACITY", XA_CARDINAL);
  if (!opacity.empty() && (opacity[0] & 0xffffffffUL) == 0) return std::nullopt;

  // Bounds include the frame the window manager draws, title bar and all.
  int x = 0, y = 0;
  Window child = 0;
  if (!XTranslateCoordinates(display, window, attrs.root, 0, 0, &x, &y, &child)) {
    return std::nullopt;  // gone since the attributes were read
  }
  double left = x, top = y, width = attrs.width, height = attrs.height;
  auto extents = long_property(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL);
  if (extents.size() == 4) {
    left -= static_cast<double>(extents[0]);
    top -= static_cast<double>(extents[2]);
    width += static_cast<double>(extents[0] + extents[1]);
    height += static_cast<double>(extents[2] + extents[3]);
  }
  if (width < 2 || height < 2) return std::nullopt;

  Row row;
  auto pid = long_property(display, window, "_NET_WM_PID", XA_CARDINAL);
  if (!pid.empty()) {
    row.pid = static_cast<std::int32_t>(
        std::min<unsigned long>(pid[0], std::numeric_limits<std::int32_t>::max()));
  }
  row.number = static_cast<std::int64_t>(window);
  row.layer = *layer;
  row.owner = row.pid == self_pid ? "ZOLT" : owner_name(display, window, row.pid);
  row.title = title_of(display, window);
  row.left = text::round_i32(left);
  row.top = text::round_i32(top);
  row.right = text::round_i32(left + width);
  row.bottom = text::round_i32(top + height);
  return row;
}

// A popup's owner and title: its own, else those of the window it is
// transient for (a menu of a password manager carries no title of its own).
std::optional<Row> read_popup_row(Display* display, Window window, std::int32_t self_pid) {
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(display, window, &attrs) || !attrs.override_redirect ||
      attrs.map_state != IsViewable || attrs.width < 2 || attrs.height < 2) {
    return std::nullopt;
  }
  auto pid_of = [&](Window w) -> std::int32_t {
    auto pid = long_property(display, w, "_NET_WM_PID", XA_CARDINAL);
    if (pid.empty()) return 0;
    return static_cast<std::int32_t>(
        std::min<unsigned long>(pid[0], std::numeric_limits<std::int32_t>::max()));
  };
  Row row;
  row.pid = pid_of(window);
  row.owner = owner_name(display, window, row.pid);
  row.title = title_of(display, window);
  Window owner = 0;
  if (XGetTransientForHint(display, window, &owner) && owner != 0 && owner != window) {
    if (row.pid == 0) row.pid = pid_of(owner);
    if (row.owner.empty()) row.owner = owner_name(display, owner, row.pid);
    if (row.title.empty()) row.title = title_of(display, owner);
  }
  if (self_pid != 0 && row.pid == self_pid) return std::nullopt;
  row.number = static_cast<std::int64_t>(window);
  row.layer = 101;
  // Children of the root: their position is already in root coordinates.
  row.left = attrs.x;
  row.top = attrs.y;
  row.right = attrs.x + attrs.width;
  row.bottom = attrs.y + attrs.height;
  return row;
}

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};

}  // namespace

namespace {

// The rows front to back, until `enough` says so after a row.
template <class Enough>
std::vector<Row> read_rows_until(std::int32_t self_pid, Enough enough) {
  x11::DisplayPtr display = x11::open_display();
  if (!display) return {};
  Window root = DefaultRootWindow(display.get());
  auto stacking = long_property(display.get(), root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  std::vector<Row> list;
  // The property lists bottom to top.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    if (auto row = read_row(display.get(), static_cast<Window>(*it), self_pid)) {
      list.push_back(std::move(*row));
      if (enough(list.back())) break;
    }
  }
  return list;
}

}  // namespace

std::vector<Row> read_rows(std::int32_t self_pid) {
  return read_rows_until(self_pid, [](const Row&) { return false; });
}

std::vector<Row> read_rows_to_front(std::int32_t self_pid) {
  return read_rows_until(self_pid, [](const Row& row) { return row.layer == 0; });
}

std::vector<Row> read_popup_rows(std::int32_t self_pid) {
  x11::DisplayPtr display = x11::open_display();
  if (!display) return {};
  Window root = DefaultRootWindow(display.get()), parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display.get(), root, &root, &parent, &children, &count)) return {};
  std::unique_ptr<Window, int (*)(void*)> held(children, XFree);
  std::vector<Row> list;
  // The children come bottom to top.
  for (unsigned int i = count; i-- > 0;) {
    if (auto row = read_popup_row(display.get(), children[i], self_pid))
      list.push_back(std::move(*row));
  }
  return list;
}

std::vector<Screen> read_screens() {
  x11::DisplayPtr display = x11::open_display();
  if (!display) return {};
  Window root = DefaultRootWindow(display.get());
  auto area = long_property(display.get(), root, "_NET_WORKAREA", XA_CARDINAL);
  auto current = long_property(display.get(), root, "_NET_CURRENT_DESKTOP", XA_CARDINAL);
  std::size_t desktop = current.empty() ? 0 : current[0];
  if ((desktop + 1) * 4 > area.size()) desktop = 0;

  std::vector<Screen> list;
  for (const x11::Monitor& m : x11::monitors(display.get())) {
    Screen s{m.x, m.y, m.w, m.h, m.x, m.y, m.w, m.h};
    if (area.size() >= (desktop + 1) * 4) {
      // The work area is one rectangle over all monitors; each monitor's
      // visible frame is its share of it.
      auto ax = static_cast<std::int64_t>(area[desktop * 4]);
      auto ay = static_cast<std::int64_t>(area[desktop * 4 + 1]);
      auto ar = ax + static_cast<std::int64_t>(area[desktop * 4 + 2]);
      auto ab = ay + static_cast<std::int64_t>(area[desktop * 4 + 3]);
      std::int64_t l = std::max<std::int64_t>(m.x, ax), t = std::max<std::int64_t>(m.y, ay);
      std::int64_t r = std::min<std::int64_t>(std::int64_t{m.x} + m.w, ar);
      std::int64_t b = std::min<std::int64_t>(std::int64_t{m.y} + m.h, ab);
      if (r > l && b > t) {
        s.visible_x = static_cast<std::int32_t>(l);
        s.visible_y = static_cast<std::int32_t>(t);
        s.visible_w = static_cast<std::int32_t>(r - l);
        s.visible_h = static_cast<std::int32_t>(b - t);
      }
    }
    list.push_back(s);
  }
  return list;
}

bool capture_preflight() {
  x11::DisplayPtr display = x11::open_display();
  if (!display) return false;
  XImage* pixel =
      XGetImage(display.get(), DefaultRootWindow(display.get()), 0, 0, 1, 1, AllPlanes, ZPixmap);
  if (pixel == nullptr) return false;
  XDestroyImage(pixel);
  return true;
}

std::optional<std::pair<double, double>> read_pointer() {
  // One connection per thread for its whole life: the pulse thread asks every
  // 16 ms and must not pay for a connection each time.
  thread_local x11::DisplayPtr display = x11::open_display();
  if (!display) return std::nullopt;
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &rx,
                     &ry, &wx, &wy, &mask)) {
    return std::nullopt;
  }
  return std::pair<double, double>(rx, ry);
}

namespace {

// Raw motion reaches the root window whatever lies under the pointer, and
// only when the pointer moves: while it rests nothing is read but the socket.
// One connection per thread.
struct MotionWatch {
  x11::DisplayPtr display = x11::open_display();
  bool selected = false;
  MotionWatch() {
    if (!display) return;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success) {
      return;
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    selected = XISelectEvents(display.get(), DefaultRootWindow(display.get()), &mask, 1) == Success;
    XSync(display.get(), False);
  }
};

MotionWatch& motion_watch() {
  thread_local MotionWatch watch;
  return watch;
}

}  // namespace

bool pointer_moved() {
  MotionWatch& watch = motion_watch();
  if (!watch.selected) return true;
  bool moved = false;
  while (XPending(watch.display.get()) > 0) {
    XEvent event;
    XNextEvent(watch.display.get(), &event);
    moved = true;
  }
  return moved;
}

void wait_for_motion(int fd, std::chrono::milliseconds timeout) {
  MotionWatch& watch = motion_watch();
  pollfd fds[2] = {{-1, POLLIN, 0}, {fd, POLLIN, 0}};
  // Events Xlib has already read would not show on the socket.
  if (watch.selected) {
    if (XPending(watch.display.get()) > 0) return;
    fds[0].fd = ConnectionNumber(watch.display.get());
  }
  ::poll(fds, 2, static_cast<int>(timeout.count()));
}

bool read_screen_locked() {
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
      "org.freedesktop.ScreenSaver", "GetActive", nullptr, G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr);
  if (reply == nullptr) return false;
  gboolean active = FALSE;
  g_variant_get(reply, "(b)", &active);
  g_variant_unref(reply);
  return active != FALSE;
}

void activate(std::int32_t pid) {
  if (pid <= 0) return;
  x11::DisplayPtr display = x11::open_display();
  if (!display) return;
  Display* d = display.get();
  Window root = DefaultRootWindow(d);
  auto stacking = long_property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  // The property lists bottom to top.
  for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
    auto window = static_cast<Window>(*it);
    auto owner = long_property(d, window, "_NET_WM_PID", XA_CARDINAL);
    if (owner.empty() || static_cast<std::int32_t>(owner[0]) != pid) continue;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // source: a pager, which the manager obeys
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(d, False);
    return;
  }
}

void set_capture_hidden_x11(unsigned long xid, bool hidden) {
  x11::DisplayPtr display = x11::open_display();
  if (!display || xid == 0) return;
  if (hidden) {
    XShapeCombineRectangles(display.get(), xid, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                            Unsorted);
  } else {
    XShapeCombineMask(display.get(), xid, ShapeBounding, 0, 0, 0, ShapeSet);
  }
  XSync(display.get(), False);
}

}  // namespace zolt::win::imp
