#pragma once
#include <filesystem>

namespace zolt::settings {

// The application folder: $XDG_CONFIG_HOME/ZOLT (~/.config/ZOLT when unset).
// Without a home folder, a per-user runtime folder is used, never a shared
// temporary path. Only computes the path; never creates the folder.
std::filesystem::path app_dir();

}  // namespace zolt::settings
