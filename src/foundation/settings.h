#pragma once
// The settings record and its file settings.json in the application folder,
// the preference map kept inside it, and the small readers of other files in
// that folder (the sign-in session store, the saved drawings, the first-launch
// test). There is no cache: every load reads the disk. The one copy kept in
// memory is a settings::Cell (settings_cell.h).
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/app_dir.h"

namespace zolt::settings {

// The preference map: one JSON object, keys in byte order (nlohmann::json
// keeps objects sorted). The front end owns most keys; unknown ones pass
// through untouched.
using UiSettings = nlohmann::json;

struct Settings {
  // Field order is the key order of every written form.
  std::string server_url;  // "serverUrl"
  std::string app_token;   // "appToken": kept sealed in app-token, never in settings.json
  std::string mic;         // "mic"
  float volume = 1.0f;     // "volume"
  std::string theme;       // "theme"
  bool captions = true;    // "captions"
  UiSettings ui = UiSettings::object();  // "ui"

  // The record with every default (`Settings::default`).
  static Settings defaults();
  // settings.json as it is on disk now; defaults when anything is wrong.
  static Settings load();
  // Writes settings.json and keeps the app token sealed in app-token. An error
  // text names the first step that failed; a volume that is not a finite
  // 32-bit number is refused before anything is written.
  static std::expected<void, std::string> save(const Settings& settings);
  // Compact JSON in field order, as commands hand it to the front end.
  static std::string serialize(const Settings& settings);
  // The "next" argument of save_settings: an object read like settings.json or
  // an array of the fields in order; missing fields take the defaults. The
  // error text names the expected value "struct Settings".
  static std::expected<Settings, std::string> from_arg(const nlohmann::json& value);

  bool operator==(const Settings&) const = default;
};

inline constexpr std::string_view kSettingsFile = "settings.json";
inline constexpr std::string_view kAppTokenFile = "app-token";
inline constexpr std::string_view kSessionFile = "session.json";
inline constexpr std::string_view kDrawingsFolder = "drawings";
inline constexpr std::size_t kLibraryLimit = 40;

// The default server address: the backend's https origin.
std::string default_server_url();
// The exact bytes save writes to settings.json (app token blanked).
std::string pretty(const Settings& settings);
// Parses settings.json text; nothing when any rule is broken.
std::optional<Settings> parse(std::string_view text);

// The preference map as settings.json holds it now, read like Settings::load
// but without opening the sealed app token: for readers that must see the
// file, which differs from the copy in memory after a failed save. An empty
// map when the file is missing or not valid.
UiSettings read_ui();

// True when settings.json cannot be examined (it does not exist yet).
bool is_first_launch();
// The same test for settings.json in another folder.
bool is_first_launch(const std::filesystem::path& folder);

struct LibraryItem {
  std::string title;
  nlohmann::json drawing;
};
// Saved drawings, newest first (by modification time), at most 40.
std::vector<LibraryItem> library_list();
// The saved drawing a spoken title names best: 100 points for a title equal to
// the lower-cased query, else one per query word (runs of letters and digits
// longer than two bytes, repeats counted) found in the lower-cased title. The
// older drawing wins a tie; nothing scores 0.
std::optional<LibraryItem> find_drawings(std::string_view query);
std::optional<LibraryItem> find_drawings(std::string_view query,
                                         const std::vector<LibraryItem>& newest_first);

// --- readers of the preference map. Each looks its key up and falls back to
// its own default when the key is missing or holds another JSON type.

std::optional<bool> ui_bool(const UiSettings& ui, std::string_view key);
std::optional<std::string> ui_text(const UiSettings& ui, std::string_view key);
std::optional<double> ui_number(const UiSettings& ui, std::string_view key);

namespace ui {
bool allow_actions(const UiSettings& ui);     // only false blocks clicking and typing
bool allow_code_edits(const UiSettings& ui);  // only false blocks code fixes
bool allow_files(const UiSettings& ui);       // only false blocks file requests
// "identified", "off" or "anonymous".
std::string_view analytics_mode(const UiSettings& ui);
bool auto_update(const UiSettings& ui);   // only false stops update checks
bool cursor_scope(const UiSettings& ui);  // captureScope is exactly "cursor"
// The "denylist" array as stored; an empty array when missing or not an array.
nlohmann::json denylist(const UiSettings& ui);
int history_days(const UiSettings& ui);      // 7, 30 or 90; else 30
bool history_enabled(const UiSettings& ui);  // only true records
std::optional<std::string> hotkey(const UiSettings& ui);
// "installId" when it is text of exactly 36 bytes.
std::optional<std::string> install_id(const UiSettings& ui);
std::optional<std::string> last_version(const UiSettings& ui);
bool launch_on_startup(const UiSettings& ui);
std::optional<std::string> mic_device(const UiSettings& ui);
bool onboarding_complete(const UiSettings& ui);  // only true counts
bool pause_on_lock(const UiSettings& ui);        // only false keeps running when locked
bool paused(const UiSettings& ui);
bool show_in_recordings(const UiSettings& ui);  // only true
// Nothing when missing: the earcon switch and gain keep their values.
std::optional<bool> sound_effects(const UiSettings& ui);
std::optional<double> sound_volume(const UiSettings& ui);  // clamped to 0..1
bool start_in_tray(const UiSettings& ui);                  // only false
}  // namespace ui

// The sign-in session store (session.json, sealed): key to JSON value. Empty
// when the file is missing, cannot be opened or is not one JSON object.
using SessionStore = std::map<std::string, nlohmann::json>;
SessionStore load_session();

}  // namespace zolt::settings
