#pragma once
// The user's rights over their data: export_my_data writes everything the
// program keeps about them into one readable file in the reports folder;
// wipe_local_data signs out, removes the application folder and relaunches.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

inline constexpr std::string_view kExportFile = "Zolt data export.json";

// The export document for the preference map, the account records and the
// time (seconds since 1970), with the history and drawings as stored now.
std::string export_document(const nlohmann::json& ui, const nlohmann::json& account,
                            std::uint64_t exported_at);

// export_my_data: writes the document into the reports folder through a
// temporary sibling and a rename, shows it with `reveal` (whose failure is
// ignored) and answers its path.
shell::Result export_my_data(AppState& state, const nlohmann::json& account,
                             const std::function<void(const std::string&)>& reveal);

// Removes `folder` with everything in it, never following a link; a folder
// that does not exist is no error.
std::error_code remove_tree(const std::filesystem::path& folder);

// wipe_local_data: signs out, clears the history, removes the application
// folder with `remove`, resets the settings in memory and calls `relaunch`.
// A failed removal answers its error and changes nothing after the history.
shell::Result wipe_local_data(
    AppState& state, const std::function<void()>& relaunch,
    const std::function<std::error_code(const std::filesystem::path&)>& remove = remove_tree);

void register_data_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
