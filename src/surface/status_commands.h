#pragma once
// The small status and utility commands: diagnostics, turn timings,
// microphones, the usable screen area, the open applications, the card on
// screen, window hiding and opening, interface sounds and restarting; and the
// current-card slot the controller fills.
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace zolt::commands {

// Replaces the current card (the controller's CardState) or empties the slot.
void store_card(std::optional<nlohmann::json> card);
// A copy of the current card.
std::optional<nlohmann::json> current_card();

}  // namespace zolt::commands

namespace zolt::surface {

struct AppState;

// The system's name for diagnostics: PRETTY_NAME from the os-release text,
// else "Linux " and the kernel release.
std::string os_name(const std::optional<std::string>& os_release, std::string_view kernel);

// Registers diagnostics, get_metrics, mic_devices, usable_area,
// list_open_apps, card_current, hide_card, close_window, close_settings,
// open_settings_page, play_sound and restart_app.
void register_status_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
