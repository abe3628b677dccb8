// Opening URLs and files with the default application through GIO (never a
// command line), and revealing files through the file manager's D-Bus API.
#include <gio/gio.h>

#include <memory>

#include "shell/shell.h"

namespace zolt::shell {

namespace {
struct ErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using Error = std::unique_ptr<GError, ErrorFree>;
}  // namespace

// The view need not end in a null byte, so it is copied before its text goes to GLib.
std::expected<void, std::string> open_url(std::string_view url) {
  std::string text(url);
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &raw)) {
    // Takes ownership of the GLib error, so it is freed on return once its message has been copied
    // into the text.
    Error error(raw);
    return std::unexpected("Failed to open " + text + ": " +
                           (error ? error->message : std::string("no application")));
  }
  return {};
}

// Goes through open_url as a file URI; GLib gives no URI for a relative path, which is answered as
// an error.
std::expected<void, std::string> open_file(std::string_view path) {
  std::string file(path);
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr),
                                               &g_free);
  if (!uri) return std::unexpected("Not an absolute path: " + file);
  return open_url(uri.get());
}

// Asks the file manager to select the file, and opens the parent folder if there is no session bus
// or the call fails. A failed bus connection is therefore not an error in itself.
std::expected<void, std::string> reveal_in_file_manager(std::string_view path) {
  std::string file(path);
  if (!g_file_test(file.c_str(), G_FILE_TEST_EXISTS))
    return std::unexpected("No such file: " + file);
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr),
                                               &g_free);
  if (!uri) return std::unexpected("Not an absolute path: " + file);
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw), &g_object_unref);
  Error error(raw);
  if (bus) {
    const char* uris[] = {uri.get(), nullptr};
    // Blocks for at most 3000 milliseconds. The call consumes the floating variant built for it,
    // and a null result covers every failure, timeout included.
    GVariant* result = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    if (result) {
      g_variant_unref(result);
      return {};
    }
  }
  // No file manager service: open the folder that holds the file.
  std::unique_ptr<char, decltype(&g_free)> dir(g_path_get_dirname(file.c_str()), &g_free);
  // The path already converted to a URI, so it is absolute and so is its folder: "/a/b.txt" gives
  // "/a".
  std::unique_ptr<char, decltype(&g_free)> dir_uri(g_filename_to_uri(dir.get(), nullptr, nullptr),
                                                   &g_free);
  return open_url(dir_uri.get());
}

}  // namespace zolt::shell
