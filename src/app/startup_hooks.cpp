// Hook bodies. Each stays a no-op until its module lands; none pretends to do
// the step's work.
#include "app/startup_hooks.h"

namespace zolt::run::hooks {

void load_settings() {
  // HOOK(settings): Settings::load, moved into the setup step with first_launch.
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

std::expected<void, std::string> setup_app(shell::Shell&, runtime::Executor&, bool) {
  // HOOK(setup step): AppState, the windows, the controller and its threads.
  return {};
}

void set_pending_link(const std::string&) {
  // HOOK(deep links): PENDING_LINK for take_auth_link.
}

}  // namespace zolt::run::hooks
