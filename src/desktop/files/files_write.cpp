#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "desktop/files/files.h"
#include "desktop/files/files_fs.h"
#include "desktop/files/files_ops.h"
#include "foundation/text.h"

namespace zolt::files {

namespace {

using text::to_utf8;
using text::trim_unicode_view;

constexpr size_t kMaxChecked = 500;
constexpr size_t kMaxItems = 20;
constexpr size_t kMaxSources = 500;
// Beyond this many numbered names a folder is not worth searching further.
constexpr int kMaxNumbered = 100000;
constexpr std::array<std::string_view, 5> kReportKinds{"html", "md", "csv", "txt", "json"};

std::string isnt_there(std::string_view name) {
  return std::string(name) + " isn't there";
}

// Moves `source` into `folder` under a free name and records the pair.
std::expected<void, std::string> move_into(const Places& places, const std::string& source,
                                           const std::string& folder, FileChanges& changes) {
  std::string target = free_name(places, folder, file_name(source));
  auto moved = move_item(places, source, target);
  if (moved) changes.done.emplace_back(source, target);
  return moved;
}

// One "move" item of "file_ops".
void ops_move(const Places& places, const json& item, const std::optional<std::string>& base,
              OpsOutcome& out) {
  auto folder = resolve_in(places, text_or_empty(item, "to_folder"), base);
  if (!folder) {
    out.problems.push_back(folder.error());
    return;
  }
  for (const auto& source_text : sources(item.value("from", json()))) {
    auto source = resolve_in(places, source_text, base);
    if (!source) {
      out.problems.push_back(source.error());
      return;
    }
    if (!fs::exists(places, *source)) {
      out.problems.push_back(isnt_there(to_utf8(file_name(source_text))));
      continue;
    }
    if (path_key(parent_path(*source)) == path_key(*folder)) continue;
    if (is_pinned(places, *source) || is_within(*folder, *source)) {
      out.problems.push_back(to_utf8(file_name(*source)) + " can't go there");
      continue;
    }
    if (auto made = ensure_folder(places, *folder, out.changes); !made) {
      out.problems.push_back(made.error());
      return;
    }
    if (auto moved = move_into(places, *source, *folder, out.changes); !moved) {
      out.problems.push_back(moved.error());
      return;
    }
  }
}

// One "rename" item of "file_ops".
void ops_rename(const Places& places, const json& item, const std::optional<std::string>& base,
                OpsOutcome& out) {
  auto from = sources(item.value("from", json()));
  std::string path_text = from.empty() ? text_or_empty(item, "path") : from.front();
  auto path = resolve_in(places, path_text, base);
  if (!path) {
    out.problems.push_back(path.error());
    return;
  }
  std::string name = clean_name(text_or_empty(item, "new_name"));
  if (name.empty()) {
    out.problems.push_back("no new name");
    return;
  }
  auto info = fs::lstat(places, *path);
  if (!info) {
    out.problems.push_back(isnt_there(to_utf8(file_name(*path))));
    return;
  }
  auto own = split_name(file_name(*path)).extension;
  auto given = split_name(name).extension;
  if (!given && !S_ISDIR(info->st_mode) && own) {
    name += "." + *own;
  }
  std::string target = free_name(places, parent_path(*path), name);
  auto allowed = resolve(places, target);
  if (allowed && is_pinned(places, *path)) allowed = std::unexpected(std::string(kOutside));
  if (!allowed) {
    out.problems.push_back(allowed.error());
    return;
  }
  if (auto moved = move_item(places, *path, target); moved) {
    out.changes.done.emplace_back(*path, target);
  } else {
    out.problems.push_back(moved.error());
  }
}

}  // namespace

const std::string& text_or_empty(const json& object, const char* key) {
  static const std::string empty;
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

std::vector<std::string> sources(const json& from) {
  std::vector<std::string> out;
  auto add = [&](const json& value) {
    if (!value.is_string()) return;
    std::string_view text = trim_unicode_view(value.get_ref<const std::string&>());
    if (!text.empty()) out.emplace_back(text);
  };
  if (from.is_string()) add(from);
  if (from.is_array()) {
    for (const auto& value : from) {
      if (out.size() == kMaxSources) break;
      add(value);
    }
  }
  return out;
}

std::vector<MovePair> parse_moves(const json& moves) {
  std::vector<MovePair> out;
  if (!moves.is_array()) return out;
  for (const auto& move : moves) {
    out.push_back({text_or_empty(move, "from"), text_or_empty(move, "to_folder")});
  }
  return out;
}

std::string free_name(const Places& places, const std::string& folder, const std::string& name) {
  std::string candidate = join_path(folder, name);
  auto parts = split_name(name);
  // Anything at all occupies a name, a dangling link included: creating or
  // moving onto it would fail.
  for (int number = 2; number < kMaxNumbered && fs::exists(places, candidate); ++number) {
    candidate = join_path(folder, parts.stem + " (" + std::to_string(number) + ")" +
                                      (parts.extension ? "." + *parts.extension : ""));
  }
  return candidate;
}

std::expected<void, std::string> copy_tree(const Places& places, const std::string& source,
                                           const std::string& target) {
  if (auto copied = fs::copy_tree(places, source, target); !copied) {
    return std::unexpected("The copy didn't land, so nothing was moved.");
  }
  return {};
}

std::expected<void, std::string> move_item(const Places& places, const std::string& source,
                                           const std::string& target) {
  if (fs::exists(places, target)) return std::unexpected("Something is already there.");
  auto renamed = fs::rename_noreplace(places, source, target);
  if (renamed) return {};
  if (renamed.error() == EEXIST) return std::unexpected("Something is already there.");
  if (renamed.error() != EXDEV) {
    return std::unexpected("That couldn't be moved (is it open somewhere?).");
  }
  // Another file system: copy, then remove the original.
  if (auto copied = copy_tree(places, source, target); !copied) return copied;
  if (!fs::exists(places, target)) {
    return std::unexpected("The copy didn't land, so nothing was moved.");
  }
  if (!fs::remove_tree(places, source)) {
    return std::unexpected("Copied, but the original is still there.");
  }
  return {};
}

std::expected<std::string, std::string> write_report(const Places& places,
                                                     std::string_view requested_name,
                                                     std::string_view content) {
  std::string name = clean_name(requested_name);
  if (name.empty()) name = "Zolt report.html";
  std::string kind = extension(name);
  bool known = false;
  for (auto allowed : kReportKinds)
    known = known || kind == allowed;
  if (!known) return std::unexpected("Zolt writes .html, .md, .csv, .txt or .json files.");

  if (!places.reports || !fs::make_folders(places, *places.reports) ||
      !fs::is_dir(places, *places.reports)) {
    return std::unexpected("Couldn't make Documents\\Zolt.");
  }
  std::string path = free_name(places, *places.reports, name);
  auto parent = fs::open_parent(places, path);
  if (!parent) return std::unexpected("Couldn't write that file.");
  fs::Fd file(openat(parent->dir.get(), parent->name.c_str(),
                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!file) return std::unexpected("Couldn't write that file.");
  while (!content.empty()) {
    ssize_t put = ::write(file.get(), content.data(), content.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return std::unexpected("Couldn't write that file.");
    content.remove_prefix(static_cast<size_t>(put));
  }
  return to_utf8(path);
}

json check_moves(const Places& places, const json& moves) {
  if (!moves.is_array() || moves.empty()) return "moves must be a list of { from, to_folder }";
  if (moves.size() > kMaxChecked) return "at most 500 files in one go";
  for (const auto& move : parse_moves(moves)) {
    auto from = resolve(places, move.from);
    if (!from) return from.error();
    if (!fs::exists(places, *from)) return isnt_there(move.from);
    if (is_pinned(places, *from)) return move.from + " is a whole top folder and stays put";
    auto to = resolve(places, move.to_folder);
    if (!to) return to.error();
    if (is_within(*to, *from)) return move.from + " can't go inside itself";
  }
  return nullptr;
}

MovesOutcome run_moves(const Places& places, const json& moves) {
  MovesOutcome out;
  for (const auto& move : parse_moves(moves)) {
    std::string label = file_name(move.from);
    if (label.empty()) label = move.from;
    auto from = resolve(places, move.from);
    auto to = from ? resolve(places, move.to_folder) : from;
    if (!from || !to) {
      out.skipped.push_back(label);
      continue;
    }
    if (path_key(parent_path(*from)) == path_key(*to)) continue;
    if (is_pinned(places, *from) || is_within(*to, *from)) continue;
    if (!ensure_folder(places, *to, out.changes) || !move_into(places, *from, *to, out.changes)) {
      out.skipped.push_back(label);
    }
  }
  return out;
}

OpsOutcome file_ops(const Places& places, std::string_view folder, const json& ops) {
  OpsOutcome out;
  std::optional<std::string> base;
  if (!trim_unicode_view(folder).empty()) {
    auto resolved = resolve(places, folder);
    if (!resolved) {
      out.folder_error = resolved.error();
      return out;
    }
    base = *resolved;
  }
  if (!ops.is_array()) return out;
  for (size_t i = 0; i < ops.size() && i < kMaxItems; ++i) {
    const json& item = ops[i];
    const std::string& op = text_or_empty(item, "op");
    if (op == "move") {
      ops_move(places, item, base, out);
    } else if (op == "rename") {
      ops_rename(places, item, base, out);
    } else if (op == "create_folder") {
      auto path = resolve_in(places, text_or_empty(item, "path"), base);
      if (!path) {
        out.problems.push_back(path.error());
      } else if (auto made = ensure_folder(places, *path, out.changes); !made) {
        out.problems.push_back(made.error());
      }
    } else {
      out.problems.push_back("that isn't something Zolt does to files");
    }
  }
  return out;
}

std::size_t undo(const Places& places, const json& changes) {
  std::size_t count = 0;
  const json empty = json::array();
  const json& done = changes.is_object() && changes.contains("done") ? changes["done"] : empty;
  if (done.is_array()) {
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
      if (!it->is_object()) continue;
      auto from_value = it->find("from");
      auto to_value = it->find("to");
      if (from_value == it->end() || to_value == it->end() || !from_value->is_string() ||
          !to_value->is_string()) {
        continue;
      }
      // A record comes back from the backend: it is checked like any request.
      auto from = resolve(places, from_value->get_ref<const std::string&>());
      auto to = resolve(places, to_value->get_ref<const std::string&>());
      if (!from || !to || !fs::exists(places, *to) || is_pinned(places, *to)) continue;
      std::string parent = parent_path(*from);
      fs::make_folders(places, parent);
      std::string target =
          fs::exists(places, *from) ? free_name(places, parent, file_name(*from)) : *from;
      auto allowed = resolve(places, target);
      if (!allowed || *allowed != target) continue;
      if (move_item(places, *to, target)) ++count;
    }
  }
  const json& created =
      changes.is_object() && changes.contains("created") ? changes["created"] : empty;
  if (created.is_array()) {
    for (auto it = created.rbegin(); it != created.rend(); ++it) {
      if (!it->is_string()) continue;
      auto folder = resolve(places, it->get_ref<const std::string&>());
      // Only folders below a base: a top folder or the reports folder stays.
      if (!folder || is_pinned(places, *folder)) continue;
      bool is_base = false;
      for (const auto& base : places.bases)
        is_base = is_base || path_key(base) == path_key(*folder);
      if (!is_base && fs::is_dir(places, *folder)) fs::remove_empty_folder(places, *folder);
    }
  }
  return count;
}

}  // namespace zolt::files
