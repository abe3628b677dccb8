/*
 * Keeps the program's shared picture of windows and displays in one set of process-wide cells and
 * answers questions about it. Lists from the platform layer are filtered by plain functions that
 * take the list as an argument, and thin wrappers feed them a fresh reading. Changes to a program
 * window are recorded in the cells at once and then posted to the main thread, where the shell's
 * WindowOps carries them out. Posting does nothing until set_app has stored the main thread and
 * the shell, so that call has to come first.
 */
#include "desktop/win.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "foundation/text.h"
#include "runtime/panic.h"
#include "runtime/thread.h"

namespace zolt::win::imp {

namespace {

// The process-wide cells: each its own lock, held only to copy or update.
struct Cells {
  // Guards `windows`. None of these mutexes is recursive, and no code here holds two of them at
  // once.
  std::mutex windows_mutex;
  std::vector<Own> windows;
  std::mutex screens_mutex;
  std::vector<Screen> screens;
  std::mutex notches_mutex;
  std::vector<Notch> notches;
  // 0 until front_window has seen another process's window in front.
  std::atomic<std::int32_t> last_app_pid{0};
  // Set once by set_app; read without a lock afterwards.
  std::atomic<runtime::MainThread*> main{nullptr};
  // Stored just after `main`, so a reader may find one without the other; post() therefore tests
  // both.
  std::atomic<WindowOps*> ops{nullptr};
};

// Built on first use, which the language makes thread-safe and independent of the order in which
// other globals are set up.
Cells& cells() {
  static Cells c;
  return c;
}

std::int32_t self_pid() {
  return static_cast<std::int32_t>(getpid());
}

// Posts `op` to the main thread when the window and the shell are there;
// never waits for it.
template <typename Op>
void post(NativeWindow window, Op op) {
  if (window == nullptr) return;
  runtime::MainThread* main = cells().main.load();
  WindowOps* ops = cells().ops.load();
  if (main == nullptr || ops == nullptr) return;
  // The job keeps plain pointers to the shell and the window, so both must still exist when the
  // main thread gets to it.
  main->run_on_main([ops, window, op = std::move(op)] { op(*ops, window); });
}

// `fn` runs with windows_mutex held, so it must not call anything that takes that lock, such as
// own_windows(). A window that was not registered changes nothing.
template <typename Fn>
void update_own(NativeWindow window, Fn fn) {
  std::lock_guard lock(cells().windows_mutex);
  for (Own& own : cells().windows) {
    if (own.window == window) fn(own);
  }
}

}  // namespace

// ---- Window list --------------------------------------------------------

std::vector<Row> rows() {
  return read_rows(self_pid());
}

std::vector<Row> popup_rows() {
  return read_popup_rows(self_pid());
}

// The first row on layer 0, given a front-to-back list. Without one the answer is empty with
// number 0.
FrontWindow front_of(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    if (row.layer != 0) continue;
    return {row.owner, row.title, row.number, {row.left, row.top, row.right, row.bottom}};
  }
  return {};
}

FrontWindow front_window() {
  std::vector<Row> list = read_rows_to_front(self_pid());
  FrontWindow front = front_of(list);
  // FrontWindow carries no pid, so the same row is looked up again. When the front window is the
  // program's own, the stored pid stays, and last_app_pid() goes on naming the application used
  // before.
  for (const Row& row : list) {
    if (row.layer != 0) continue;
    if (row.pid > 0 && row.pid != self_pid()) cells().last_app_pid.store(row.pid);
    break;
  }
  return front;
}

std::int32_t last_app_pid() {
  return cells().last_app_pid.load();
}

// Right and bottom edges are exclusive: a window from 0 to 100 holds x 99 but not x 100. Layers
// are not looked at, so a panel counts as well; 0 means nothing was hit.
std::int64_t window_at(const std::vector<Row>& rows, std::int32_t x, std::int32_t y,
                       std::int32_t self) {
  for (const Row& row : rows) {
    if (row.pid == self) continue;
    if (row.left <= x && x < row.right && row.top <= y && y < row.bottom) return row.number;
  }
  return 0;
}

std::int64_t window_at(std::int32_t x, std::int32_t y) {
  return window_at(rows(), x, y, self_pid());
}

// One entry per application, titled after its frontmost window because the rows come front to
// back.
std::vector<OpenApp> open_apps(const std::vector<Row>& rows) {
  std::vector<OpenApp> apps;
  for (const Row& row : rows) {
    if (row.layer != 0 || row.owner.empty() || row.owner == "ZOLT") continue;
    bool seen = std::any_of(apps.begin(), apps.end(),
                            [&](const OpenApp& app) { return app.process == row.owner; });
    if (!seen) apps.push_back({row.owner, row.title});
  }
  // Sorting ignores case while the duplicate test above does not: "Files" and "files" are two
  // entries, and the stable sort leaves them in front-to-back order.
  std::stable_sort(apps.begin(), apps.end(), [](const OpenApp& a, const OpenApp& b) {
    return text::lower_full(a.process) < text::lower_full(b.process);
  });
  return apps;
}

std::vector<OpenApp> open_apps() {
  return open_apps(rows());
}

bool screen_capture_works() {
  // X11 has no capture grant and keeps no title from anyone: a grab of the
  // root window that succeeds is the whole test.
  return capture_preflight();
}

bool screen_locked() {
  return read_screen_locked();
}

// ---- Program windows ----------------------------------------------------

NativeWindow register_window(NativeWindow window) {
  if (window == nullptr) return nullptr;
  // Posted before the lock is taken: on the main thread the operation runs inside this call, and
  // shell code that asks for the window records would otherwise deadlock.
  post(window, [](WindowOps& ops, NativeWindow w) { ops.clear_page_background(w); });
  std::lock_guard lock(cells().windows_mutex);
  auto& list = cells().windows;
  // Registering a window again drops its old frame and visibility and moves it to the end of the
  // list.
  std::erase_if(list, [&](const Own& own) { return own.window == window; });
  list.push_back(Own{window});
  return window;
}

std::optional<Own> own_frame(NativeWindow window) {
  std::lock_guard lock(cells().windows_mutex);
  for (const Own& own : cells().windows) {
    if (own.window == window && own.visible) return own;
  }
  return std::nullopt;
}

std::vector<Own> own_windows() {
  std::lock_guard lock(cells().windows_mutex);
  return cells().windows;
}

void show(NativeWindow window) {
  // The record changes before the operation is posted, so own_frame() already answers while the
  // window is still waiting to be raised.
  update_own(window, [](Own& own) { own.visible = true; });
  post(window, [](WindowOps& ops, NativeWindow w) { ops.order_front_regardless(w); });
}

void hide(NativeWindow window) {
  update_own(window, [](Own& own) { own.visible = false; });
  post(window, [](WindowOps& ops, NativeWindow w) { ops.order_out(w); });
}

void set_frame(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
               std::int32_t h) {
  // The record keeps the size as asked for, while the shell is given at least 1 x 1: a width of 0
  // is recorded as 0 and applied as 1.
  update_own(window, [&](Own& own) { own.x = x, own.y = y, own.w = w, own.h = h; });
  post(window, [=](WindowOps& ops, NativeWindow nw) {
    ops.apply_frame(nw, x, y, std::max(w, 1), std::max(h, 1));
  });
}

void set_frame_now(NativeWindow window, std::int32_t x, std::int32_t y, std::int32_t w,
                   std::int32_t h) {
  // This path does not go through post(), so it has to turn away a null window itself.
  if (window == nullptr) return;
  update_own(window, [&](Own& own) { own.x = x, own.y = y, own.w = w, own.h = h; });
  if (WindowOps* ops = cells().ops.load()) {
    ops->apply_frame(window, x, y, std::max(w, 1), std::max(h, 1));
  }
}

void order_front(NativeWindow window) {
  post(window, [](WindowOps& ops, NativeWindow w) { ops.order_front_regardless(w); });
}

void set_passive_overlay(NativeWindow window) {
  post(window, [](WindowOps& ops, NativeWindow w) { ops.make_passive_overlay(w); });
}

void set_interactive_overlay(NativeWindow window) {
  post(window, [](WindowOps& ops, NativeWindow w) { ops.make_interactive_overlay(w); });
}

void set_capture_hidden(NativeWindow window, bool hidden) {
  post(window, [hidden](WindowOps& ops, NativeWindow w) { ops.set_capture_hidden(w, hidden); });
}

// ---- Displays -----------------------------------------------------------

runtime::OwnedThread set_app(runtime::MainThread& main, WindowOps& ops) {
  runtime::MainThread* expected = nullptr;
  // Only the first caller finds null here and swaps its own pointer in. Later calls get an empty
  // thread and leave the stored shell alone.
  if (!cells().main.compare_exchange_strong(expected, &main)) return {};
  cells().ops.store(&ops);
  // Read right here, so screens() can answer before the refresher's first round 20 seconds later.
  refresh_screens();
  runtime::OwnedThread refresher("zolt-screens", [](std::stop_token stop) {
    auto& clock = runtime::SystemClock::instance();
    // The thread only keeps time: the reading itself is posted, because refresh_screens belongs on
    // the main thread. A stop request ends the sleep and with it the loop.
    while (runtime::sleep_until(clock, clock.now() + std::chrono::seconds(20), stop))
      cells().main.load()->run_on_main([] { refresh_screens(); });
  });
  if (!refresher.running()) runtime::panic("failed to spawn thread");
  return refresher;
}

void refresh_screens() {
  std::vector<Screen> found = read_screens();
  // A failed reading leaves both the displays and the notches as they were.
  if (found.empty()) return;
  {
    std::lock_guard lock(cells().screens_mutex);
    cells().screens = std::move(found);
  }
  std::lock_guard lock(cells().notches_mutex);
  cells().notches.clear();
}

std::vector<Screen> screens() {
  std::lock_guard lock(cells().screens_mutex);
  return cells().screens;
}

// Edges on the right and bottom are exclusive, so with displays at 0 and 1920, each 1920 wide, x
// 1920 belongs to the second. A point outside all of them gets the first display; only an empty
// list gives nothing.
std::optional<Screen> screen_at(const std::vector<Screen>& screens, std::int32_t x,
                                std::int32_t y) {
  if (screens.empty()) return std::nullopt;
  for (const Screen& s : screens) {
    // Widened so a frame at the edge of the i32 range cannot overflow.
    if (x >= s.x && std::int64_t{x} < std::int64_t{s.x} + s.w && y >= s.y &&
        std::int64_t{y} < std::int64_t{s.y} + s.h) {
      return s;
    }
  }
  return screens.front();
}

std::optional<Screen> screen_at(std::int32_t x, std::int32_t y) {
  return screen_at(screens(), x, y);
}

std::optional<VisibleFrame> main_visible_frame() {
  std::lock_guard lock(cells().screens_mutex);
  if (cells().screens.empty()) return std::nullopt;
  const Screen& s = cells().screens.front();
  return VisibleFrame{s.visible_x, s.visible_y, s.visible_w, s.visible_h, 1.0};
}

// Finds a notch by its position, give or take one point, and answers its width and height. For a
// notch at (0, 0) the point (1, -1) matches and (2, 0) does not.
std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(const std::vector<Notch>& notches,
                                                              std::int32_t x, std::int32_t y) {
  for (const Notch& n : notches) {
    if (std::abs(std::int64_t{x} - n.x) <= 1 && std::abs(std::int64_t{y} - n.y) <= 1) {
      return std::pair{n.w, n.h};
    }
  }
  return std::nullopt;
}

std::optional<std::pair<std::int32_t, std::int32_t>> notch_at(std::int32_t x, std::int32_t y) {
  std::vector<Notch> copy;
  {
    // The lock covers only the copy; the search runs on it afterwards.
    std::lock_guard lock(cells().notches_mutex);
    copy = cells().notches;
  }
  return notch_at(copy, x, y);
}

// ---- Pointer ------------------------------------------------------------

std::pair<std::int32_t, std::int32_t> pointer() {
  auto p = read_pointer();
  if (!p) return {0, 0};
  return {text::round_i32(p->first), text::round_i32(p->second)};
}

std::pair<std::int32_t, std::int32_t> poll_pointer(bool force) {
  // One memory per thread, to match pointer_moved(), which also keeps track of motion for each
  // thread separately.
  thread_local std::optional<std::pair<std::int32_t, std::int32_t>> last;
  // pointer_moved() stands first so that it is asked on every call. Behind `force` it would be
  // skipped, and motion already covered by a forced reading would still be reported next time.
  if (pointer_moved() || force || !last) last = pointer();
  return *last;
}

}  // namespace zolt::win::imp
