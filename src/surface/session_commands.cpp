/*
 * Keeps the sign-in session as a JSON object in a sealed file, and registers the commands that
 * read and change it, answer the public sign-in settings, and pass the token and the companion
 * switch to the application state. A store operation loads the whole file, works on the copy in
 * memory and, if it changes anything, writes the whole object back; nothing is cached between
 * calls. The access token is separate: it sits in the state's link, is set by set_auth_token and
 * is not taken from the store.
 */
#include "surface/session_commands.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "foundation/app_dir.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "zolt/config.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

// The keys auth_config answers; others in the override file are dropped.
constexpr const char* kConfigKeys[] = {"url", "anonKey", "siteUrl", "authCallbackUrl"};
constexpr std::string_view kOverrideFile = "supabase.json";

std::filesystem::path session_file() {
  return settings::app_dir() / std::string(settings::kSessionFile);
}

// The store as it is on disk; an error while the file must not be replaced.
std::expected<Json, std::string> load_store() {
  const std::filesystem::path file = session_file();
  seal::Read read = seal::read_sealed(file);
  switch (read.outcome) {
    case seal::Outcome::Unavailable:
      // An error rather than an empty store, so that session_set stops here and does not write an
      // empty object over sessions it could not read.
      return std::unexpected(read.error);
    // Both start from an empty store, and the next save writes a new file.
    case seal::Outcome::Missing:
    case seal::Outcome::SetAside:
      return Json::object();
    case seal::Outcome::Text:
      break;
  }
  // With exceptions off, text that does not parse comes back as a discarded value, tested next.
  Json store = Json::parse(read.text, nullptr, false);
  if (store.is_discarded() || !store.is_object()) {
    // Opened but not a store: kept aside rather than overwritten as empty.
    if (auto aside = seal::set_aside(file, "not a JSON object"); !aside)
      return std::unexpected(aside.error());
    // Reached once the unusable file is out of the way; if moving it fails, the error above keeps
    // a save from replacing it.
    return Json::object();
  }
  return store;
}

std::expected<void, std::string> save_store(const Json& store) {
  // Compact output. Bytes that are not valid UTF-8 are replaced, where the default handler would
  // throw.
  return seal::seal_file(session_file(),
                         store.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// None when the file cannot be opened; an empty file gives "". For auth_config both mean no
// override.
std::optional<std::string> read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Json builtin_auth_config() {
  std::string site(config::kSiteUrl);
#ifdef ZOLT_DEVELOPMENT
  // Development builds sign in against the dev server, as they reach the backend there.
  std::string url(config::kDevBackendUrl);
#else
  std::string url = "https://" + std::string(config::kAuthHost);
#endif
  return Json{{"url", url},
              {"anonKey", config::kAuthAnonKey},
              {"siteUrl", site},
              {"authCallbackUrl", site + "/auth/callback"}};
}

Json auth_config(const Json& builtin, const std::optional<std::string>& override_text) {
  // A missing override gives null and malformed text a discarded value; neither is an object, so
  // both become {} on the next line.
  Json over = override_text ? Json::parse(*override_text, nullptr, false) : Json();
  if (!over.is_object()) over = Json::object();
  Json out = Json::object();
  for (const char* key : kConfigKeys) {
    auto o = over.find(key);
    auto b = builtin.find(key);
    // Decided key by key: an override of {"url": "", "anonKey": 5} changes neither, as one is
    // empty and the other is not text. A built-in text is taken even when empty.
    if (o != over.end() && o->is_string() && !o->get<std::string>().empty())
      out[key] = *o;
    else if (b != builtin.end() && b->is_string())
      out[key] = *b;
    else
      out[key] = "";
  }
  return out;
}

// Reads the override file on each call, so an edit to it counts from the next call without a
// restart.
Json public_auth_config() {
  return auth_config(builtin_auth_config(),
                     read_text(settings::app_dir() / std::string(kOverrideFile)));
}

// An absent key, a value that is not text and a store that cannot be loaded all answer none.
std::optional<std::string> session_get(const std::string& key) {
  auto store = load_store();
  if (!store) return std::nullopt;
  auto it = store->find(key);
  if (it == store->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::expected<void, std::string> session_set(const std::string& key, const std::string& value) {
  auto store = load_store();
  if (!store) return std::unexpected(store.error());
  (*store)[key] = value;
  return save_store(*store);
}

// Removing an absent key still rewrites the store, which creates the file if it was missing. A
// store that cannot be loaded is left alone.
void session_remove(const std::string& key) {
  auto store = load_store();
  if (!store) return;
  store->erase(key);
  (void)save_store(*store);
}

void register_session_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::public_supabase_config>(
      table, state, [](AppState&) -> Result { return public_auth_config(); });
  commands::register_body<command::auth_session_get>(
      table, state, [](AppState&, const std::string& key) -> Result {
        if (auto value = session_get(key)) return *value;
        return nullptr;
      });
  commands::register_body<command::auth_session_set>(
      table, state, [](AppState&, const std::string& key, const std::string& value) -> Result {
        if (auto saved = session_set(key, value); !saved) return std::unexpected(saved.error());
        return nullptr;
      });
  commands::register_body<command::auth_session_remove>(
      table, state, [](AppState&, const std::string& key) -> Result {
        session_remove(key);
        return nullptr;
      });
  // Drops both halves of the sign-in: the file on disk and the token in memory, so auth_token then
  // answers null. If the file is already gone, unlink fails and the token is still cleared.
  commands::register_body<command::clear_auth_session>(table, state, [](AppState& s) -> Result {
    (void)::unlink(session_file().c_str());
    s.link.set_token(std::nullopt);
    return nullptr;
  });
  commands::register_body<command::set_auth_token>(
      table, state, [](AppState& s, const std::optional<std::string>& token) -> Result {
        // A null token clears the one in memory and leaves the session file as it is.
        s.link.set_token(token);
        return nullptr;
      });
  commands::register_body<command::set_companion_enabled>(
      table, state, [](AppState& s, bool enabled) -> Result {
        // signed_in may be unset; the switch then changes nothing and the command still answers
        // null.
        if (s.controller.signed_in) s.controller.signed_in->exchange(enabled);
        return nullptr;
      });
  commands::register_body<command::auth_token>(table, state, [](AppState& s) -> Result {
    if (auto token = s.link.token()) return *token;
    return nullptr;
  });
}

}  // namespace zolt::surface
