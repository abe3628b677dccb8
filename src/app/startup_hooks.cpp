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

std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, bool first_launch) {
  settings::Settings loaded = loaded_settings().value_or(settings::Settings::load());
  loaded_settings().reset();
  return app::setup_app(app, executor, running, std::move(loaded), first_launch);
}

}  // namespace zolt::app
