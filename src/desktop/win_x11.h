#pragma once
// X11 helpers shared by the window list, the pointer, the screen capture and
// the synthetic input and chord threads. Each caller opens its own
// connection, so no connection is shared between threads and no XInitThreads
// is needed.
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zolt::win::x11 {

struct DisplayClose {
  void operator()(Display* display) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

// A connection whose request errors (a window gone between two calls) are
// counted instead of ending the process; nullptr when no X server answers.
DisplayPtr open_display();
// Errors seen on a display of open_display since the last call.
int take_errors(Display* display);

// 32-bit-format property items (CARDINAL, ATOM, WINDOW); empty when missing.
std::vector<unsigned long> long_property(Display* display, Window window, const char* name,
                                         Atom type);
std::optional<std::string> text_property(Display* display, Window window, const char* name,
                                         Atom type);

struct Monitor {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};
// RandR monitors, the primary first; the whole root window when RandR gives
// none.
std::vector<Monitor> monitors(Display* display);

}  // namespace zolt::win::x11
