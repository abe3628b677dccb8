#pragma once
// The login item: an XDG autostart entry that starts the program with
// "--autostart" when the user signs in.
#include <filesystem>

namespace zolt::login_item {

// $XDG_CONFIG_HOME/autostart/zolt.desktop
std::filesystem::path path();

// True when the entry at `file` is ours (runs the program with
// "--autostart") and not marked Hidden=true.
bool enabled(const std::filesystem::path& file);

// Makes the login item match `enabled`: true writes the entry (every time,
// so a moved program is followed); false hides an enabled one and leaves
// anything else alone. A failed write prints "launch at sign-in: " with the
// file and the system's reason on standard error; nothing else happens.
void sync_autostart(bool enabled);
// The same for an entry at `file` that runs `program`.
void sync_autostart(bool enabled, const std::filesystem::path& file,
                    const std::filesystem::path& program);

}  // namespace zolt::login_item
