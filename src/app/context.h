#pragma once
// The configuration compiled into the program, handed to the shell once at
// start-up and never changed afterwards.
#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/security.h"

namespace zolt::shell {
class AssetTable;
}

namespace zolt::app {

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct CompiledConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;  // built web front end, relative to the configuration
  std::string dev_url;        // development builds load the front end from here
  std::vector<std::string> bundle_icons;
  std::string plugin_settings;  // compact JSON keyed by plugin name
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppContext {
  CompiledConfig config;
  PackageInfo package;
  shell::SecurityPolicy policy;               // production and development policies
  std::vector<shell::WindowGrant> grants;     // permission sets of the shell's own operations
  const shell::AssetTable* assets = nullptr;  // the embedded front end
};

// The plugin settings exactly as the shell's plugins read them.
std::string plugin_settings_json();

// Where the front end is loaded from instead of the embedded one, given the
// value of ZOLT_DEV_FRONTEND (null when unset): development builds only.
std::optional<std::string> dev_frontend(const CompiledConfig& config, const char* env);

// Builds the context from the compiled-in literals; pure and deterministic.
AppContext generated_context();

// Builds the context with `build` on a thread of its own with an 8 MiB
// stack. Fails with "unable to create thread with 8MiB stack: " and the
// error when that thread cannot start. A panic while building is reported
// through the panic hook (crash.log), then one line is printed and the
// process ends with status 101.
std::expected<AppContext, std::string> context_thread(
    const std::function<AppContext()>& build = generated_context);

}  // namespace zolt::app
