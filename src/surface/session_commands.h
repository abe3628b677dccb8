#pragma once
// The sign-in session commands: the sealed store the dashboard's auth client
// keeps its session in (session.json), the hosted service's public settings,
// and the hooks through which the dashboard says who is signed in. Only the
// dashboard calls them; other windows read the access token through
// auth_token.
#include <expected>
#include <optional>
#include <string>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

// The built-in public settings of the hosted sign-in service.
nlohmann::json builtin_auth_config();
// Each of url, anonKey, siteUrl and authCallbackUrl from `override_text`
// (supabase.json) when it holds a non-empty text there, else the built-in
// value, else "". Text that is not a JSON object overrides nothing.
nlohmann::json auth_config(const nlohmann::json& builtin,
                           const std::optional<std::string>& override_text);

// What public_supabase_config answers: the built-in settings under those of
// supabase.json in the application folder.
nlohmann::json public_auth_config();

// The session store's operations. A file that cannot be opened is set aside
// and reads as empty; while the data key is unavailable, get answers null and
// set fails without touching the file.
std::optional<std::string> session_get(const std::string& key);
std::expected<void, std::string> session_set(const std::string& key, const std::string& value);
void session_remove(const std::string& key);

// Registers public_supabase_config, auth_session_get, auth_session_set,
// auth_session_remove, clear_auth_session, set_auth_token,
// set_companion_enabled and auth_token.
void register_session_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
