// The program's desktop entries: Exec lines that GLib launches back into the
// exact argv, and the login item following the preference.
#include "foundation/login_item.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "foundation/desktop_entry.h"
#include "support/temp_dir.h"

namespace zolt::login_item {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// A stand-in program that records its argv, NUL-separated, where
// $ZOLT_ARGS_OUT says.
void write_recorder(const fs::path& program) {
  fs::create_directories(program.parent_path());
  // The script writes to a .tmp name and then renames it, so a reader that polls for the final
  // name finds the whole argument list and not half of it.
  write_file(program,
             "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > \"$ZOLT_ARGS_OUT.tmp\"\n"
             "mv \"$ZOLT_ARGS_OUT.tmp\" \"$ZOLT_ARGS_OUT\"\n");
  chmod(program.c_str(), 0755);
}

// Launches the entry through GLib and returns the argv that the recorder script saw. A failure
// comes back as a single bracketed element, so the caller's comparison prints the reason. The
// record is removed after reading, or the next call would take the old file for its own result.
std::vector<std::string> launched_argv(const fs::path& entry, const char* uri,
                                       const fs::path& out) {
  std::unique_ptr<GDesktopAppInfo, decltype(&g_object_unref)> info(
      g_desktop_app_info_new_from_filename(entry.c_str()), &g_object_unref);
  if (!info) return {"<not a desktop entry>"};
  // The list borrows the string: g_list_free below frees the nodes and leaves the uri alone. A
  // null uri gives an empty list, which launches the entry without links.
  GList* uris = uri ? g_list_append(nullptr, const_cast<char*>(uri)) : nullptr;
  GError* error = nullptr;
  bool ok = g_app_info_launch_uris(G_APP_INFO(info.get()), uris, nullptr, &error);
  g_list_free(uris);
  if (!ok) {
    std::string why = error->message;
    g_error_free(error);
    return {"<launch failed: " + why + ">"};
  }
  // The launch returns before the child has written its record, so wait for it: 500 rounds of 10
  // ms, about 5 seconds at most.
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string all = read_file(out);
  fs::remove(out);
  std::vector<std::string> argv;
  // The script ends each argument with a NUL, the last one too. For "a\0b\0" the steps are start
  // 0, end 1, then start 2, end 3, then start 4, which equals the size and stops.
  for (std::size_t start = 0; start < all.size();) {
    auto end = all.find('\0', start);
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return argv;
}

TEST(DesktopEntry, ExecLinesLaunchTheExactArgv) {
  testing::TempDir dir;
  const fs::path out = dir / "argv";
  testing::ScopedEnv record("ZOLT_ARGS_OUT", out.string());
  // Each name holds something that Exec quoting or field codes would change if written raw. In
  // "per%cent%u" the parts %c and %u look like field codes and have to come out as plain text.
  const std::vector<std::string> folders = {
      "plain",       "with space", "quote\"d",   "dollar$HOME",
      "back\\slash", "per%cent%u", "back`tick`", "all of \" $ \\ % ` ' ; & * ? # ( ) < > ~ |",
  };
  const std::string link = "zolt://auth/callback?code=a%20b&x=$y";
  for (const auto& folder : folders) {
    const fs::path program = dir / folder / "zolt";
    write_recorder(program);
    const fs::path handler = dir / "handler.desktop";
    write_file(handler, desktop_entry::entry_text(
                            program, {.tail = "%u", .mime_type = "x-scheme-handler/zolt"}));
    EXPECT_EQ(launched_argv(handler, link.c_str(), out),
              (std::vector<std::string>{program.string(), link}))
        << folder;
    const fs::path login = dir / "login.desktop";
    write_file(login, desktop_entry::entry_text(program, {.tail = "--autostart"}));
    EXPECT_EQ(launched_argv(login, nullptr, out),
              (std::vector<std::string>{program.string(), "--autostart"}))
        << folder;
    EXPECT_TRUE(enabled(login)) << folder;
  }
}

TEST(LoginItem, SyncFollowsThePreference) {
  const std::string program = "/opt/my apps/zolt";
  const std::string ours = desktop_entry::entry_text(program, {.tail = "--autostart"});
  // Switching off rewrites our entry with the hidden flag and keeps the file, so this text is what
  // the disable cases expect.
  const std::string hidden =
      desktop_entry::entry_text(program, {.tail = "--autostart", .hidden = true});
  // An entry whose text is not ours: disabling leaves it byte for byte, and enabled() is still
  // false for it.
  const std::string users = "[Desktop Entry]\nType=Application\nName=Mine\nExec=/usr/bin/other\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    bool enable;
    std::optional<std::string> after;
    bool enabled_after;
  };
  const std::vector<Case> cases = {
      {"enable, no entry", std::nullopt, true, ours, true},
      {"enable, hidden entry", hidden, true, ours, true},
      {"enable again", ours, true, ours, true},
      {"disable, enabled entry", ours, false, hidden, false},
      {"disable, no entry", std::nullopt, false, std::nullopt, false},
      {"disable, hidden entry", hidden, false, hidden, false},
      {"disable, the user's own entry", users, false, users, false},
  };
  for (const auto& c : cases) {
    // A new folder for each case, with autostart made just for cases that start with a file.
    // "enable, no entry" therefore also checks that the missing folder gets created.
    testing::TempDir dir;
    const fs::path file = dir / "autostart" / "zolt.desktop";
    if (c.before) {
      fs::create_directories(file.parent_path());
      write_file(file, *c.before);
    }
    ::testing::internal::CaptureStderr();
    sync_autostart(c.enable, file, program);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
    EXPECT_EQ(fs::exists(file), c.after.has_value()) << c.name;
    if (c.after) {
      EXPECT_EQ(read_file(file), *c.after) << c.name;
    }
    EXPECT_EQ(enabled(file), c.enabled_after) << c.name;
  }
}

TEST(LoginItem, FailedWriteNamesTheFileAndTheReason) {
  testing::TempDir dir;
  write_file(dir / "autostart", "a file where the folder should be");
  const fs::path file = dir / "autostart" / "zolt.desktop";
  ::testing::internal::CaptureStderr();
  sync_autostart(true, file, "/usr/bin/zolt");
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The expected prefix stops at the autostart folder, so it matches whether the message names the
  // folder or the entry inside it.
  EXPECT_TRUE(said.starts_with("launch at sign-in: " + (dir / "autostart").string())) << said;
  EXPECT_NE(said.find("Not a directory"), std::string::npos) << said;
  EXPECT_TRUE(said.ends_with("\n"));
}

TEST(LoginItem, PathsFollowTheXdgFolders) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  EXPECT_EQ(path(), dir / "config" / "autostart" / "zolt.desktop");
  EXPECT_EQ(desktop_entry::link_handler_path(), dir / "data" / "applications" / "zolt.desktop");
  // No update installed: the running program.
  EXPECT_EQ(desktop_entry::program(), fs::read_symlink("/proc/self/exe"));
  // The recorder is not run here; it just puts an executable file where an installed update would
  // be, and program() then prefers it to the running binary.
  write_recorder(dir / "data" / "zolt" / "current" / "bin" / "zolt");
  EXPECT_EQ(desktop_entry::program(), dir / "data" / "zolt" / "current" / "bin" / "zolt");
}

}  // namespace
}  // namespace zolt::login_item
