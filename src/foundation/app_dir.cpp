/*
 * Computes per-user folders from the environment without touching the disk layout. env_path
 * returns an empty path for an unusable variable, and each caller takes that as the signal to try
 * its next source, ending at the runtime folder.
 */
#include "foundation/app_dir.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zolt::settings {

namespace {
constexpr const char* kFolderName = "ZOLT";

std::filesystem::path env_path(const char* name) {
  const char* value = std::getenv(name);
  // Relative values are invalid by the XDG rules and would move with the cwd.
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// The user database covers sessions started without a usable HOME. An empty result tells callers
// that no home is known.
std::filesystem::path home_dir() {
  if (auto home = env_path("HOME"); !home.empty()) return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir && pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return {};
}

// For user id 1000 the fallback is /run/user/1000.
std::filesystem::path runtime_home() {
  if (auto runtime = env_path("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
  return std::filesystem::path("/run/user") / std::to_string(getuid());
}
}  // namespace

std::filesystem::path app_dir() {
  if (auto config = env_path("XDG_CONFIG_HOME"); !config.empty()) return config / kFolderName;
  if (auto home = home_dir(); !home.empty()) return home / ".config" / kFolderName;
  return runtime_home() / kFolderName;
}

std::filesystem::path data_home() {
  if (auto data = env_path("XDG_DATA_HOME"); !data.empty()) return data;
  if (auto home = home_dir(); !home.empty()) return home / ".local" / "share";
  return runtime_home();
}

}  // namespace zolt::settings
