#pragma once
// The permission guide: the settings program that fixes a permission is
// opened, and a small panel ("permhelp") is placed beside its window while the
// user switches the permission on there.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/win.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "surface/permissions.h"

namespace zolt::surface {

struct AppState;

// Payload of "zolt://permhelp" and answer of guide_state.
struct GuideState {
  std::string kind;
  std::string app_path;   // the running executable
  std::string icon_path;  // the drag icon; empty when none could be made safely
  bool operator==(const GuideState&) const = default;
};
nlohmann::json to_json(const GuideState& state);

struct GuideRect {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  bool operator==(const GuideRect&) const = default;
};
struct GuidePlacement {
  std::int32_t left = 0, top = 0;  // the 350 x 258 panel's corner
  std::optional<GuideRect> rect;   // where the settings window's list is expected
  bool operator==(const GuidePlacement&) const = default;
};
// Beside the settings window (bounds) on its display (none when unknown).
GuidePlacement place_guide(const win::imp::Bounds& window,
                           const std::optional<win::imp::Screen>& display);
// No settings window found: near the pointer, nothing to point at.
GuidePlacement place_guide_at_pointer(std::int32_t x, std::int32_t y);

// Whether a window list row belongs to the settings program just launched:
// its class or process name equals the entry's StartupWMClass or program
// (letter case aside).
bool is_settings_app(const win::imp::Row& row, const LaunchedSettings& launched);

// The drag icon in `folder`: made there when missing, created exclusively
// and never through a link. Its path, or empty when the name is taken by
// anything but a regular file of this user's.
std::string drag_icon(const std::filesystem::path& folder);

// Remembers the guide, writes the drag icon and starts the placement thread,
// which looks for the launched settings window for about 6 s. Any thread.
void guide_permission(shell::Shell& app, std::string_view kind,
                      const std::optional<LaunchedSettings>& launched);
// Empties the slot, hides the panel and sends the mascot home.
void end_guide(shell::Shell& app);
std::optional<GuideState> guide_state();

// Registers guide_permission, guide_state and end_guide.
void register_guide_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
