#pragma once
// The dashboard's sign-in link and update commands: take_auth_link,
// check_for_update and restart_to_update.
#include "shell/bridge.h"
#include "shell/shell.h"

namespace zolt::surface {

struct AppState;

// The updater's window events, sent to every page of `app`.
void emit_update_event(shell::Shell& app, std::string_view event, const nlohmann::json& payload);

void register_update_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
