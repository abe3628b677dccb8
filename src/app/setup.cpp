/*
 * Turns a built shell into the running program. setup_app reads the launch arguments, starts the
 * long-lived threads, joins them up with channels, fills the command table and builds the windows.
 * The order matters: the player and microphone exist before the controller that takes them, and
 * the application state before the command bodies that refer to it. Thread owners go into
 * running.threads, which outlives the call. The small functions above it settle single questions,
 * such as whether the dashboard shows, from their inputs alone or from the process's own
 * arguments.
 */
#include "app/setup.h"

#include <boost/asio/steady_timer.hpp>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/setup_hooks.h"
#include "app/startup_hooks.h"
#include "desktop/win.h"
#include "foundation/deep_link.h"
#include "foundation/login_item.h"
#include "runtime/executor.h"
#include "shell/shell.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/controller_commands.h"
#include "surface/data_commands.h"
#include "surface/drawings.h"
#include "surface/history_commands.h"
#include "surface/overlays.h"
#include "surface/permissions.h"
#include "surface/permissions_alert.h"
#include "surface/permissions_guide.h"
#include "surface/pulse.h"
#include "surface/session_commands.h"
#include "surface/settings_commands.h"
#include "surface/status_commands.h"
#include "surface/tour.h"
#include "surface/tray.h"
#include "surface/updates.h"
#include "surface/windows.h"

namespace zolt::app {

std::optional<std::string> find_app_link(const std::vector<std::string>& urls) {
  return deep_link::first_link(urls);
}

std::optional<std::string> launch_link(const std::vector<std::string>& args) {
  return deep_link::first_link(args);
}

bool launched_at_login(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == "--autostart") return true;
  return false;
}

// The kernel ends each argument with a zero byte. "zolt\0--autostart\0" is 17 bytes: the first end
// is 4, the second 16, and start then reaches 17, so the last zero adds no empty argument. An
// empty argument between others is kept, and an unreadable file gives an empty list.
std::vector<std::string> process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    // Text without a closing zero still counts as the last argument.
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

bool launched_at_login() {
  return launched_at_login(process_arguments());
}

// The tests run from cheap to costly, and session_empty is called only when none before it has
// settled the answer. An onboarded user with a stored session who starts the program without a
// link gets false, whether at login or by hand, unless startInTray is false at login.
bool dashboard_visible(const DashboardInputs& in) {
  const settings::UiSettings empty = settings::UiSettings::object();
  const settings::UiSettings& ui = in.ui ? *in.ui : empty;
  if (in.at_login && settings::ui_bool(ui, "startInTray") == false) return true;
  if (in.first_launch || in.launch_link) return true;
  if (in.session_empty && in.session_empty()) return true;
  return !settings::ui::onboarding_complete(ui);
}

void whats_new_task(runtime::Executor& executor, std::string version, std::string notes,
                    std::function<void(std::string, std::string)> send,
                    std::chrono::milliseconds delay) {
  // The handler holds the timer it waits on. Without that shared pointer the timer would be
  // destroyed when this function returns, which cancels the wait.
  auto timer = std::make_shared<boost::asio::steady_timer>(executor.io(), delay);
  timer->async_wait([timer, version = std::move(version), notes = std::move(notes),
                     send = std::move(send)](const boost::system::error_code& error) mutable {
    // A cancelled wait arrives with an error set, and then nothing is sent.
    if (!error) send(std::move(version), std::move(notes));
  });
}

void register_command_bodies(shell::Table& table, AppState& state, surface::PrefEffects effects) {
  commands::register_program_commands(table, state);
  surface::register_window_commands(table, state);
  surface::register_tray_commands(table, state);
  // effects is moved into this group, so no later group can use it.
  surface::register_settings_commands(table, state, std::move(effects));
  surface::register_controller_commands(table, state);
  surface::register_drawing_commands(table, state);
  surface::register_data_commands(table, state);
  surface::register_session_commands(table, state);
  surface::register_history_commands(table, state);
  surface::register_status_commands(table, state);
  surface::register_update_commands(table, state);
  surface::register_permission_commands(table, state);
  surface::register_alert_commands(table, state);
  surface::register_guide_commands(table, state);
  surface::register_tour_commands(table, state);
}

// The errors returned come from the window and tray steps. Threads started by then stay in
// running.threads, for the owner of running to stop.
std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, settings::Settings loaded,
                                           bool first_launch) {
  // Refers into loaded, which must therefore not be moved from: it is still read at the window
  // step. It is a snapshot, so changes made later through the settings cell do not show in it.
  const settings::UiSettings& ui = loaded.ui;
  const std::vector<std::string> args = process_arguments();

  // 1. Accessory mode: every window but the dashboard, jobs and history is
  // left out of the taskbar and pager by its own settings.
  // 2. The display list and its 20 s refresher.
  running.threads.add(win::imp::set_app(app.main_thread(), shell::window_ops()));
  // 3.
  request_permissions();
  // 4. Deep links reach this program as launch arguments; the URLs it was
  // opened with are its arguments after the program path.
  if (args.size() > 1) {
    // The size test above also covers an empty list, where begin() + 1 would be out of range.
    if (auto link = find_app_link({args.begin() + 1, args.end()}))
      deep_link::set_pending_link(*link);
  }
  // 5.
  std::optional<std::string> link = launch_link(args);
  // 6.
  login_item::sync_autostart(settings::ui::launch_on_startup(ui));
  // 7.
  const bool visible =
      dashboard_visible({launched_at_login(args), &ui, first_launch, link.has_value(),
                         [] { return settings::load_session().empty(); }});
  // 8.
  if (link) deep_link::set_pending_link(*link);
  // 9.
  auto [played_tx, played_rx] = runtime::channel<Played>();
  // The player takes the sending end; the receiving end waits here until step 16 gives it to the
  // controller, as do those of the server, chord and input channels.
  auto [player, voice] = player::Player::start(std::move(played_tx), loaded.volume);
  running.threads.add(std::move(voice));
  // 10.
  std::optional<mic::Mic> mic;
  // A microphone that cannot be opened does not end setup: mic stays empty, and the controller and
  // the pulse are handed the empty optional.
  if (auto opened = mic::Mic::open(loaded.mic)) {
    mic = std::move(opened->mic);
    running.threads.add(std::move(opened->thread));
  } else {
    std::fprintf(stderr, "microphone: %s\n", opened.error().c_str());
  }
  // The settings in memory, which AppState keeps from step 19 on; the link
  // already stores a new install id in them.
  settings::Cell memory(loaded);
  // 11.
  auto [server_tx, server_rx] = runtime::channel<nlohmann::json>();
  link::Link live = start_link(executor, loaded.server_url, loaded.app_token, memory,
                               std::move(server_tx), player);
  // 12.
  auto [chord_tx, chord_rx] = runtime::channel<hotkey::Chord>();
  auto [input_tx, input_rx] = runtime::channel<hotkey::Input>();
  // 13.
  parse_chord(settings::ui_text(ui, "hotkey").value_or(""));
  // 14.
  player::apply_sound_prefs(ui);
  // 15.
  running.threads.add(start_hotkeys(std::move(chord_tx), std::move(input_tx)));
  // 16.
  controller::Started started = start_controller(
      app, executor, live, player, mic,
      {std::move(chord_rx), std::move(input_rx), std::move(server_rx), std::move(played_rx)});
  // Only the task is moved out. The handle below refers into started, which therefore has to stay
  // until this function ends.
  running.threads.add(std::move(started.task));
  const controller::ControllerHandle& controller = started.handle;
  // 17.
  running.threads.add(start_pause_on_lock(controller.paused));
  // 18.
  running.threads.add(surface::start_pulse(
      {[&app](std::string_view event, const nlohmann::json& payload) { app.emit(event, payload); },
       [&app](std::string_view label, std::string_view event, const nlohmann::json& payload) {
         // Both callbacks hold the shell by reference, so it must outlive the pulse. run deletes
         // the shell only when the threads were stopped within its allowance, and otherwise leaves
         // it in place.
         app.emit_to(label, event, payload);
       }},
      controller.phase, controller.phase_changed, mic, player));
  // 19.
  running.state = std::make_unique<AppState>(controller, live, memory);
  // The command bodies are registered with this reference, so the state lives in running and not
  // in a local that would end with setup.
  AppState& state = *running.state;
  surface::PrefEffects effects;
  effects.sync_autostart = [](bool on) { login_item::sync_autostart(on); };
  effects.set_mic = [](const std::string& name) { mic::set_device(name); };
  effects.parse_chord = [](const std::string& text) { parse_chord(text); };
  // program_greeting is called once, while this effect is built, and each later call makes its
  // message from that same greeting.
  effects.send_hello = [live, greeting = program_greeting(memory)] {
    live.send_json(link::hello_message(greeting));
  };
  // The bodies go in before the windows are built, so that a page calling a command while it loads
  // finds one.
  register_command_bodies(running.commands, state, std::move(effects));

  // 20. The windows; the first error ends setup.
  if (auto built = surface::build_overlays(app); !built) return built;
  running.threads.add(watch_permissions(app));
  if (settings::ui_bool(ui, "showInRecordings") == true)
    surface::set_show_in_recordings(app.main_thread(), controller.show_in_recordings, true);
  if (auto built = surface::build_card_window(app); !built) return built;
  // Only the dashboard takes the visibility settled at step 7.
  if (auto built = surface::build_dashboard_window(app, visible); !built) return built;
  if (auto built = surface::build_jobs_window(app); !built) return built;
  if (auto built = surface::build_history_window(app); !built) return built;
  if (auto built = surface::build_jobchip_window(app); !built) return built;
  if (auto built = surface::build_tray(app, describe_chord()); !built) return built;

  // 21.
  running.threads.add(start_updater(app));
  // 22.
  if (auto card = whats_new(state.settings, first_launch)) {
    // The handle is captured by value, because the timer fires after this function has returned
    // and started is gone.
    whats_new_task(executor, card->first, card->second,
                   [controller](std::string version, std::string notes) {
                     send_whats_new(controller, std::move(version), std::move(notes));
                   });
  }
  // 23. From the next launch on the program no longer counts as new.
  if (first_launch) {
    // Saves what the cell holds now, not loaded, so an install id stored by the link is kept. A
    // failed save is ignored: while there is no settings.json, the next launch counts as the first
    // again. An error return above skips this step too.
    state.settings.update([](const settings::Settings& s) { (void)settings::Settings::save(s); });
  }
  return {};
}

}  // namespace zolt::app
