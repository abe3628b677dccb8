/*
 * Keeps process-wide desktop state behind one accessor: the shell pointer, the last display list
 * that could be read, and a record per registered window. A sender writes the wanted state into
 * the record first and then posts the window routine to the shell, so readers of the record may be
 * ahead of the screen. Display queries work on the cached list, which a background thread has
 * re-read through the same post. Senders drop their work until set_app has stored the shell.
 */
#include "surface/desk.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <thread>

#include "runtime/thread.h"
#include "shell/shell.h"

namespace zolt::desk {

namespace {

// The two mutexes are never held together, so no lock order is needed. `app` goes from null to one
// shell and is never reset; a non-null load therefore stays valid as a check for the code after
// it.
struct Cells {
  std::atomic<shell::Shell*> app{nullptr};
  std::mutex screens_mutex;
  std::vector<Screen> screens;
  std::mutex owns_mutex;
  std::vector<Own> owns;
};

Cells& cells() {
  static Cells c;
  return c;
}

std::int32_t saturate(double v) {
  // NaN fails both range comparisons below and would reach the cast, which is undefined for it.
  // The limits are tested first for the same reason: 3e9 gives 2147483647.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(v);
}

// Updates the recorded entry of `window`, when it is a program window.
template <typename Fn>
void record(NativeWindow window, Fn change) {
  // `change` runs with the lock held, and std::mutex is not recursive, so it must not call
  // own_frame or record.
  std::lock_guard lock(cells().owns_mutex);
  for (Own& own : cells().owns)
    if (own.window == window) change(own);
}

void post(NativeWindow window, void (*routine)(NativeWindow)) {
  shell::Shell* app = cells().app.load();
  if (window == nullptr || app == nullptr) return;
  app->post([window, routine] { routine(window); });
}

}  // namespace

std::int32_t nearest(double v) {
  return saturate(std::round(v));
}

std::int32_t truncate(double v) {
  return saturate(std::trunc(v));
}

void set_app(shell::Shell& app) {
  shell::Shell* expected = nullptr;
  // Only the call that swaps out the null goes on, so a repeated call cannot start a second
  // refresher.
  if (!cells().app.compare_exchange_strong(expected, &app)) return;
  refresh_screens();
  runtime::spawn_detached("zolt-screens", [] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(20));
      // The load cannot be null, since the pointer was stored before this thread started. The
      // thread only posts; the reading happens where the shell runs posted work.
      cells().app.load()->post([] { refresh_screens(); });
    }
  });
}

void refresh_screens() {
  // Read before locking, so that readers of the list do not wait for the X server.
  std::vector<Screen> found = read_screens();
  if (found.empty()) return;
  std::lock_guard lock(cells().screens_mutex);
  cells().screens = std::move(found);
}

std::vector<Screen> screens() {
  std::lock_guard lock(cells().screens_mutex);
  return cells().screens;
}

std::optional<Screen> screen_at(const std::vector<Screen>& list, std::int32_t x, std::int32_t y) {
  if (list.empty()) return std::nullopt;
  for (const Screen& s : list) {
    // Widened so that left + s.w cannot overflow 32 bits. Right and bottom edges are exclusive:
    // with displays 0..1920 and 1920..3840, x = 1920 belongs to the second.
    auto left = std::int64_t{s.x}, top = std::int64_t{s.y};
    if (x >= left && x < left + s.w && y >= top && y < top + s.h) return s;
  }
  return list.front();
}

std::optional<Screen> screen_at(std::int32_t x, std::int32_t y) {
  std::lock_guard lock(cells().screens_mutex);
  // Picks the overload that takes a list and does not lock; screens() here would lock the same
  // mutex twice.
  return screen_at(cells().screens, x, y);
}

std::optional<VisibleFrame> main_visible_frame() {
  std::lock_guard lock(cells().screens_mutex);
  if (cells().screens.empty()) return std::nullopt;
  const Screen& s = cells().screens.front();
  return VisibleFrame{s.visible_x, s.visible_y, s.visible_w, s.visible_h, 1.0};
}

std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(std::int32_t, std::int32_t) {
  return std::nullopt;
}

NativeWindow register_window(shell::Shell& app, std::string_view label) {
  NativeWindow window = app.native_window(label);
  if (window == nullptr) return nullptr;
  std::lock_guard lock(cells().owns_mutex);
  auto& owns = cells().owns;
  // Registering a window again replaces its entry, which resets it to hidden with a zero frame and
  // keeps one entry per window.
  std::erase_if(owns, [&](const Own& o) { return o.window == window; });
  owns.push_back({window, 0, 0, 0, 0, false});
  return window;
}

std::optional<Own> own_frame(NativeWindow window) {
  std::lock_guard lock(cells().owns_mutex);
  for (const Own& own : cells().owns)
    if (own.window == window) return own;
  return std::nullopt;
}

void show(NativeWindow window) {
  if (window == nullptr || cells().app.load() == nullptr) return;
  // record has released the mutex before post is called, so the routine may itself use the
  // records.
  record(window, [](Own& o) { o.visible = true; });
  post(window, shell::order_front);
}

void hide(NativeWindow window) {
  if (window == nullptr || cells().app.load() == nullptr) return;
  record(window, [](Own& o) { o.visible = false; });
  post(window, shell::order_out);
}

void set_frame_now(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h) {
  if (window == nullptr) return;
  // The record keeps the size as asked, while the window gets at least 1 by 1, because X11 refuses
  // a zero size: w = 0 is recorded as 0 and applied as 1.
  record(window, [&](Own& o) {
    o.x = x;
    o.y = y;
    o.w = w;
    o.h = h;
  });
  shell::set_window_frame(window, x, y, std::max(w, 1), std::max(h, 1));
}

void set_frame(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
               std::int32_t h) {
  shell::Shell* app = cells().app.load();
  if (window == nullptr || app == nullptr) return;
  record(window, [&](Own& o) {
    o.x = x;
    o.y = y;
    o.w = w;
    o.h = h;
  });
  // Captured by value, because the lambda may run after this call has returned.
  app->post([=] { shell::set_window_frame(window, x, y, std::max(w, 1), std::max(h, 1)); });
}

void order_front(NativeWindow window) {
  post(window, shell::order_front);
}

void set_passive_overlay(NativeWindow window) {
  post(window, shell::make_passive_overlay);
}

void set_interactive_overlay(NativeWindow window) {
  post(window, shell::make_interactive_overlay);
}

std::pair<std::int32_t, std::int32_t> pointer() {
  auto p = read_pointer();
  if (!p) return {0, 0};
  return {nearest(p->first), nearest(p->second)};
}

std::pair<std::int32_t, std::int32_t> poll_pointer(bool force) {
  thread_local std::optional<std::pair<std::int32_t, std::int32_t>> last;
  // pointer_moved comes first so that it runs even when `force` is set: it drains the queued
  // motion events, which would otherwise cause another query on the next call.
  if (pointer_moved() || force || !last) last = pointer();
  return *last;
}

}  // namespace zolt::desk
