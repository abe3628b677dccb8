#pragma once
// The three things the assistant needs from the desktop (assistive
// technologies, a microphone, the screen), read without asking anyone, the
// requests where the desktop has one, and the settings programs that fix
// them.
//
// Every test below runs on the caller's thread and is bounded by short
// timeouts: the commands run on the main thread.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

// One capture source of the sound server.
struct SoundSource {
  std::string name;
  bool monitor = false;  // the echo of an output, not a microphone
};

// A Linux desktop has no per-program microphone switch: "granted" when the
// sound server lists a source that is not a monitor, else "ask"; never
// "denied". Without a sound server (nullopt), the audio layer's inputs
// decide.
std::string microphone_value(const std::optional<std::vector<SoundSource>>& sources,
                             bool audio_layer_inputs);

// The settings programs that fix a kind, as desktop entry ids without
// ".desktop", first choice first; empty for a kind none fixes.
std::span<const std::string_view> settings_entries(std::string_view kind);

// What open_permission_settings launched: the matchers of its windows.
struct LaunchedSettings {
  std::string startup_wm_class;  // StartupWMClass, may be empty
  std::string executable;        // the program's file name, without folders
};

// ---- Live tests -----------------------------------------------------------

// org.a11y.Status.IsEnabled on the session bus; false without one.
bool accessibility_on();
// The X display is reachable and a 1 x 1 grab of its root window works.
bool screen_works();
// "granted" or "ask" (see microphone_value).
std::string microphone_status();
// Some microphone is plugged in, read afresh.
bool microphone_present();

// PermissionStatus: {"platform": "linux", "accessibility", "microphone", "screen"}.
nlohmann::json permission_status();
// "accessibility" switches assistive technologies on and answers the value
// read back; "screen" answers the screen test; anything else false.
bool ask_permission(std::string_view kind);
// Opens the first installed settings program of the kind; nothing (and one
// log line) when none is installed or the kind has none.
std::optional<LaunchedSettings> open_permission_settings(std::string_view kind);
// The front end's microphone settings addresses, which name other platforms'
// settings panes and have no handler here.
bool is_sound_settings_url(std::string_view url);
// Opens the microphone's settings program in their place; false when none is
// installed.
bool open_sound_settings();

// The sound server's capture sources; nullopt when no server answers.
std::optional<std::vector<SoundSource>> sound_sources();

// Registers permission_status, ask_permission and open_permission_settings.
void register_permission_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
