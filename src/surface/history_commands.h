#pragma once
// The history commands, which change the remembered conversations and tell
// every window, and open_job_file, which opens or reveals a report a job made
// and refuses every other file.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

inline constexpr std::string_view kFileGone = "That file isn't there any more.";
inline constexpr std::string_view kNotAJobFile = "Zolt only opens files its jobs made.";

// The canonical path of `path` when it is a regular file directly inside the
// reports folder `reports` (compared canonically) with the extension md, csv,
// txt, html or json in any letter case; otherwise the refusal to answer.
std::expected<std::string, std::string> job_file(std::string_view path,
                                                 const std::optional<std::string>& reports);

// Registers history_list, history_count, history_delete, history_set_saved,
// history_clear and open_job_file.
void register_history_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
