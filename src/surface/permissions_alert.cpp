/*
 * Watches what the assistant lacks and shows or hides one alert window for it. The watcher thread
 * runs a pass per period; the pass compares the first missing thing with the kind it last reported
 * and answers show, hide or nothing. Showing stores the state in a mutex-guarded slot and then
 * posts the window work to the main thread, while the commands read or empty that same slot.
 */
#include "surface/permissions_alert.h"

#include <mutex>

#include "foundation/settings.h"
#include "runtime/clock.h"
#include "shell/registry.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/permissions.h"
#include "surface/windows.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

constexpr std::chrono::milliseconds kWatchPeriod{5000};

// Shared by the watcher thread and the command handlers, so it is read and written only under its
// mutex.
struct AlertSlot {
  std::mutex mutex;
  std::optional<AlertState> state;
};

AlertSlot& alert_slot() {
  static AlertSlot slot;
  return slot;
}

void store(std::optional<AlertState> state) {
  AlertSlot& slot = alert_slot();
  std::lock_guard lock(slot.mutex);
  // Swapping leaves the old value in the parameter, which is destroyed after the lock is released.
  slot.state.swap(state);
}

// Main thread: the window made on first use, placed, styled, told and shown.
void show_alert(shell::Shell& app, const win::imp::Screen& display, const AlertState& state) {
  if (!app.window("alert")) {
    if (!app.create_window(*window_options("alert"))) return;
    (void)register_program_window(app, "alert");
  }
  shell::NativeWindow native = shell::window_by_label("alert");
  if (native == nullptr) return;
  AlertFrame f = alert_frame(display);
  win::imp::set_frame_now(native, f.x, f.y, f.w, f.h);
  win::imp::set_interactive_overlay(native);
  // The slot was filled before this task was posted, so a page that misses the event can ask
  // alert_state for the state.
  app.emit_to("alert", protocol::event::alert, to_json(state));
  win::imp::show(native);
}

}  // namespace

Json to_json(const AlertState& state) {
  return {{"kind", state.kind}, {"notchW", state.notch_w}, {"notchH", state.notch_h}};
}

AlertFrame alert_frame(const win::imp::Screen& display) {
  // A display at x 1920 that is 1920 wide gives 1920 + (1920 - 480) / 2 = 2640. One narrower than
  // 480 gets a negative offset, so the alert overhangs both sides equally.
  return {display.x + (display.w - 480) / 2, display.y, 480, 96};
}

void show_permission_alert(shell::Shell& app, std::string_view kind) {
  auto [px, py] = win::imp::pointer();
  std::optional<win::imp::Screen> display = win::imp::screen_at(px, py);
  if (!display) return;
  AlertState state{std::string(kind), 0, 0};
  if (auto notch = win::imp::notch_at(display->x, display->y)) {
    state.notch_w = notch->first;
    state.notch_h = notch->second;
  }
  store(state);
  // The display and state are copied because the task runs after this call returns; app is held by
  // reference and must outlive it.
  app.post([&app, display = *display, state] { show_alert(app, display, state); });
}

void hide_alert(shell::Shell& app) {
  store(std::nullopt);
  if (app.window("alert")) win::imp::hide(shell::window_by_label("alert"));
}

std::optional<AlertState> alert_state() {
  AlertSlot& slot = alert_slot();
  std::lock_guard lock(slot.mutex);
  return slot.state;
}

// Starting with nothing remembered, a pass without accessibility shows "accessibility" and the
// next does nothing. If accessibility then comes on but the screen test fails, "screen" is shown;
// once everything works, one pass hides the alert and later ones do nothing.
WatchStep watch_pass(std::optional<std::string>& remembered, const WatchProbes& probes) {
  // Leaving here keeps `remembered` as it was, so a tour pauses the watch without making it
  // forget.
  if (!probes.onboarded() || probes.touring()) return {};
  std::optional<std::string> missing;
  if (!probes.accessibility())
    missing = "accessibility";
  else if (probes.microphone_refused())
    missing = "microphone";
  else if (!probes.screen())
    missing = "screen";
  else if (!probes.microphone_present())
    missing = "no-mic";
  if (missing) {
    // A closed alert stays closed until what is missing changes.
    if (missing == remembered) return {};
    remembered = missing;
    return {WatchStep::Act::show, *missing};
  }
  // Must be read before the reset, so that hide is asked for once and not on every good pass.
  bool shown = remembered.has_value();
  remembered.reset();
  return shown ? WatchStep{WatchStep::Act::hide, ""} : WatchStep{};
}

WatchProbes live_probes(shell::Shell& app) {
  WatchProbes p;
  // The file itself on every pass, not the copy in memory.
  p.onboarded = [] { return settings::ui_bool(settings::read_ui(), "onboardingComplete") == true; };
  p.touring = [&app] { return app.window("tour").has_value(); };
  p.accessibility = accessibility_on;
  // A Linux desktop has no per-program microphone switch to find off.
  p.microphone_refused = [] { return false; };
  p.screen = screen_works;
  p.microphone_present = microphone_present;
  return p;
}

runtime::OwnedThread watch_permissions(shell::Shell& app, WatchProbes probes,
                                       std::chrono::milliseconds period) {
  return runtime::OwnedThread("zolt-permissions",
                              [&app, probes = std::move(probes), period](std::stop_token stop) {
                                auto& clock = runtime::SystemClock::instance();
                                // Lives on the watcher's own stack, so it needs no lock and starts
                                // empty with each new watcher.
                                std::optional<std::string> remembered;
                                while (runtime::sleep_until(clock, clock.now() + period, stop)) {
                                  WatchStep step = watch_pass(remembered, probes);
                                  if (step.act == WatchStep::Act::show)
                                    show_permission_alert(app, step.kind);
                                  if (step.act == WatchStep::Act::hide) hide_alert(app);
                                }
                              });
}

runtime::OwnedThread watch_permissions(shell::Shell& app) {
  return watch_permissions(app, live_probes(app), kWatchPeriod);
}

void register_alert_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::alert_state>(table, state, [](AppState&) -> Result {
    auto state = alert_state();
    if (!state) return nullptr;
    return to_json(*state);
  });
  commands::register_body<command::hide_alert>(table, state,
                                               [](AppState&, shell::Shell& app) -> Result {
                                                 // This leaves the watcher's remembered kind alone,
                                                 // which is why a closed alert does not return on the
                                                 // next pass.
                                                 hide_alert(app);
                                                 return nullptr;
                                               });
}

}  // namespace zolt::surface
