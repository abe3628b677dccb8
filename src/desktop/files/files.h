#pragma once
// The backend's file requests: list, read, write a report, check and run
// moves, renames and folder creations, and put a batch back. Every path is
// confined to the user's Desktop, Documents, Downloads and Pictures folders
// and the reports folder, whatever the request says.
//
// Paths are byte strings (file names on Linux need not be UTF-8); they become
// text, with invalid bytes replaced by U+FFFD, only where they go into a reply.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace zolt::files {

using json = nlohmann::json;

// Serves one request {"t":"fs","id":…,"op":…,"args":{…}} and returns its
// reply {"t":"fs_result","id":…,"ok":…,"value"|"error":…}. Never fails.
// `ui` is the preference map of the settings file, read afresh by the caller
// for every request (settings::read_ui()); only "allowFiles" is
// looked at, and only the boolean false refuses moves.
// Blocks on the file system: call it on the blocking pool.
json handle(const json& request, const json& ui);

// ---- Paths and top folders ----

struct Root {
  std::string name;  // "Desktop", "Documents", "Downloads" or "Pictures"
  std::string path;  // normalised
};

// The folders one request may reach, computed afresh for every request.
struct Places {
  std::vector<Root> roots;             // present top folders, in the fixed order
  std::optional<std::string> output;   // the reports folder (joined, not normalised)
  std::optional<std::string> reports;  // the reports folder normalised, when it is a base
  std::vector<std::string> bases;      // allowed bases: the roots, then the reports folder
};

Places places();
std::vector<Root> roots();
// Documents/Zolt, or home/Zolt without a Documents folder; none without a home.
std::optional<std::string> output_folder();
// The XDG Pictures folder, else the home folder; none without either.
std::optional<std::string> pictures_folder();

// The undo record of one batch.
struct FileChanges {
  std::vector<std::pair<std::string, std::string>> done;  // (from, to), in order
  std::vector<std::string> created;                       // topmost folder each creation made
};
json changes_json(const FileChanges& changes);

// Absolute path with "." and ".." resolved and every symbolic link followed;
// the part that does not exist yet is normalised by its text.
std::string normalize(std::string_view path);
std::expected<std::string, std::string> resolve(const Places& places, std::string_view text);
std::expected<std::string, std::string> resolve_in(const Places& places, std::string_view text,
                                                   const std::optional<std::string>& base);
std::string path_key(std::string_view path);
bool is_within(std::string_view path, std::string_view base);
bool is_root(const Places& places, std::string_view path);
// A top folder, or a folder holding one: never moved, renamed or removed.
bool is_pinned(const Places& places, std::string_view path);
std::string clean_name(std::string_view text);
std::string safe_file_name(std::string_view text);
std::expected<void, std::string> ensure_folder(const Places& places, const std::string& folder,
                                               FileChanges& changes);
std::string file_name(std::string_view path);
std::string extension(std::string_view path);
std::string parent_path(std::string_view path);

// ---- Listing and reading ----

std::expected<std::string, std::string> list(const Places& places, std::string_view folder);
std::expected<json, std::string> read(const Places& places, std::string_view path);
std::expected<std::string, std::string> read_limited(const Places& places, const std::string& path,
                                                     std::uint64_t size, std::uint64_t limit,
                                                     std::string_view too_big);
bool listable(std::string_view name);
// Sort key of a listing entry: the name as text, lower-cased.
std::string entry_key(std::string_view name);
// Modification time in seconds since 1970 (none when the file system gives none).
std::string date_text(std::optional<std::int64_t> seconds);
std::string size_text(std::uint64_t bytes);

// ---- Writes, moves, renames and undo ----

std::string free_name(const Places& places, const std::string& folder, const std::string& name);
std::expected<void, std::string> move_item(const Places& places, const std::string& source,
                                           const std::string& target);
std::expected<void, std::string> copy_tree(const Places& places, const std::string& source,
                                           const std::string& target);
std::vector<std::string> sources(const json& from);

struct MovePair {
  std::string from;
  std::string to_folder;
};
std::vector<MovePair> parse_moves(const json& moves);

}  // namespace zolt::files
