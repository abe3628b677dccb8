#pragma once
// Program policy over the bridge: the program's command table with its
// callers, the application state that command bodies receive, and the close
// policy of the program's own windows.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/bridge.h"

namespace zolt::shell {
struct WindowEvent;
}  // namespace zolt::shell
namespace zolt::surface {
struct AppState;  // built by the setup step
}

namespace zolt::commands {

using shell::Args;
using shell::Call;
using shell::Command;
using shell::Json;
using shell::Reply;
using shell::Result;
using shell::Runs;
using shell::Table;

// The supplied `state` parameter: the registered AppState, or the error text.
std::expected<surface::AppState*, std::string> state_of(const Call& call);
void set_app_state(surface::AppState* state);

// The program's table: every command name with its mode and callers; each
// body is registered by the module that builds it (see register_body).
Table& program_table();
// Installs a body for a program command; false when the name is not one.
bool register_body(std::string_view name, std::function<Result(Call&)> body);

// The callers of each program command, by command name (window-label globs).
const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& program_callers();

// The window-event handler: a close request of "jobs", "history" or
// "dashboard" is prevented and the window hidden. Answers true when it
// prevented the close.
bool hide_on_close(shell::Shell& app, const shell::WindowEvent& event);

}  // namespace zolt::commands
