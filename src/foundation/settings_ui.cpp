// Readers of the preference map. None of them fails: a missing key and a value
// of another JSON type both give the key's own default.
#include <algorithm>

#include "foundation/settings.h"

namespace zolt::settings {

namespace {
// Returns a pointer into the map, not a copy: it is good only while the map lives and is not
// changed. A stored JSON null gives a non-null pointer and is then turned away by the caller's
// type check.
const nlohmann::json* lookup(const UiSettings& ui, std::string_view key) {
  if (!ui.is_object()) return nullptr;
  auto it = ui.find(std::string(key));
  return it == ui.end() ? nullptr : &*it;
}
}  // namespace

// Nothing is converted: the number 0 or the text "false" gives nullopt, just like a missing key.
std::optional<bool> ui_bool(const UiSettings& ui, std::string_view key) {
  const auto* value = lookup(ui, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<std::string> ui_text(const UiSettings& ui, std::string_view key) {
  const auto* value = lookup(ui, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Integers count as numbers too, so a stored 1 gives 1.0.
std::optional<double> ui_number(const UiSettings& ui, std::string_view key) {
  const auto* value = lookup(ui, key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->get<double>();
}

namespace ui {

bool allow_actions(const UiSettings& ui) {
  // An empty optional is unequal to false, so a missing or mistyped key gives true. Switches
  // written with "!= false" are on by default, and those written with "== true" are off by
  // default; swapping the two forms changes the default.
  return ui_bool(ui, "allowActions") != false;
}
bool allow_code_edits(const UiSettings& ui) {
  return ui_bool(ui, "allowCodeEdits") != false;
}
bool allow_files(const UiSettings& ui) {
  return ui_bool(ui, "allowFiles") != false;
}

std::string_view analytics_mode(const UiSettings& ui) {
  // The order decides: "analytics" set to true wins even if "analyticsAnonymous" is false. With
  // neither key stored, the answer is "anonymous".
  if (ui_bool(ui, "analytics") == true) return "identified";
  if (ui_bool(ui, "analyticsAnonymous") == false) return "off";
  return "anonymous";
}

bool auto_update(const UiSettings& ui) {
  return ui_bool(ui, "autoUpdate") != false;
}
bool cursor_scope(const UiSettings& ui) {
  // An empty optional equals no text, so a missing key gives false.
  return ui_text(ui, "captureScope") == "cursor";
}

nlohmann::json denylist(const UiSettings& ui) {
  const auto* value = lookup(ui, "denylist");
  if (value == nullptr || !value->is_array()) return nlohmann::json::array();
  // Only the array itself is checked; its elements may be of any JSON type.
  return *value;
}

int history_days(const UiSettings& ui) {
  const auto* value = lookup(ui, "historyDays");
  // Only the integers themselves: 7.0 is a fraction and gives the default.
  if (value == nullptr || !value->is_number_integer()) return 30;
  auto days = value->get<std::int64_t>();
  // Other integers are not rounded to the nearest choice: 14 and 89 both give 30.
  return days == 7 || days == 30 || days == 90 ? static_cast<int>(days) : 30;
}

bool history_enabled(const UiSettings& ui) {
  return ui_bool(ui, "historyEnabled") == true;
}
std::optional<std::string> hotkey(const UiSettings& ui) {
  return ui_text(ui, "hotkey");
}

std::optional<std::string> install_id(const UiSettings& ui) {
  auto id = ui_text(ui, "installId");
  // The length is the only test; the characters are not examined.
  if (!id || id->size() != 36) return std::nullopt;
  return id;
}

std::optional<std::string> last_version(const UiSettings& ui) {
  return ui_text(ui, "lastVersion");
}
bool launch_on_startup(const UiSettings& ui) {
  return ui_bool(ui, "launchOnStartup") == true;
}
std::optional<std::string> mic_device(const UiSettings& ui) {
  return ui_text(ui, "micDevice");
}
bool onboarding_complete(const UiSettings& ui) {
  return ui_bool(ui, "onboardingComplete") == true;
}
bool pause_on_lock(const UiSettings& ui) {
  return ui_bool(ui, "pauseOnLock") != false;
}
bool paused(const UiSettings& ui) {
  return ui_bool(ui, "paused") == true;
}
bool show_in_recordings(const UiSettings& ui) {
  return ui_bool(ui, "showInRecordings") == true;
}
std::optional<bool> sound_effects(const UiSettings& ui) {
  return ui_bool(ui, "soundEffects");
}

std::optional<double> sound_volume(const UiSettings& ui) {
  auto volume = ui_number(ui, "soundVolume");
  if (!volume) return std::nullopt;
  // A stored 1.7 gives 1.0 and -0.2 gives 0.0, while a missing key stays nullopt instead of
  // becoming a number.
  return std::clamp(*volume, 0.0, 1.0);
}

bool start_in_tray(const UiSettings& ui) {
  return ui_bool(ui, "startInTray") != false;
}

}  // namespace ui

}  // namespace zolt::settings
