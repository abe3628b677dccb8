/*
 * Turns events from the tray icon into a popover that opens near the pointer, and carries out the
 * action its page sends back. Setup creates the hidden window first and the icon second, so a
 * click finds a window to toggle. Each toggle asks the window itself whether it is visible; no
 * flag is kept here that could drift when focus loss or an action hides it.
 */
#include "surface/tray.h"

#include <algorithm>

#include "surface/commands.h"
#include "surface/windows.h"

namespace zolt::surface {

namespace {

constexpr std::int32_t kWidth = 316, kHeight = 452;
constexpr std::int32_t kHalf = 158, kEdge = 8, kBelowMenu = 6, kBelowPointer = 14;

}  // namespace

bool tray_click_toggles(const TrayEvent& event) {
  // A press also arrives as a click, with released false. Without that test one click would toggle
  // twice and close what it had just opened.
  return event.kind == TrayEventKind::click && event.released && event.button != TrayButton::middle;
}

std::string tray_tooltip(std::string_view chord) {
  return "Zolt. Hold " + std::string(chord) + " to ask.";
}

TrayPlace tray_position(std::int32_t px, std::int32_t py,
                        const std::optional<win::imp::Screen>& screen) {
  // The sums use 64 bits because a pointer near the 32-bit limits would overflow when shifted.
  std::int64_t x = std::int64_t{px} - kHalf;
  if (!screen)
    return {static_cast<std::int32_t>(x),
            static_cast<std::int32_t>(std::int64_t{py} + kBelowPointer)};
  std::int64_t lo = std::int64_t{screen->x} + kEdge;
  // On a display at x 0 and 1920 wide, hi is 1596: a pointer at 1900 gives 1742, pulled back to
  // 1596, and one at 100 gives -58, raised to 8.
  std::int64_t hi = std::int64_t{screen->x} + screen->w - (kWidth + kEdge);
  // min first, max last: the left margin wins when the range is empty.
  x = std::max(lo, std::min(x, hi));
  return {static_cast<std::int32_t>(x), screen->visible_y + kBelowMenu};
}

std::expected<void, std::string> build_tray(shell::Shell& app, std::string_view chord) {
  auto window = app.create_window(*window_options("tray"));
  if (!window) return std::unexpected(window.error());
  // toggle_tray_window looks the native window up by this label to place it.
  register_program_window(app, "tray");
  return add_tray_icon(tray_tooltip(chord),
                       [&app](const TrayEvent& event) { on_tray_event(app, event); });
}

void on_tray_event(shell::Shell& app, const TrayEvent& event) {
  if (tray_click_toggles(event)) toggle_tray_window(app);
}

void toggle_tray_window(shell::Shell& app) {
  auto tray = app.window("tray");
  if (!tray) return;
  if (auto visible = tray->is_visible(); visible && *visible) {
    tray->hide();
    return;
  }
  win::imp::refresh_screens();
  auto [px, py] = win::imp::pointer();
  TrayPlace place = tray_position(px, py, win::imp::screen_at(px, py));
  shell::NativeWindow native = shell::window_by_label("tray");
  // Placed before showing, so that it does not first appear at its old position.
  if (native) win::imp::set_frame_now(native, place.x, place.y, kWidth, kHeight);
  app.emit(protocol::event::tray_open, nlohmann::json::object());
  tray->show();
  // A window manager may put a window it mapped before back where it was.
  if (native) win::imp::set_frame_now(native, place.x, place.y, kWidth, kHeight);
  tray->focus();
}

void hide_tray_on_focus_loss(shell::Shell& app, const shell::WindowEvent& event) {
  if (event.label != "tray" || event.kind != shell::WindowEventKind::focus_lost) return;
  if (auto tray = app.window("tray")) tray->hide();
}

void tray_action(shell::Shell& app, std::string_view action) {
  // Hidden first for any action, so the popover is not left over the window that opens next.
  if (auto tray = app.window("tray")) tray->hide();
  if (action == "jobs")
    open_jobs(app, std::nullopt);
  else if (action == "history")
    open_history(app);
  else if (action == "settings")
    open_dashboard(app, std::nullopt);
  else if (action == "quit")
    app.exit(0);
}

void register_tray_commands(shell::Table& table, AppState& state) {
  commands::register_body<protocol::command::tray_action>(
      table, state,
      [](AppState&, shell::Shell& app, const std::string& action) -> commands::Result {
        tray_action(app, action);
        return nullptr;
      });
}

}  // namespace zolt::surface
