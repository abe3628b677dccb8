#pragma once
// The setup step: run once on the main thread when the event loop is ready,
// it creates the long-lived parts of the program and wires them together.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings.h"
#include "runtime/thread.h"
#include "shell/bridge.h"
#include "surface/app_state.h"
#include "surface/settings_commands.h"

namespace zolt::shell {
class Shell;
}  // namespace zolt::shell
namespace zolt::runtime {
class Executor;
}  // namespace zolt::runtime

namespace zolt::app {

using surface::AppState;

// What the program keeps for as long as it runs; the setup step fills it in.
struct Running {
  shell::Table commands;         // the table the shell serves; setup registers the bodies
  runtime::ThreadGroup threads;  // the long-lived threads, which a quit stops before the shell goes
  std::unique_ptr<AppState> state;  // what every command body receives
};

// Every command body the program serves, registered into `table`.
void register_command_bodies(shell::Table& table, AppState& state, surface::PrefEffects effects);

std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, settings::Settings loaded,
                                           bool first_launch);

// The first of the URLs the program was opened with that is a sign-in link
// (deep_link::is_auth_link).
std::optional<std::string> find_app_link(const std::vector<std::string>& urls);
// The first argument, the program path included, that is a sign-in link.
std::optional<std::string> launch_link(const std::vector<std::string>& args);
// Any argument is exactly "--autostart".
bool launched_at_login(const std::vector<std::string>& args);
bool launched_at_login();
// The process's arguments, the program path first.
std::vector<std::string> process_arguments();

struct DashboardInputs {
  bool at_login = false;
  const settings::UiSettings* ui = nullptr;
  bool first_launch = false;
  bool launch_link = false;
  // Read only when the conditions before it fail.
  std::function<bool()> session_empty;
};
// Whether the dashboard starts visible.
bool dashboard_visible(const DashboardInputs& in);

// Waits `delay` on the runtime's timer, then hands version and notes to
// `send` once; detached.
void whats_new_task(runtime::Executor& executor, std::string version, std::string notes,
                    std::function<void(std::string, std::string)> send,
                    std::chrono::milliseconds delay = std::chrono::seconds(4));

}  // namespace zolt::app
