#pragma once
// The settings commands: the whole record (get_settings, save_settings), its
// preference map (get_ui_settings, set_ui_settings, the one road by which a
// preference change reaches the running program and every other window) and
// the backend address with the app token (server_info).
#include <functional>
#include <string>
#include <string_view>

#include "foundation/settings.h"
#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

// What a preference change sets going beyond the settings themselves. The
// application layer fills these in; each defaults to doing nothing.
struct PrefEffects {
  std::function<void(bool)> sync_autostart = [](bool) {};  // the login item
  std::function<void(const std::string&)> set_mic = [](const std::string&) {};
  std::function<void(bool)> show_in_recordings = [](bool) {};
  std::function<void(const std::string&)> parse_chord = [](const std::string&) {};
  std::function<void()> send_hello = [] {};  // a new hello to the backend
  std::function<void(std::string_view, const nlohmann::json&)> emit_all =
      [](std::string_view, const nlohmann::json&) {};
};

// Whether adopting `next` over `stored` needs a relaunch: a different server
// address, app token or microphone, or volumes more than 2^-23 apart.
bool relaunch_needed(const settings::Settings& stored, const settings::Settings& next);

// Merges `patch` into the record key by key: every pair goes into the
// preference map; volume (a number, clamped to 0..1), captions (a boolean)
// and micDevice (text) also set their fields.
void merge_patch(settings::Settings& record, const nlohmann::json& patch);

// save_settings: writes `next`, adopts it and answers false, or calls
// `relaunch` instead when relaunch_needed.
shell::Result save_settings(AppState& state, const settings::Settings& next,
                            const std::function<void()>& relaunch);
// set_ui_settings: applies the patch with its effects in their order (login
// item and microphone first; after the save, the "zolt://prefs" event, then
// the earcons and the paused flag from the merged map, the recordings flag,
// the chord and its hello) and answers the merged map.
shell::Result set_ui_settings(AppState& state, const nlohmann::json& patch,
                              const PrefEffects& effects);
// server_info: {"url": serverUrl without trailing "/", "token": appToken}.
nlohmann::json server_info(const settings::Settings& current);

// Registers get_settings, save_settings, get_ui_settings, set_ui_settings
// and server_info. `effects` lacks emit_all and show_in_recordings, which
// come from the calling shell.
void register_settings_commands(shell::Table& table, AppState& state, PrefEffects effects);

}  // namespace zolt::surface
