#pragma once
// Bookkeeping of windows and displays: the window server's on-screen windows,
// the program's own windows, the display list and the pointer. Every change to
// a program window runs on the main thread through the shell's WindowOps.
//
// Coordinates are global points, origin at the top-left of the primary
// display, y growing downwards (X11's root-window space, so no flip is needed).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/main_thread.h"
#include "runtime/thread.h"

namespace zolt::win::imp {

// One window of the window list.
struct Row {
  std::string owner;  // application name; "ZOLT" for this process's windows
  std::string title;
  std::int64_t number = 0;  // the X window id
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  std::int64_t layer = 0;  // 0 = normal application windows
  std::int32_t pid = 0;

  bool operator==(const Row&) const = default;
};

struct Bounds {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Bounds&) const = default;
};

// The shell's top-level window, opaque here.
using NativeWindow = void*;

// One registered program window.
struct Own {
  NativeWindow window = nullptr;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

// One display: frame and visible frame (the frame minus panels and docks).
struct Screen {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::int32_t visible_x = 0, visible_y = 0, visible_w = 0, visible_h = 0;
  bool operator==(const Screen&) const = default;
};

// A display's camera-housing gap. X11 has none, so the list stays empty; the
// type is kept so callers need no platform branch.
struct Notch {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
};

struct FrontWindow {
  std::string owner;
  std::string title;
  std::int64_t number = 0;
  Bounds bounds;
};

struct OpenApp {
  std::string process;
  std::string title;
  bool operator==(const OpenApp&) const = default;
};

struct VisibleFrame {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  double scale = 1.0;
};

// Window operations the shell performs on the main thread.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  virtual void make_passive_overlay(NativeWindow window) = 0;
  virtual void make_interactive_overlay(NativeWindow window) = 0;
  virtual void order_front_regardless(NativeWindow window) = 0;
  virtual void order_out(NativeWindow window) = 0;
  // X11 cannot leave a mapped window out of a screen grab: hidden=true must
  // stop the window from painting (set_capture_hidden_x11 below does it with
  // an empty bounding shape), hidden=false restores it.
  virtual void set_capture_hidden(NativeWindow window, bool hidden) = 0;
  // Top-left origin, width and height at least 1.
  virtual void apply_frame(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) = 0;
  virtual void clear_page_background(NativeWindow window) = 0;
};

// ---- Window list --------------------------------------------------------

// The on-screen windows, front to back.
std::vector<Row> rows();
// Other processes' mapped popups (menus, drop-downs, tooltips), which no
// window list names; each is read as its owner's: its own class or process,
// else the window it is transient for.
std::vector<Row> popup_rows();
// The frontmost normal window; stores its pid in LAST_APP_PID when it is
// another process's.
FrontWindow front_window();
std::int64_t window_at(std::int32_t x, std::int32_t y);
std::vector<OpenApp> open_apps();
// A 1 x 1 grab of the root window succeeds.
bool screen_capture_works();
// Whether the session's screen saver reports the screen locked (D-Bus).
bool screen_locked();
std::int32_t last_app_pid();

// The same rules over a given list (what the functions above apply).
FrontWindow front_of(const std::vector<Row>& rows);
std::int64_t window_at(const std::vector<Row>& rows, std::int32_t x, std::int32_t y,
                       std::int32_t self_pid);
std::vector<OpenApp> open_apps(const std::vector<Row>& rows);

// ---- Program windows ----------------------------------------------------

// Records the shell window's native window as a program window (not shown,
// frame 0; an older record of it is replaced), asks the shell to clear its
// page background and answers it; nullptr for a null window. Main thread.
NativeWindow register_window(NativeWindow window);
// The recorded frame while the window is registered and visible.
std::optional<Own> own_frame(NativeWindow window);
// Senders: on the main thread the routine runs before they return, elsewhere
// it is queued. Nothing is posted for a null window or before set_app.
void show(NativeWindow window);  // marks it visible, then orders it to the front
void hide(NativeWindow window);  // marks it hidden, then orders it out
void set_frame(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
// Main thread only: applies the frame on the calling thread.
void set_frame_now(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h);
void order_front(NativeWindow window);
void set_passive_overlay(NativeWindow window);
void set_interactive_overlay(NativeWindow window);
void set_capture_hidden(NativeWindow window, bool hidden);
// Copy of every registered window, in registration order.
std::vector<Own> own_windows();

// ---- Displays -----------------------------------------------------------

// Stores the shell (the first call wins), reads the displays and starts the
// 20 s refresher, which the answer owns (none after the first call). Call
// once, on the main thread; the refresher posts to `main`, so it is stopped
// before the shell goes.
runtime::OwnedThread set_app(runtime::MainThread& main, WindowOps& ops);
// Re-reads the display list; keeps the old one when none can be read. Main
// thread only.
void refresh_screens();
std::vector<Screen> screens();
// The first display whose frame holds the point, else the first display.
std::optional<Screen> screen_at(std::int32_t x, std::int32_t y);
// The visible frame of the first display, scale 1.
std::optional<VisibleFrame> main_visible_frame();
std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(std::int32_t x, std::int32_t y);

std::optional<Screen> screen_at(const std::vector<Screen>& screens, std::int32_t x, std::int32_t y);
std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(const std::vector<Notch>& notches,
                                                              std::int32_t x, std::int32_t y);

// ---- Pointer ------------------------------------------------------------

// The pointer in global points; (0, 0) when it cannot be read. Any thread.
std::pair<std::int32_t, std::int32_t> pointer();
// The same for a thread that polls: the X server is asked only when the
// pointer moved since the last call, or when `force` is set; otherwise the
// last position is answered.
std::pair<std::int32_t, std::int32_t> poll_pointer(bool force);

// ---- Platform layer (win_x11.cpp) -----------------------------------------

// The X server's windows, front to back; empty without an X display.
std::vector<Row> read_rows(std::int32_t self_pid);
// Mapped override-redirect children of the root, front to back, leaving out
// this process's own.
std::vector<Row> read_popup_rows(std::int32_t self_pid);
// The windows as read_rows gives them, read no further than the first normal
// window: what the front window needs, without asking about every window
// behind it.
std::vector<Row> read_rows_to_front(std::int32_t self_pid);
// RandR monitors, the primary first, with their share of _NET_WORKAREA as
// the visible frame; empty without an X display.
std::vector<Screen> read_screens();
// Whether an X display is reachable and a 1 x 1 grab of its root window
// succeeds (the screen-recording permission here).
bool capture_preflight();
// The pointer on the calling thread's own X connection.
std::optional<std::pair<double, double>> read_pointer();
// Whether the pointer may have moved since the last call on this thread
// (raw motion events on a connection of the thread's own); true when that
// cannot be known.
bool pointer_moved();
// Sleeps until the pointer moves, `fd` (when not -1) is readable or `timeout`
// has passed, whichever comes first; reads nothing.
void wait_for_motion(int fd, std::chrono::milliseconds timeout);
bool read_screen_locked();
// Asks the window manager to bring the topmost window of process `pid` to
// the front and focus it (a pager's request); nothing when it has none.
void activate(std::int32_t pid);
// Stops (hidden=true) or restores an X window's painting by giving it an empty
// or a full bounding shape; the window stays mapped, stacked and focused as it
// was, and what lies beneath shows in a grab of the root window.
void set_capture_hidden_x11(unsigned long xid, bool hidden);

}  // namespace zolt::win::imp
