// Hook bodies. Each stays a no-op until its module lands; none pretends to do
// the step's work.
#include "app/startup_hooks.h"

#include <optional>

#include "app/setup.h"
#include "foundation/settings.h"

namespace zolt::app {

namespace {

// The record loaded at start-up, until the setup step takes it.
std::optional<settings::Settings>& loaded_settings() {
  static std::optional<settings::Settings> loaded;
  return loaded;
}

}  // namespace

void load_settings() {
  loaded_settings() = settings::Settings::load();
}

void add_updater(shell::Shell&) {
  // HOOK(updater): install the updater facility and its background check.
}

void add_login_item(shell::Shell&) {
  // HOOK(login item): the XDG autostart entry with "--autostart".
}

void register_update_pending() {
  // HOOK(updater): updater::Pending, holding nothing.
}

std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, bool first_launch) {
  settings::Settings loaded = loaded_settings().value_or(settings::Settings::load());
  loaded_settings().reset();
  return app::setup_app(app, executor, running, std::move(loaded), first_launch);
}

void set_pending_link(const std::string&) {
  // HOOK(deep links): PENDING_LINK for take_auth_link.
}

}  // namespace zolt::app
