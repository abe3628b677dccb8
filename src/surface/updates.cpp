/*
 * Registers the commands behind sign-in links and program updates. An update passes through two of
 * them: the check answers at once and leaves the download to a detached thread, and the restart
 * installs what the shared pending store holds. That store links the calls, since the check looks
 * there first and the download is handed the same object. Failures of the check or the install go
 * back to the caller as errors.
 */
#include "surface/updates.h"

#include <variant>

#include "foundation/deep_link.h"
#include "foundation/updater.h"
#include "runtime/thread.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

void emit_update_event(shell::Shell& app, std::string_view event, const nlohmann::json& payload) {
  app.emit(event, payload);
}

void register_update_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::take_auth_link>(table, state, [](AppState&) -> Result {
    // Without a waiting link the page gets null, which is an answer and not an error.
    if (auto link = deep_link::take_pending_link()) return nlohmann::json(*link);
    return nullptr;
  });
  commands::register_body<command::check_for_update>(
      table, state, [](AppState&, shell::Shell& app) -> Result {
        const updater::Config config = updater::config();
        // A held version ends the check here, so neither a new lookup nor a second download
        // starts. This answer has no "notes".
        if (auto held = updater::pending().version())
          return nlohmann::json{{"available", true},
                                {"current", config.version},
                                {"ready", true},
                                {"version", *held}};
        auto found = updater::check(config);
        // The error and no-update cases must be ruled out first, because std::get below throws if
        // the variant holds another type.
        if (auto* error = std::get_if<std::string>(&found)) return std::unexpected(*error);
        if (std::holds_alternative<updater::NoUpdate>(found))
          return nlohmann::json{{"available", false}, {"current", config.version}};
        const auto& update = std::get<updater::Update>(found);
        // "ready" is false because the download has not even started when this answer is built.
        nlohmann::json answer = {{"available", true},
                                 {"current", config.version},
                                 {"notes", update.notes},
                                 {"ready", false},
                                 {"version", update.version}};
        // The download runs on its own; its result shows as events only.
        (void)runtime::spawn_detached("zolt-download", [&app, config, update] {
          (void)updater::download(config, update, updater::pending(),
                                  [&app](std::string_view event, const nlohmann::json& payload) {
                                    emit_update_event(app, event, payload);
                                  });
        });
        return answer;
      });
  commands::register_body<command::restart_to_update>(
      table, state, [](AppState&, shell::Shell& app) -> Result {
        const updater::Config config = updater::config();
        // A failed install returns before the relaunch, so the running program stays up and the
        // page gets the reason.
        if (auto installed = updater::install(config, updater::pending()); !installed)
          return std::unexpected(installed.error());
        app.relaunch(updater::installed_program(config));
        return nullptr;
      });
}

}  // namespace zolt::surface
