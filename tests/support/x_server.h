#pragma once
// A private X server for one test program, so that its pointer, focus,
// windows and monitor layout never meet the tests running beside it: Xvfb at
// a chosen size with openbox managing windows on request, RandR monitors laid
// over its one screen, window properties read back, and plain windows whose
// titles, classes, pids and colours a test sets.
#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zolt::testing {

// Polls `done` every 10 ms until it holds or `seconds` pass.
bool wait_until(const std::function<bool()>& done, double seconds = 10);

// The property `name` of `window` as 32-bit items (windows, atoms,
// cardinals); empty when it is unset or of another type than `type`.
std::vector<unsigned long> window_property(Display* display, ::Window window, const char* name,
                                           Atom type = AnyPropertyType);

// Waits until a window manager has announced itself on `display`.
bool wait_for_window_manager(Display* display, double seconds = 10);

// A RandR monitor that lasts as long as `display`'s connection. The first one
// added with `take_output` replaces the monitor of the screen's output.
void add_monitor(Display* display, const char* name, int x, int y, int w, int h, bool primary,
                 bool take_output);

struct WindowOptions {
  std::string title;
  std::string app;  // the WM_CLASS class
  long pid = 0;     // 0 leaves _NET_WM_PID unset
  int x = 0, y = 0, w = 200, h = 150;
  unsigned long rgb = 0x808080;
  bool above = false;
  // A popup (menu, drop-down, tooltip): the window manager never lists it.
  bool override_redirect = false;
  unsigned long transient_for = 0;  // WM_TRANSIENT_FOR, 0 for none
  bool set_class = true;            // false leaves WM_CLASS unset
};

// A managed top-level window on $DISPLAY and a connection of its own,
// painted one colour.
class TestWindow {
 public:
  explicit TestWindow(const WindowOptions& options, double wait_seconds = 10);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  ::Window id() const { return id_; }
  bool managed() const { return managed_; }

  // Asks the window manager to raise and focus the window, as a pager would.
  void activate();
  bool active();
  // The client area in root coordinates (x, y, w, h).
  std::vector<int> client_area();

 private:
  bool viewable();
  bool listed();

  Display* display_;
  ::Window id_ = 0;
  bool managed_ = false;
};

// Paints the window's background with what a busy desktop shows an encoder:
// gradients, blocks of noise and thin bars of "text".
void paint_busy_desktop(::Window window, int width, int height);

class PrivateX {
 public:
  // Starts Xvfb with one 24-bit screen of `width` x `height` and, when asked,
  // openbox on it; DISPLAY names it for the life of the object. The server
  // picks a free display itself, so test programs started side by side never
  // race for one; both die with the test, however it ends.
  explicit PrivateX(int width = 2880, int height = 1800, bool window_manager = true);
  ~PrivateX();
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  // The server is up, and so is the window manager when one was asked for.
  bool ready() const { return ready_; }
  // A connection of the test's, open as long as the server runs.
  Display* display() const { return display_; }
  // A RandR monitor; it lasts as long as the server.
  void add_monitor(const char* name, int x, int y, int w, int h, bool primary, bool take_output) {
    testing::add_monitor(display_, name, x, y, w, h, primary, take_output);
  }

 private:
  std::optional<ScopedEnv> name_;
  Process xvfb_, wm_;
  Display* display_ = nullptr;
  bool ready_ = false;
};

}  // namespace zolt::testing
