#pragma once
// The sealed sign-in session of a user who has signed in and confirmed the
// address: the entry the e2e tests read back ("accessToken") and the session
// the dashboard's sign-in library reads, under its key for the built-in
// project address (release and sanitizer builds) and for the dev server
// (development builds). It never expires, so nothing is refreshed.
#include <string>

#include <nlohmann/json.hpp>

namespace zolt::testing {

inline std::string signed_in_session_store(const std::string& access_token) {
  const nlohmann::json session = {{"access_token", access_token},
                                  {"token_type", "bearer"},
                                  {"expires_in", 3600},
                                  {"expires_at", 4102444800},
                                  {"refresh_token", "e2e-refresh"},
                                  {"user",
                                   {{"id", "e2e-user"},
                                    {"aud", "authenticated"},
                                    {"email", "e2e@example.com"},
                                    {"email_confirmed_at", "2026-01-01T00:00:00Z"},
                                    {"app_metadata", nlohmann::json::object()},
                                    {"user_metadata", nlohmann::json::object()}}}};
  return nlohmann::json{{"accessToken", access_token},
                        {"sb-zoltapp-auth-token", session.dump()},
                        {"sb-127-auth-token", session.dump()}}
      .dump();
}

}  // namespace zolt::testing
