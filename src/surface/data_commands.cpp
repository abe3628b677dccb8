/*
 * Exports and erases the user's stored data. The export gathers settings, account, history and
 * drawings into one JSON text, replaces the export file with it, and only then reveals the path.
 * The wipe signs out before it deletes anything, and resets the settings and relaunches only once
 * the folder is gone. The file manager, the relaunch and the removal are passed in as functions,
 * so the core steps do not depend on a running shell.
 */
#include "surface/data_commands.h"

#include <chrono>

#include "desktop/files/files.h"
#include "foundation/app_dir.h"
#include "foundation/history.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "shell/shell.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr std::string_view kAbout =
    "Everything Zolt holds about you. Screenshots and audio are never kept, so there are none "
    "to include.";

std::uint64_t now_seconds() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0 instead.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

std::string export_document(const Json& ui, const Json& account, std::uint64_t exported_at) {
  // The ordered type writes keys in the order they are inserted here, whereas plain Json sorts
  // them. Values held as plain Json cross over through dump and parse.
  Ordered doc = Ordered::object();
  doc["about"] = kAbout;
  doc["account"] = Ordered::parse(account.dump());
  // Entries keep their own key order (id, at, asked, answered, app, saved).
  doc["conversationHistory"] = Ordered::parse(history::to_json(history::list()));
  doc["exportedAt"] = exported_at;
  Ordered drawings = Ordered::array();
  for (const settings::LibraryItem& item : settings::library_list())
    drawings.push_back(
        Ordered{{"title", item.title}, {"drawing", Ordered::parse(item.drawing.dump())}});
  doc["savedDrawings"] = std::move(drawings);
  // A preference value that is not an object, null included, is exported as an empty object.
  doc["settings"] = Ordered::parse(ui.is_object() ? ui.dump() : "{}");
  // Indents by two spaces and leaves non-ASCII text unescaped; bytes that are not valid UTF-8
  // become the replacement character instead of raising an exception.
  return doc.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

shell::Result export_my_data(AppState& state, const Json& account,
                             const std::function<void(const std::string&)>& reveal) {
  Json ui = state.settings.get().ui;
  std::string document = export_document(ui, account, now_seconds());
  auto folder = files::output_folder();
  if (!folder) return std::unexpected(std::string("No Documents folder."));
  std::error_code ec;
  // A folder that already exists sets no error here.
  std::filesystem::create_directories(*folder, ec);
  if (ec) return std::unexpected(seal::io_error_text(ec.value()));
  const std::filesystem::path file = std::filesystem::path(*folder) / std::string(kExportFile);
  // A link planted at the file's name is replaced, never written through.
  if (auto written = seal::replace_file(file, document); !written)
    return std::unexpected(written.error());
  reveal(file.string());
  return file.string();
}

std::error_code remove_tree(const std::filesystem::path& folder) {
  std::error_code ec;
  // remove_all removes links themselves, never what they point at.
  std::filesystem::remove_all(folder, ec);
  if (ec == std::errc::no_such_file_or_directory) ec.clear();
  return ec;
}

shell::Result wipe_local_data(
    AppState& state, const std::function<void()>& relaunch,
    const std::function<std::error_code(const std::filesystem::path&)>& remove) {
  // Signing out comes first, so it holds even when the removal below fails and the function
  // returns early.
  state.link.set_token(std::nullopt);
  if (state.controller.signed_in) state.controller.signed_in->store(false);
  (void)history::clear();
  if (std::error_code ec = remove(settings::app_dir()))
    return std::unexpected("Couldn't remove Zolt's data folder: " +
                           seal::io_error_text(ec.value()));
  // Reached only after a successful removal, so a failed wipe keeps the settings in memory and the
  // program running.
  state.settings.set(settings::Settings::defaults());
  relaunch();
  return nullptr;  // the program is on its way out
}

void register_data_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::export_my_data>(
      table, state, [](AppState& s, shell::Shell&, const Json& account) -> Result {
        return export_my_data(
            s, account, [](const std::string& path) { (void)shell::reveal_in_file_manager(path); });
      });
  commands::register_body<command::wipe_local_data>(
      table, state, [](AppState& s, shell::Shell& app) -> Result {
        // Capturing the shell by reference works because the callback is called before
        // wipe_local_data returns. The removal step is left at its default, remove_tree.
        return wipe_local_data(s, [&app] { app.relaunch({}); });
      });
}

}  // namespace zolt::surface
