#pragma once
// The program's desktop entries: the one that makes it the handler of
// "zolt://" links and the login item. One writer serves both.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zolt::desktop_entry {

// One argument of an Exec line, quoted per the Desktop Entry rules: plain
// when it holds no reserved character, else in double quotes with `"`, "`",
// "$" and "\" escaped; "%" is always doubled.
std::string exec_argument(std::string_view argument);
// A key file's string escaping of a value ("\\", "\n", "\t", "\r").
std::string key_value(std::string_view value);

// $XDG_DATA_HOME (~/.local/share when unset or not absolute).
std::filesystem::path data_home();
// $XDG_CONFIG_HOME (~/.config when unset or not absolute).
std::filesystem::path config_home();
// Where updates are installed: data_home()/zolt.
std::filesystem::path install_root();
// The program entries start: <install root>/current/bin/zolt once an update
// is installed there, else the running program.
std::filesystem::path program();

// The whole text of an entry that runs `program` followed by `tail` (a
// field code or a fixed argument, written as is). A program path holding
// "%" is started through env, since GLib checks the path before it expands
// "%%".
struct Entry {
  std::string_view tail = {};
  std::string_view mime_type = {};  // empty: no MimeType line
  bool hidden = false;
};
std::string entry_text(const std::filesystem::path& program, const Entry& entry);

// Writes `text` to `path` through a temporary sibling and a rename; the
// error names the file and the system's reason.
std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view text);

// $XDG_DATA_HOME/applications/zolt.desktop, the handler of "zolt://" links.
std::filesystem::path link_handler_path();
// Writes the link handler entry when it is missing or differs, and makes it
// the default handler of the scheme. An error text when either fails.
std::expected<void, std::string> register_link_handler();

}  // namespace zolt::desktop_entry
