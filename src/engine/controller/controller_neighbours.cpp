/*
 * Looks up one stored preference, giving null when the settings are not an object or lack the key,
 * and counts the loaded session's entries.
 */
#include "engine/controller/controller_neighbours.h"

#include "foundation/settings.h"

namespace zolt::controller {

nlohmann::json StoredSettings::ui_preference(std::string_view key) {
  settings::UiSettings ui = settings::read_ui();
  if (!ui.is_object()) return nullptr;
  auto it = ui.find(key);
  return it == ui.end() ? nlohmann::json() : *it;
}

std::size_t StoredSettings::session_entries() {
  return settings::load_session().size();
}

}  // namespace zolt::controller
