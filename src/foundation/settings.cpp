/*
 * Turns the settings record into JSON and back, and reads a few neighbouring files in the
 * application folder. Text from disk passes through parse, which checks the document as a whole,
 * then from_object and set_field, which check one field at a time; Settings::load then adds the
 * sealed token and adjusts the server address. Settings::save goes the other way and splits the
 * record: the token goes to its sealed file first, the rest through pretty to settings.json.
 * Loading turns a bad file into defaults or an empty result, while save and from_arg hand back an
 * error text. Nothing is remembered between calls.
 */
#include "foundation/settings.h"

#include <sys/stat.h>

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include "foundation/seal.h"
#include "foundation/text.h"
#include "zolt/config.h"

namespace zolt::settings {

namespace {

using nlohmann::json;

// The order matters: from_arg uses the position in an array argument as an index here, so index 3
// has to be "volume". A new field also needs a branch in set_field and a line in both pretty and
// serialize.
constexpr std::array<std::string_view, 7> kFields = {"serverUrl", "appToken", "mic", "volume",
                                                     "theme",     "captions", "ui"};

bool is_field(std::string_view key) {
  for (auto field : kFields) {
    if (field == key) return true;
  }
  return false;
}

// A number where text belongs gives "invalid type: number, expected a string".
std::string invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + std::string(value.type_name()) + ", expected " + std::string(expected);
}

// Sets one field from its JSON value, checking the type.
std::expected<void, std::string> set_field(Settings& settings, std::string_view key,
                                           const json& value) {
  // Assigns only after the type check, so a refused value leaves the field as it was.
  auto text = [&](std::string& field) -> std::expected<void, std::string> {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    field = value.get<std::string>();
    return {};
  };
  if (key == "serverUrl") return text(settings.server_url);
  if (key == "appToken") return text(settings.app_token);
  if (key == "mic") return text(settings.mic);
  if (key == "theme") return text(settings.theme);
  if (key == "volume") {
    // Integers pass too: a volume of 1 is read as 1.0.
    if (!value.is_number()) return std::unexpected(invalid_type(value, "f32"));
    // A number beyond the 32-bit range would become infinite, which no JSON
    // writer can put back: refused like a wrong type.
    auto volume = static_cast<float>(value.get<double>());
    if (!std::isfinite(volume)) {
      return std::unexpected("invalid value: " + value.dump() + ", expected a finite f32");
    }
    settings.volume = volume;
    return {};
  }
  if (key == "captions") {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    settings.captions = value.get<bool>();
    return {};
  }
  if (key == "ui") {
    if (!value.is_object()) return std::unexpected(invalid_type(value, "a map"));
    // The stored map replaces the default one as a whole; nothing is merged key by key.
    settings.ui = value;
    return {};
  }
  // An unknown key therefore does not spoil a file, but it is not kept in the record either, so
  // the next save leaves it out.
  return {};  // not a field: skipped, whatever its value
}

// Starting from the defaults is what gives a missing key its value. The first field of a wrong
// type rejects the whole record. The object iterates in byte order of its keys, so with both
// "captions" and "volume" wrong, the error is about "captions".
std::expected<Settings, std::string> from_object(const json& object) {
  Settings settings = Settings::defaults();
  for (const auto& [key, value] : object.items()) {
    if (auto set = set_field(settings, key, value); !set) return std::unexpected(set.error());
  }
  return settings;
}

// A substring search over the whole address, so scheme and port make no difference.
bool has_local_host(std::string_view url) {
  return url.find("127.0.0.1") != std::string_view::npos ||
         url.find("localhost") != std::string_view::npos;
}

// Addresses of a development setup are not kept: they move to the default
// address, unless the default itself is one.
void migrate_server_url(Settings& settings) {
  // An empty address is treated like a local one and also moves to the default.
  if (!settings.server_url.empty() && !has_local_host(settings.server_url)) return;
  std::string fallback = default_server_url();
  // Without a usable default the stored address stays, even if it is local.
  if (fallback.empty() || has_local_host(fallback)) return;
  settings.server_url = fallback;
}

// Gives the text with its quotes and escapes. The replace handler puts U+FFFD in place of invalid
// UTF-8, where the library's default handler would throw.
std::string json_text(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The shortest decimal that reads back as the same float, with a fraction.
std::string float_text(float value) {
  // The value has to be finite, as JSON has no form for an infinity. Fixed notation of the largest
  // float takes 39 digits and of the tiniest ones fewer than 50 characters, so the buffer is large
  // enough.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
  // 1.0f comes out of to_chars as "1" and becomes "1.0"; 0.35f is already "0.35" and stays.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// An empty file gives an empty string, not nullopt; parse then refuses it because it holds no JSON
// value.
std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

std::filesystem::path in_app_dir(std::string_view name) {
  return app_dir() / std::string(name);
}

// settings.json as it is on disk now; nothing when it is missing or not valid.
std::optional<Settings> read_settings_file() {
  auto text = read_text_file(in_app_dir(kSettingsFile));
  if (!text) return std::nullopt;
  return parse(*text);
}

}  // namespace

// The build flag settles this at compile time, so defaults and migrate_server_url agree on one
// address.
std::string default_server_url() {
#ifdef ZOLT_DEVELOPMENT
  return std::string(config::kDevBackendUrl);
#else
  return std::string(config::kBackendUrl);
#endif
}

Settings Settings::defaults() {
  Settings settings;
  settings.server_url = default_server_url();
  settings.app_token = "";
  settings.mic = "default";
  settings.volume = 1.0f;
  settings.theme = "light";
  settings.captions = true;
  settings.ui = UiSettings::object();
  return settings;
}

// Repeated names have to be caught while parsing, because the finished JSON object holds just one
// value per key. The callback only watches; the rules are applied once the parser is done.
std::optional<Settings> parse(std::string_view text) {
  if (!text::is_utf8(text)) return std::nullopt;
  // A field named twice makes the file damaged; keys inside "ui" are a map,
  // where a later value simply wins.
  int depth = 0;
  bool repeated = false;
  std::set<std::string> seen;
  // object_start arrives before the keys of that object, so depth is 1 at the top-level keys and 2
  // or more inside "ui". An object within a top-level array also has depth 1, but such a document
  // is refused below anyway.
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      ++depth;
    } else if (event == json::parse_event_t::object_end) {
      --depth;
    } else if (event == json::parse_event_t::key && depth == 1) {
      const auto& key = parsed.get_ref<const std::string&>();
      // insert reports false in second when the name was already there. Unknown names are not
      // tracked, so repeating one does no harm.
      if (is_field(key) && !seen.insert(key).second) repeated = true;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  // The last argument turns exceptions off: a syntax error yields a discarded value, tested on the
  // next line.
  json value = json::parse(text.begin(), text.end(), watch, false);
  if (value.is_discarded() || repeated || !value.is_object()) return std::nullopt;
  auto settings = from_object(value);
  // The error text of from_object ends here; callers learn only that the text is unusable.
  if (!settings) return std::nullopt;
  return *settings;
}

UiSettings read_ui() {
  auto parsed = read_settings_file();
  return parsed ? std::move(parsed->ui) : Settings::defaults().ui;
}

// Changes made here stay in memory: a migrated address reaches the disk with the next save. When
// settings.json gives no record, the plain defaults are returned and the sealed token is not
// opened.
Settings Settings::load() {
  auto parsed = read_settings_file();
  if (!parsed) return defaults();
  Settings settings = std::move(*parsed);
  // A token still in settings.json (written by an earlier version) is used
  // and moves into app-token at the next save.
  if (settings.app_token.empty()) {
    if (auto token = seal::open_sealed(in_app_dir(kAppTokenFile))) settings.app_token = *token;
  }
  migrate_server_url(settings);
  return settings;
}

// Built by hand because a JSON object would sort its keys and put "appToken" before "serverUrl".
std::string pretty(const Settings& settings) {
  std::string ui = settings.ui.dump(2, ' ', false, json::error_handler_t::replace);
  // The map is dumped as if it stood alone, so each line after the first needs two more spaces to
  // sit inside the outer object: an entry moves from column 2 to 4, the closing brace from 0 to 2.
  // Line breaks within strings are escaped by dump and are not touched.
  std::string nested;
  for (char c : ui) {
    nested += c;
    if (c == '\n') nested += "  ";
  }
  std::string out = "{\n";
  out += "  \"serverUrl\": " + json_text(settings.server_url) + ",\n";
  // The key stays but its value is blank, which is what makes load turn to the sealed file.
  out += "  \"appToken\": \"\",\n";
  out += "  \"mic\": " + json_text(settings.mic) + ",\n";
  out += "  \"volume\": " + float_text(settings.volume) + ",\n";
  out += "  \"theme\": " + json_text(settings.theme) + ",\n";
  out += std::string("  \"captions\": ") + (settings.captions ? "true" : "false") + ",\n";
  out += "  \"ui\": " + nested + "\n";
  out += "}";
  return out;
}

// Unlike pretty, this carries the app token in clear text, so its result is not what belongs in
// settings.json.
std::string Settings::serialize(const Settings& settings) {
  std::string out = "{\"serverUrl\":" + json_text(settings.server_url);
  out += ",\"appToken\":" + json_text(settings.app_token);
  out += ",\"mic\":" + json_text(settings.mic);
  out += ",\"volume\":" + float_text(settings.volume);
  out += ",\"theme\":" + json_text(settings.theme);
  out += std::string(",\"captions\":") + (settings.captions ? "true" : "false");
  out += ",\"ui\":" + settings.ui.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
  return out;
}

std::expected<void, std::string> Settings::save(const Settings& settings) {
  if (!std::isfinite(settings.volume)) {
    return std::unexpected(std::string("The volume has to be a finite number."));
  }
  std::filesystem::path folder = app_dir();
  if (auto made = seal::create_folders(folder); !made) return made;

  // The token is dealt with before settings.json is replaced. A token that still stands in
  // settings.json is thus blanked there only after its sealed copy was written; if sealing fails,
  // the old file remains.
  std::filesystem::path token_file = folder / std::string(kAppTokenFile);
  seal::Read stored = seal::read_sealed(token_file);
  // An unchanged token is not sealed and written again.
  bool same = stored.outcome == seal::Outcome::Text && stored.text == settings.app_token;
  if (!same) {
    if (stored.outcome == seal::Outcome::Unavailable) {
      // Neither removed nor overwritten while it cannot be read: with an empty
      // token that is no error (the token stays), otherwise it is.
      if (!settings.app_token.empty()) return std::unexpected(stored.error);
    } else if (settings.app_token.empty()) {
      std::error_code ec;
      // remove returning false without an error code means the file was already gone, which counts
      // as success.
      if (stored.outcome == seal::Outcome::Text && !std::filesystem::remove(token_file, ec) && ec) {
        return std::unexpected(seal::io_error_text(ec.value()));
      }
    } else if (auto sealed = seal::seal_file(token_file, settings.app_token); !sealed) {
      return sealed;
    }
  }
  return seal::replace_file(folder / std::string(kSettingsFile), pretty(settings));
}

// In an array the position names the field: three strings set the address, token and microphone,
// and the volume stays at its default 1.0. An empty array gives all defaults.
std::expected<Settings, std::string> Settings::from_arg(const nlohmann::json& value) {
  if (value.is_object()) return from_object(value);
  if (!value.is_array()) return std::unexpected(invalid_type(value, "struct Settings"));
  // Extra array elements have no name to be skipped by, so they are an error, unlike unknown keys
  // of an object.
  if (value.size() > kFields.size()) {
    return std::unexpected("invalid length " + std::to_string(value.size()) +
                           ", expected struct Settings with 7 elements");
  }
  Settings settings = defaults();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (auto set = set_field(settings, kFields[i], value[i]); !set) {
      return std::unexpected(set.error());
    }
  }
  return settings;
}

bool is_first_launch() {
  return is_first_launch(app_dir());
}

bool is_first_launch(const std::filesystem::path& folder) {
  // Metadata only: a file that exists but cannot be examined counts as none.
  struct stat st {};
  // The content is not looked at, so an empty or damaged settings.json still means this is not the
  // first launch.
  return ::stat((folder / std::string(kSettingsFile)).c_str(), &st) != 0;
}

// Entries that cannot be read or lack the expected shape are skipped one by one, so a single bad
// file does not hide the others. The limit comes after filtering and sorting, so skipped files use
// up none of the places.
std::vector<LibraryItem> library_list() {
  struct Found {
    std::filesystem::file_time_type modified;
    LibraryItem item;
  };
  std::vector<Found> found;
  std::error_code ec;
  std::filesystem::directory_iterator entries(in_app_dir(kDrawingsFolder), ec);
  // A folder that does not exist yet is simply an empty library.
  if (ec) return {};
  for (const auto& entry : entries) {
    std::error_code time_error;
    auto modified = entry.last_write_time(time_error);
    if (time_error || entry.is_directory(time_error)) continue;
    auto text = read_text_file(entry.path());
    if (!text || !text::is_utf8(*text)) continue;
    json record = json::parse(*text, nullptr, false);
    if (record.is_discarded() || !record.is_object()) continue;
    auto title = record.find("title");
    auto drawing = record.find("drawing");
    // The end test has to come before title is dereferenced. The drawing may be any JSON value;
    // only its presence is checked.
    if (title == record.end() || !title->is_string() || drawing == record.end()) continue;
    found.push_back(Found{modified, LibraryItem{title->get<std::string>(), *drawing}});
  }
  // Drawings with equal times keep the order in which the directory listed them.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.modified > b.modified; });
  std::vector<LibraryItem> items;
  for (std::size_t i = 0; i < found.size() && i < kLibraryLimit; ++i) {
    items.push_back(std::move(found[i].item));
  }
  return items;
}

SessionStore load_session() {
  auto text = seal::open_sealed(settings::app_dir() / std::string(settings::kSessionFile));
  if (!text) return {};
  auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return {};
  // Values are taken over without a type check, so whoever uses an entry has to check its type.
  SessionStore store;
  for (auto& [key, item] : value.items())
    store[key] = item;
  return store;
}

}  // namespace zolt::settings
