#pragma once
// The file-request operations behind `files::handle`, and the small helpers
// the modules share. Each operation reports what it did; files.cpp turns that
// into the reply and its sentence.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/files/files.h"

namespace zolt::files {

inline constexpr std::string_view kOutside =
    "That is outside the Desktop, Documents, Downloads and Pictures folders, so Zolt can't touch "
    "it.";

// An argument that is missing or not a string reads as the empty text.
const std::string& text_or_empty(const json& object, const char* key);

// A file name split at its last extension: "archive.tar.gz" is
// ("archive.tar", "gz"); ".profile" and "notes" have no extension; "file."
// has an empty one ("file", ""), which still counts as an extension.
struct NameParts {
  std::string stem;
  std::optional<std::string> extension;
};
NameParts split_name(std::string_view name);
std::string join_path(std::string_view folder, std::string_view name);

// Listing of a folder path that has already been resolved.
std::expected<std::string, std::string> list_resolved(const Places& places,
                                                      const std::string& folder);

std::expected<std::string, std::string> write_report(const Places& places,
                                                     std::string_view file_name,
                                                     std::string_view content);
// null when every move would be accepted, else the first problem.
json check_moves(const Places& places, const json& moves);

struct MovesOutcome {
  FileChanges changes;
  std::vector<std::string> skipped;  // labels of the moves that failed
};
MovesOutcome run_moves(const Places& places, const json& moves);

struct OpsOutcome {
  FileChanges changes;
  std::vector<std::string> problems;
  std::optional<std::string> folder_error;  // the request's folder did not resolve
};
OpsOutcome file_ops(const Places& places, std::string_view folder, const json& ops);

// Puts a batch back; returns how many items moved back.
std::size_t undo(const Places& places, const json& changes);

}  // namespace zolt::files
