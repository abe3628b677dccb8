#pragma once
#include <filesystem>

namespace zolt::settings {

// The application folder: $XDG_CONFIG_HOME/ZOLT (~/.config/ZOLT when unset).
// Without a home folder, a per-user runtime folder is used, never a shared
// temporary path. Only computes the path; never creates the folder.
std::filesystem::path app_dir();

// The user's data home: $XDG_DATA_HOME (~/.local/share when unset), with the
// same fallbacks as app_dir. Only computes the path.
std::filesystem::path data_home();

}  // namespace zolt::settings
