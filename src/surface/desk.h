#pragma once
// The window and display bookkeeping the program windows need: the display
// list with visible frames, the program windows' recorded frames and
// visibility, the pointer, and senders that carry window routines to the main
// thread. Coordinates are global points, origin at the top-left corner of the
// primary display (X11 root-window space).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/registry.h"

namespace zolt::shell {
class Shell;
}

namespace zolt::desk {

using shell::NativeWindow;

// One display: its frame and its visible frame (the frame minus panels).
struct Screen {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  std::int32_t visible_x = 0, visible_y = 0, visible_w = 0, visible_h = 0;
  bool operator==(const Screen&) const = default;
};

struct VisibleFrame {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  double scale = 1.0;
};

// A registered program window as last placed and shown through these senders.
struct Own {
  NativeWindow window = nullptr;
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool visible = false;
};

// Points to whole numbers: halves away from zero, saturated to 32 bits, a
// value that is not a number gives 0.
std::int32_t nearest(double v);
// Truncation toward zero with the same saturation and NaN rule.
std::int32_t truncate(double v);

// Stores the shell (the first call wins), reads the displays and starts the
// 20 s refresher. Main thread. Until it runs every sender does nothing.
void set_app(shell::Shell& app);
// Re-reads the display list; keeps the old one when none can be read.
void refresh_screens();
std::vector<Screen> screens();
// The first display whose frame holds the point, else the first display.
std::optional<Screen> screen_at(std::int32_t x, std::int32_t y);
std::optional<Screen> screen_at(const std::vector<Screen>& screens, std::int32_t x, std::int32_t y);
// The visible frame of the first display, scale 1.
std::optional<VisibleFrame> main_visible_frame();
// A display's camera-housing gap: X11 displays have none.
std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(std::int32_t x, std::int32_t y);

// Records the shell window `label` as a program window (not shown, frame 0)
// and answers its native window; nullptr when the shell has none. Main thread.
NativeWindow register_window(shell::Shell& app, std::string_view label);
std::optional<Own> own_frame(NativeWindow window);

// Senders: on the main thread the routine runs before they return, elsewhere
// it is queued. Nothing for a null window or before set_app.
void show(NativeWindow window);  // marks it visible, then orders it to the front
void hide(NativeWindow window);  // marks it hidden, then orders it out
void set_frame(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h);
// The same on the calling thread, which must be the main thread.
void set_frame_now(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h);
void order_front(NativeWindow window);
void set_passive_overlay(NativeWindow window);
void set_interactive_overlay(NativeWindow window);

// The pointer in global points; (0, 0) when it cannot be read. Any thread.
std::pair<std::int32_t, std::int32_t> pointer();
// The same for a thread that polls: the X server is asked only when the
// pointer moved since the last call, or when `force` is set; otherwise the
// last position is answered.
std::pair<std::int32_t, std::int32_t> poll_pointer(bool force);

// ---- Platform layer (desk_x11.cpp) ---------------------------------------

// RandR monitors, the primary first, with their share of _NET_WORKAREA as
// the visible frame; empty without an X display.
std::vector<Screen> read_screens();
// The pointer on the calling thread's own X connection.
std::optional<std::pair<double, double>> read_pointer();
// Whether the pointer may have moved since the last call on this thread
// (raw motion events on a connection of the thread's own); true when that
// cannot be known.
bool pointer_moved();
// Sleeps until the pointer moves, `fd` (when not -1) is readable or `timeout`
// has passed, whichever comes first; reads nothing.
void wait_for_motion(int fd, std::chrono::milliseconds timeout);

}  // namespace zolt::desk
