// Displays and the pointer on X11: RandR monitors and _NET_WORKAREA, and
// XQueryPointer on a connection of the calling thread's own.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>

#include <poll.h>

#include <algorithm>
#include <memory>

#include "surface/desk.h"

namespace zolt::desk {

namespace {

struct CloseDisplay {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, CloseDisplay>;

struct XFreeDeleter {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};

struct FreeMonitors {
  void operator()(XRRMonitorInfo* m) const {
    if (m) XRRFreeMonitors(m);
  }
};

std::vector<long> cardinals(Display* display, Window window, const char* name) {
  Atom atom = XInternAtom(display, name, True);
  if (atom == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  if (XGetWindowProperty(display, window, atom, 0, 1024, False, XA_CARDINAL, &type, &format, &count,
                         &after, &raw) != Success)
    return {};
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (type != XA_CARDINAL || format != 32 || !data) return {};
  auto* values = reinterpret_cast<long*>(data.get());
  return {values, values + count};
}

}  // namespace

std::vector<Screen> read_screens() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return {};
  Window root = DefaultRootWindow(display.get());
  std::vector<Screen> list;
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, FreeMonitors> monitors(
      XRRGetMonitors(display.get(), root, True, &count));
  for (int i = 0; monitors && i < count; ++i) {
    const XRRMonitorInfo& m = monitors.get()[i];
    Screen s{m.x, m.y, m.width, m.height, m.x, m.y, m.width, m.height};
    if (m.primary)
      list.insert(list.begin(), s);
    else
      list.push_back(s);
  }
  if (list.empty()) {
    Screen s{0, 0, DisplayWidth(display.get(), 0), DisplayHeight(display.get(), 0)};
    s.visible_w = s.w;
    s.visible_h = s.h;
    list.push_back(s);
  }
  // The work area is one rectangle over all monitors; each monitor's visible
  // frame is its share of it.
  auto area = cardinals(display.get(), root, "_NET_WORKAREA");
  auto current = cardinals(display.get(), root, "_NET_CURRENT_DESKTOP");
  std::size_t desktop = current.empty() ? 0 : static_cast<std::size_t>(current[0]);
  if ((desktop + 1) * 4 > area.size()) desktop = 0;
  if (area.size() >= 4) {
    std::int64_t ax = area[desktop * 4], ay = area[desktop * 4 + 1];
    std::int64_t ar = ax + area[desktop * 4 + 2], ab = ay + area[desktop * 4 + 3];
    for (Screen& s : list) {
      std::int64_t l = std::max<std::int64_t>(s.x, ax), t = std::max<std::int64_t>(s.y, ay);
      std::int64_t r = std::min<std::int64_t>(std::int64_t{s.x} + s.w, ar);
      std::int64_t b = std::min<std::int64_t>(std::int64_t{s.y} + s.h, ab);
      if (r > l && b > t) {
        s.visible_x = static_cast<std::int32_t>(l);
        s.visible_y = static_cast<std::int32_t>(t);
        s.visible_w = static_cast<std::int32_t>(r - l);
        s.visible_h = static_cast<std::int32_t>(b - t);
      }
    }
  }
  return list;
}

std::optional<std::pair<double, double>> read_pointer() {
  // One connection per thread for its whole life: the pulse thread asks every
  // 16 ms and must not pay for a connection each time.
  thread_local DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return std::nullopt;
  Window root_return = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display.get(), DefaultRootWindow(display.get()), &root_return, &child, &rx,
                     &ry, &wx, &wy, &mask))
    return std::nullopt;
  return std::pair<double, double>(rx, ry);
}

namespace {

// Raw motion reaches the root window whatever lies under the pointer, and
// only when the pointer moves: while it rests nothing is read but the socket.
// One connection per thread.
struct MotionWatch {
  DisplayPtr display{XOpenDisplay(nullptr)};
  bool selected = false;
  MotionWatch() {
    if (!display) return;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 1;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success)
      return;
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

}  // namespace zolt::desk
