/*
 * Keeps an XDG autostart entry in step with a setting, using GLib to parse the entry and
 * desktop_entry to write it.
 */
#include "foundation/login_item.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <string>

#include "foundation/desktop_entry.h"

namespace zolt::login_item {

namespace {

constexpr std::string_view kArgument = "--autostart";

struct KeyFileFree {
  void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

}  // namespace

std::filesystem::path path() {
  return desktop_entry::config_home() / "autostart" / "zolt.desktop";
}

bool enabled(const std::filesystem::path& file) {
  std::unique_ptr<GKeyFile, KeyFileFree> keys(g_key_file_new());
  if (!g_key_file_load_from_file(keys.get(), file.c_str(), G_KEY_FILE_NONE, nullptr)) return false;
  // An absent Hidden key also reads as false, so such an entry goes on to the Exec check.
  if (g_key_file_get_boolean(keys.get(), "Desktop Entry", "Hidden", nullptr)) return false;
  std::unique_ptr<gchar, decltype(&g_free)> exec(
      g_key_file_get_string(keys.get(), "Desktop Entry", "Exec", nullptr), &g_free);
  if (!exec) return false;
  gchar** argv = nullptr;
  gint argc = 0;
  if (!g_shell_parse_argv(exec.get(), &argc, &argv, nullptr)) return false;
  // Only the last argument is compared, and a program must precede it: "/opt/zolt --autostart" has
  // argc 2 and is ours, a bare "--autostart" has argc 1 and is not. The comparison reads argv's
  // memory, so it comes before the free.
  const bool ours = argc >= 2 && std::string_view(argv[argc - 1]) == kArgument;
  g_strfreev(argv);
  return ours;
}

void sync_autostart(bool enabled_now, const std::filesystem::path& file,
                    const std::filesystem::path& program) {
  // Disabling touches only an entry of ours that is on: a user's own entry
  // of the same name, or none at all, is left as it is.
  if (!enabled_now && !enabled(file)) return;
  // Turning off rewrites the entry with hidden set instead of deleting the file.
  auto text = desktop_entry::entry_text(program, {.tail = kArgument, .hidden = !enabled_now});
  if (auto written = desktop_entry::write(file, text); !written)
    std::fprintf(stderr, "launch at sign-in: %s\n", written.error().c_str());
}

void sync_autostart(bool enabled_now) {
  sync_autostart(enabled_now, path(), desktop_entry::program());
}

}  // namespace zolt::login_item
