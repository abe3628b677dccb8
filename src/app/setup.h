#pragma once
// The setup step: run once on the main thread when the event loop is ready,
// it creates the long-lived parts of the program and wires them together.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settings.h"

namespace zolt::shell {
class Shell;
class Table;
}  // namespace zolt::shell
namespace zolt::runtime {
class Executor;
class ThreadGroup;
}  // namespace zolt::runtime
namespace zolt::surface {
struct AppState;
}

namespace zolt::app {

using surface::AppState;

// Registers the command bodies in `command_table`, the table the shell serves.
// The long-lived threads it starts go to `threads`, which a quit stops before
// the shell goes.
std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           shell::Table& command_table,
                                           runtime::ThreadGroup& threads, settings::Settings loaded,
                                           bool first_launch);

// The first URL whose scheme (as a URL parser reads it) is exactly "zolt".
std::optional<std::string> find_app_link(const std::vector<std::string>& urls);
// The first argument of at least 7 bytes whose first 7 are "zolt://".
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
