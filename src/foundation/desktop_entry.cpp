/*
 * Writes desktop entry files and registers the program as the handler for zolt links.
 * register_link_handler drives the rest: program finds the executable, entry_text builds the file
 * with two layers of escaping, write stores it, and GLib then makes it the default. Failures come
 * back as text, with the path in front for file errors.
 */
#include "foundation/desktop_entry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "foundation/seal.h"

namespace zolt::desktop_entry {

namespace {

// unique_ptr calls its deleter just for non-null pointers, so neither deleter checks for null.
struct GObjectFree {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// Unset, empty and relative values are all passed over.
std::filesystem::path xdg_home(const char* variable, const char* fallback) {
  if (const char* set = std::getenv(variable); set && set[0] == '/') return set;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home && home[0] == '/' ? home : g_get_home_dir()) / fallback;
}

// A file that can't be opened reads as empty text, which register_link_handler sees as different
// and writes anew.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Quotes only when needed: /opt/a b/50% becomes "/opt/a b/50%%" with its quotes. The percent sign
// is doubled either way, since a single one starts a field code.
std::string exec_argument(std::string_view argument) {
  std::string out;
  const bool quote =
      argument.empty() || argument.find_first_of(kReserved) != std::string_view::npos;
  if (quote) out += '"';
  for (char c : argument) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

// The second escaping layer, for the file format itself. It doubles backslashes added by
// exec_argument, so a dollar sign ends up as \\$ in the file.
std::string key_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::filesystem::path data_home() {
  return xdg_home("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path config_home() {
  return xdg_home("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path install_root() {
  return data_home() / "zolt";
}

std::filesystem::path program() {
  std::error_code error;
  auto installed = install_root() / "current" / "bin" / "zolt";
  if (std::filesystem::is_regular_file(installed, error)) return installed;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  // read_symlink clears error on success, so a failed check of the installed path does not count
  // here. The bare name leaves the search to PATH.
  return error ? std::filesystem::path("zolt") : self;
}

std::string entry_text(const std::filesystem::path& program, const Entry& entry) {
  std::string text = "[Desktop Entry]\nType=Application\nName=Zolt\n";
  // GLib looks the program up before it expands "%%", so a path with "%" is
  // started through env, which GLib finds and which starts the path as given.
  const std::string path = program.string();
  const std::string start = path.find('%') == std::string::npos ? "" : "env ";
  // The tail skips exec_argument so that "%u" stays a field code, while key_value must run last,
  // over the whole line.
  text += "Exec=" + key_value(start + exec_argument(path) + " " + std::string(entry.tail)) + "\n";
  text += "Terminal=false\n";
  if (!entry.mime_type.empty()) text += "MimeType=" + std::string(entry.mime_type) + ";\n";
  if (entry.hidden) text += "Hidden=true\n";
  return text;
}

std::expected<void, std::string> write(const std::filesystem::path& path, std::string_view text) {
  // The folder has to exist before the file can be put in it.
  if (auto made = seal::create_folders(path.parent_path()); !made)
    return std::unexpected(path.parent_path().string() + ": " + made.error());
  if (auto written = seal::replace_file(path, text); !written)
    return std::unexpected(path.string() + ": " + written.error());
  return {};
}

std::filesystem::path link_handler_path() {
  return data_home() / "applications" / "zolt.desktop";
}

std::expected<void, std::string> register_link_handler() {
  const auto path = link_handler_path();
  const std::string text =
      entry_text(program(), {.tail = "%u", .mime_type = "x-scheme-handler/zolt"});
  // An unchanged entry is not rewritten, but the default is still set below.
  if (read_all(path) != text) {
    if (auto written = write(path, text); !written) return written;
  }
  std::unique_ptr<GDesktopAppInfo, GObjectFree> info(
      g_desktop_app_info_new_from_filename(path.c_str()));
  if (!info) return std::unexpected(path.string() + ": not a desktop entry");
  GError* raw = nullptr;
  g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), "x-scheme-handler/zolt", &raw);
  // raw stays null on success, so the error pointer alone decides the result.
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (error) return std::unexpected(std::string(error->message));
  return {};
}

}  // namespace zolt::desktop_entry
