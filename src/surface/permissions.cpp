/*
 * Holds the permission decisions that need no desktop call of their own: a source list becomes
 * "granted" or "ask", and a kind becomes a list of settings programs. The status object gathers
 * its values from the live tests declared in the same header. The command registrations are thin
 * wrappers that pass the front end's request on and hand the answer back.
 */
#include "surface/permissions.h"

#include <algorithm>
#include <array>

#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

constexpr std::array<std::string_view, 3> kAccessibilityEntries = {
    "gnome-universal-access-panel", "xfce4-accessibility-settings", "mate-at-properties"};
constexpr std::array<std::string_view, 2> kMicrophoneEntries = {"gnome-sound-panel", "pavucontrol"};

}  // namespace

std::string microphone_value(const std::optional<std::vector<SoundSource>>& sources,
                             bool audio_layer_inputs) {
  // A server's answer outranks the audio layer, even when its list is empty: one monitor source
  // with audio_layer_inputs true still gives "ask".
  bool present =
      sources ? std::ranges::any_of(*sources, [](const SoundSource& s) { return !s.monitor; })
              : audio_layer_inputs;
  return present ? "granted" : "ask";
}

// The spans point at constant arrays, so callers may keep them.
std::span<const std::string_view> settings_entries(std::string_view kind) {
  if (kind == "accessibility") return kAccessibilityEntries;
  if (kind == "microphone") return kMicrophoneEntries;
  return {};
}

bool is_sound_settings_url(std::string_view url) {
  return url == "ms-settings:privacy-microphone" ||
         url == "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
}

nlohmann::json permission_status() {
  return {{"platform", "linux"},
          {"accessibility", accessibility_on()},
          {"microphone", microphone_status()},
          {"screen", screen_works()}};
}

void register_permission_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::permission_status>(
      table, state, [](AppState&) -> Result { return permission_status(); });
  commands::register_body<command::ask_permission>(
      table, state,
      [](AppState&, const std::string& kind) -> Result { return ask_permission(kind); });
  commands::register_body<command::open_permission_settings>(
      table, state, [](AppState&, shell::Shell&, const std::string& kind) -> Result {
        (void)open_permission_settings(kind);
        // The front end gets null whether or not a program was launched.
        return nullptr;
      });
}

}  // namespace zolt::surface
