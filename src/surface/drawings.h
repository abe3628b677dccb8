#pragma once
// Saved drawings: save_drawing keeps the drawing's record in the application
// folder, where the assistant finds it again (settings::find_drawings), and
// writes its picture into Pictures/ZOLT.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

inline constexpr std::string_view kDefaultPictureName = "Zolt drawing.png";

// The title as a record name: letters and digits kept (A-Z lowered), every
// other character "-", "-" trimmed from both ends, at most 60 characters;
// "drawing" when nothing is left.
std::string drawing_slug(std::string_view title);
// `name` without the nine characters " * / : < > ? \ |.
std::string safe_file_name(std::string_view name);
// The picture's base name: the cleaned name, or kDefaultPictureName when it is
// blank, "." or "..".
std::string picture_base(std::string_view name);
// The n-th candidate (n >= 2): every ".png" becomes " (n).png"; a name
// without ".png" gets " (n)" after the whole name.
std::string numbered_name(std::string_view base, std::size_t n);

// Writes `bytes` into `folder` under the first free candidate name, creating
// the file exclusively and never through a link; answers its path.
std::expected<std::filesystem::path, std::string> write_new_picture(
    const std::filesystem::path& folder, std::string_view base, std::string_view bytes);

// save_drawing: the record (when title and drawing are given; its failures
// are ignored), then the picture; pushes DrawingSaved and answers the path.
shell::Result save_drawing(AppState& state, const std::string& png, const std::string& name,
                           const std::optional<std::string>& title,
                           const std::optional<nlohmann::json>& drawing);

void register_drawing_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
