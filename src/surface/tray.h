#pragma once
// The tray icon and its popover window "tray": the icon toggles the popover
// at the pointer, the popover hides when it loses focus, and the page's rows
// act through tray_action.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/win.h"
#include "shell/shell.h"

namespace zolt::surface {

struct AppState;

enum class TrayEventKind { click, double_click, enter, move, leave };
enum class TrayButton { left, right, middle };

struct TrayEvent {
  TrayEventKind kind = TrayEventKind::click;
  TrayButton button = TrayButton::left;
  bool released = false;  // the button went up (clicks only)
};

// Only the release of a left or right click toggles the popover.
bool tray_click_toggles(const TrayEvent& event);

// "Zolt. Hold Ctrl + Alt to ask." for the chord description "Ctrl + Alt".
std::string tray_tooltip(std::string_view chord);

struct TrayPlace {
  std::int32_t x = 0, y = 0;
  bool operator==(const TrayPlace&) const = default;
};
// The popover's top-left corner for the pointer and its display: 158 left of
// the pointer, kept 8 from the display's left and right edges (on a display
// narrower than the popover the left margin wins), 6 under the visible frame's
// top; without a display 158 left of and 14 under the pointer.
TrayPlace tray_position(std::int32_t px, std::int32_t py,
                        const std::optional<win::imp::Screen>& screen);

// Builds the hidden popover window and the icon with its tooltip.
std::expected<void, std::string> build_tray(shell::Shell& app, std::string_view chord);
void on_tray_event(shell::Shell& app, const TrayEvent& event);
// Shows the popover at the pointer, or hides it when it is shown. Main thread.
void toggle_tray_window(shell::Shell& app);
// Hides the popover whenever it loses focus, whether or not a focus-in came
// first: the program subscribes it to the window events.
void hide_tray_on_focus_loss(shell::Shell& app, const shell::WindowEvent& event);
// Hides the popover, then "jobs", "history", "settings" open their window and
// "quit" ends the program with status 0; any other action does nothing more.
void tray_action(shell::Shell& app, std::string_view action);

// Registers the body of tray_action.
void register_tray_commands(shell::Table& table, AppState& state);

// ---- Platform layer (tray_gtk.cpp) ---------------------------------------

// Adds the status icon with its drawn image and tooltip; every press and
// release reaches `handler` on the main thread.
std::expected<void, std::string> add_tray_icon(const std::string& tooltip,
                                               std::function<void(const TrayEvent&)> handler);

}  // namespace zolt::surface
