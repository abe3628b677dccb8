#pragma once
// The permission alert: a pill at the top of the display under the pointer
// that names what is missing, and the watcher that raises and lowers it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "desktop/win.h"
#include "runtime/thread.h"
#include "shell/bridge.h"
#include "shell/shell.h"

namespace zolt::surface {

struct AppState;

// Payload of "zolt://alert" and answer of alert_state.
struct AlertState {
  std::string kind;  // "accessibility", "microphone", "screen" or "no-mic"
  std::int32_t notch_w = 0, notch_h = 0;
  bool operator==(const AlertState&) const = default;
};
nlohmann::json to_json(const AlertState& state);

// The alert's 480 x 96 frame on a display: centred, at its top edge.
struct AlertFrame {
  std::int32_t x = 0, y = 0, w = 480, h = 96;
  bool operator==(const AlertFrame&) const = default;
};
AlertFrame alert_frame(const win::imp::Screen& display);

// Stores the state and has the main thread place, style and show the alert on
// the display under the pointer. Nothing without a display. Any thread.
void show_permission_alert(shell::Shell& app, std::string_view kind);
// Empties the slot and hides the window when it exists. Any thread.
void hide_alert(shell::Shell& app);
std::optional<AlertState> alert_state();

// ---- The watcher ------------------------------------------------------------

// What one pass reads, each only when the pass gets that far.
struct WatchProbes {
  std::function<bool()> onboarded;  // "onboardingComplete" is true on disk
  std::function<bool()> touring;    // the "tour" window exists
  std::function<bool()> accessibility;
  std::function<bool()> microphone_refused;
  std::function<bool()> screen;
  std::function<bool()> microphone_present;
};
// What a pass asks of the alert.
struct WatchStep {
  enum class Act { none, show, hide } act = Act::none;
  std::string kind;  // for show
  bool operator==(const WatchStep&) const = default;
};
// One pass: `remembered` is the kind last shown, kept from pass to pass.
WatchStep watch_pass(std::optional<std::string>& remembered, const WatchProbes& probes);

// The probes of the running program over `app`.
WatchProbes live_probes(shell::Shell& app);
// The watcher thread: a pass every `period` (the first after one period),
// acting on `app`'s alert.
runtime::OwnedThread watch_permissions(shell::Shell& app, WatchProbes probes,
                                       std::chrono::milliseconds period);
runtime::OwnedThread watch_permissions(shell::Shell& app);

// Registers alert_state and hide_alert.
void register_alert_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
