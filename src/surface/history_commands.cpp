/*
 * Binds the history commands to the history store and guards the opening of report files. Commands
 * that change the history pass their outcome through one helper, which announces a success to the
 * windows and turns a failure into the command's error. Opening a file first goes through
 * job_file, and only the path it returns is handed to the desktop.
 */
#include "surface/history_commands.h"

#include <sys/stat.h>

#include <filesystem>

#include "desktop/files/files.h"
#include "foundation/history.h"
#include "foundation/text.h"
#include "shell/shell.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Lower case and without the dot, the form job_extension compares against.
constexpr std::string_view kJobExtensions[] = {"md", "csv", "txt", "html", "json"};

std::optional<fs::path> resolved(const fs::path& path) {
  std::error_code ec;
  // canonical follows every link and fails when the path does not exist, so an empty result also
  // covers missing files.
  fs::path out = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return out;
}

bool job_extension(const fs::path& file) {
  std::string ext = file.extension().string();
  // Refuses a missing extension and a lone "."; a file named just ".md" has no extension by the
  // filesystem rules and is refused too.
  if (ext.size() < 2 || !text::is_utf8(ext)) return false;
  ext = text::ascii_lower(ext.substr(1));
  for (auto allowed : kJobExtensions)
    if (ext == allowed) return true;
  return false;
}

// The history operation's answer; on success every window reloads its list.
shell::Result changed(shell::Shell& app, const std::expected<void, std::string>& done) {
  // A failed operation emits nothing, so windows do not reload for a change that did not happen.
  if (!done) return std::unexpected(done.error());
  app.emit(protocol::event::history_changed, Json::object());
  return nullptr;
}

}  // namespace

std::expected<std::string, std::string> job_file(std::string_view path,
                                                 const std::optional<std::string>& reports) {
  auto file = resolved(fs::path(std::string(path)));
  if (!file) return std::unexpected(std::string(kFileGone));
  std::optional<fs::path> folder;
  // The folder is resolved like the file, so a reports folder reached through a link still
  // matches. When it is unset or cannot be resolved, `folder` stays empty and the file is refused.
  if (reports) folder = resolved(*reports);
  struct stat st {};
  bool regular = ::stat(file->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  // The parent must equal the folder, so reports/sub/a.md is refused. A link reports/a.md to a
  // file elsewhere is refused as well, because its resolved parent is the other folder.
  if (!folder || !regular || file->parent_path() != *folder || !job_extension(*file))
    return std::unexpected(std::string(kNotAJobFile));
  return file->string();
}

void register_history_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::history_list>(table, state, [](AppState&) -> Result {
    // The store answers JSON text; parsing it makes the command return a list value instead of one
    // string.
    return Json::parse(history::to_json(history::list()));
  });
  commands::register_body<command::history_count>(
      table, state, [](AppState&) -> Result { return history::count(); });
  commands::register_body<command::history_delete>(
      table, state, [](AppState&, shell::Shell& app, const std::string& id) -> Result {
        return changed(app, history::delete_entry(id));
      });
  commands::register_body<command::history_set_saved>(
      table, state, [](AppState&, shell::Shell& app, const std::string& id, bool saved) -> Result {
        return changed(app, history::set_saved(id, saved));
      });
  commands::register_body<command::history_clear>(
      table, state,
      [](AppState&, shell::Shell& app) -> Result { return changed(app, history::clear()); });
  commands::register_body<command::open_job_file>(
      table, state, [](AppState&, shell::Shell&, const std::string& path, bool reveal) -> Result {
        auto file = job_file(path, files::output_folder());
        if (!file) return std::unexpected(file.error());
        // Uses the resolved path that was checked, not the caller's `path`, which could contain
        // links.
        auto opened = reveal ? shell::reveal_in_file_manager(*file) : shell::open_file(*file);
        if (!opened) return std::unexpected(opened.error());
        return nullptr;
      });
}

}  // namespace zolt::surface
