/*
 * Reads and changes the settings record held in the application state, by two roads. save_settings
 * replaces the whole record: it writes the file first, then adopts the new record and relaunches
 * if a field that needs it differs. set_ui_settings merges a patch, saves within the same update,
 * and then tells the windows, the player and the controller from the merged map; it does not
 * relaunch. The registered handlers supply the parts that need the calling shell.
 */
#include "surface/settings_commands.h"

#include <algorithm>
#include <cmath>

#include "engine/audio/player.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/overlays.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

// 2^-23: below it two volumes count as the same.
constexpr double kVolumeEpsilon = 1.1920929e-7;

}  // namespace

// Captions and the preference map are not compared, so a change to them alone is adopted live.
// Volumes 0.5 and 0.51 differ by far more than the epsilon and do need a relaunch.
bool relaunch_needed(const settings::Settings& stored, const settings::Settings& next) {
  return stored.server_url != next.server_url || stored.app_token != next.app_token ||
         stored.mic != next.mic ||
         std::abs(static_cast<double>(stored.volume) - static_cast<double>(next.volume)) >
             kVolumeEpsilon;
}

void merge_patch(settings::Settings& record, const Json& patch) {
  // Indexing by text below throws on an array, a number or a text, so a map of the wrong kind is
  // replaced first.
  if (!record.ui.is_object()) record.ui = Json::object();
  for (const auto& [key, value] : patch.items()) {
    if (key == "volume" && value.is_number())
      record.volume = static_cast<float>(std::clamp(value.get<double>(), 0.0, 1.0));
    else if (key == "captions" && value.is_boolean())
      record.captions = value.get<bool>();
    else if (key == "micDevice" && value.is_string())
      record.mic = value.get<std::string>();
    // Stored as sent, whatever the field above made of it: a volume of 1.7 sets the field to 1.0
    // and the map to 1.7. A null is stored as null and does not erase the key.
    record.ui[key] = value;
  }
}

shell::Result save_settings(AppState& state, const settings::Settings& next,
                            const std::function<void()>& relaunch) {
  // Written before it is adopted, so a failed write leaves the record in memory as it was.
  if (auto saved = settings::Settings::save(next); !saved) return std::unexpected(saved.error());
  bool restart = state.settings.update([&](settings::Settings& stored) {
    // Compared before the assignment, which would make the two equal.
    bool needed = relaunch_needed(stored, next);
    stored = next;
    return needed;
  });
  // Called after the update has returned, not from within it.
  if (restart) {
    relaunch();
    return nullptr;  // the program is on its way out
  }
  return false;
}

shell::Result set_ui_settings(AppState& state, const Json& patch, const PrefEffects& effects) {
  // 1. What acts before the save.
  std::optional<bool> show;
  // Noted here but acted on near the end, once the save has succeeded.
  std::optional<std::string> hotkey;
  if (auto it = patch.find("showInRecordings"); it != patch.end() && it->is_boolean())
    show = it->get<bool>();
  if (auto it = patch.find("hotkey"); it != patch.end() && it->is_string())
    hotkey = it->get<std::string>();
  if (auto it = patch.find("launchOnStartup"); it != patch.end() && it->is_boolean())
    effects.sync_autostart(it->get<bool>());
  if (auto it = patch.find("micDevice"); it != patch.end() && it->is_string())
    effects.set_mic(it->get<std::string>());
  // 2-5. Merge and save as one step for every other user of the record.
  std::expected<Json, std::string> merged =
      state.settings.update([&](settings::Settings& record) -> std::expected<Json, std::string> {
        merge_patch(record, patch);
        if (auto saved = settings::Settings::save(record); !saved)
          return std::unexpected(saved.error());
        // A copy, so the steps after the update work on their own map and not on the shared
        // record.
        return record.ui;
      });
  // Leaves before the event goes out, so no window hears of preferences that were not saved.
  if (!merged) return std::unexpected(merged.error());
  const Json& ui = *merged;
  // 6.
  effects.emit_all(protocol::event::prefs, ui);
  // 7. From the whole stored map, whether or not the patch named them.
  player::apply_sound_prefs(ui);
  // Taken from the merged map, so a patch naming just the volume applies the stored paused value
  // again. The flag may be unset and is then skipped.
  if (auto it = ui.find("paused"); it != ui.end() && it->is_boolean() && state.controller.paused)
    state.controller.paused->exchange(it->get<bool>());
  // 8.
  if (show) effects.show_in_recordings(*show);
  // 9.
  if (hotkey) {
    // The chord goes first and the hello follows it.
    effects.parse_chord(*hotkey);
    effects.send_hello();
  }
  // 10.
  return ui;
}

// Strips all trailing slashes: "host//" gives "host", and "/" gives "".
Json server_info(const settings::Settings& current) {
  std::string url = current.server_url;
  while (!url.empty() && url.back() == '/')
    url.pop_back();
  return Json{{"url", url}, {"token", current.app_token}};
}

void register_settings_commands(shell::Table& table, AppState& state, PrefEffects effects) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::get_settings>(table, state, [](AppState& s) -> Result {
    // serialize answers text; parsing it makes the answer a JSON value and not one long text.
    return Json::parse(settings::Settings::serialize(s.settings.get()));
  });
  commands::register_body<command::save_settings>(
      table, state, [](AppState& s, shell::Shell& app, const settings::Settings& next) -> Result {
        return save_settings(s, next, [&app] { app.relaunch({}); });
      });
  commands::register_body<command::get_ui_settings>(
      table, state, [](AppState& s) -> Result { return s.settings.get().ui; });
  commands::register_body<command::set_ui_settings>(
      table, state,
      [effects = std::move(effects)](AppState& s, shell::Shell& app, const Json& patch) -> Result {
        // A copy for this call, because its two shell effects hold a reference to the calling
        // shell; the registered `effects` stay as they were.
        PrefEffects live = effects;
        live.emit_all = [&app](std::string_view event, const Json& payload) {
          app.emit(event, payload);
        };
        live.show_in_recordings = [&app, flag = s.controller.show_in_recordings](bool show) {
          if (flag) set_show_in_recordings(app.main_thread(), flag, show);
        };
        return set_ui_settings(s, patch, live);
      });
  commands::register_body<command::server_info>(
      table, state, [](AppState& s) -> Result { return server_info(s.settings.get()); });
}

}  // namespace zolt::surface
