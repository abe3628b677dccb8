#pragma once
// RandR monitors a test lays over its private X server's one screen.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace zolt::testing {

// A monitor that lasts as long as `display`'s connection. The first one added
// with `take_output` replaces the monitor of the screen's output.
inline void add_monitor(Display* display, const char* name, int x, int y, int w, int h,
                        bool primary, bool take_output) {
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
  m->mwidth = w / 4;
  m->mheight = h / 4;
  m->primary = primary;
  if (output) m->outputs[0] = output;
  XRRSetMonitor(display, root, m);
  XRRFreeMonitors(m);
  XSync(display, False);
}

}  // namespace zolt::testing
