// The program's command table behind real web views on a private X server:
// a page reaches only the commands of its window, and a preference set in one
// window reaches the others and the running program.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <unistd.h>

#include "app/setup.h"
#include "support/keyring.h"
#include "support/shell_x.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "surface/commands.h"

namespace zolt::app {
namespace {

using Json = nlohmann::json;
using testing::pump_until;

// Each test gets its own data directory, X server, command table and shell. The tests act through
// scripts run in the pages, so a call passes through the same permission check as one from a real
// window.
class CommandSurface : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_file_data_key();
    ASSERT_TRUE(server_.ready()) << "no private X server";
    // Xlib treats a lost server connection as fatal. This handler ends the process at once,
    // without running destructors, and reports 0 only if no test has failed so far.
    XSetIOErrorHandler(
        [](Display*) -> int { _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1); });
    table_ = commands::program_table();
    register_command_bodies(table_, state_, {});
    shell::ShellConfig config;
    // The shell gets a pointer to the table, so the table is a fixture member and not a local of
    // SetUp.
    config.commands = &table_;
    // The program's labels load the test-only fixture page, which listens.
    config.grants.push_back(
        {"FixtureGrant", {"tray", "history", "overlay-*"}, {"event:listen", "event:unlisten"}, {}});
    auto shell = testing::start_shell(std::move(config));
    ASSERT_TRUE(shell) << shell.error();
    app_ = *shell;
  }

  // Permissions go by label, so the one fixture page can stand in for any window. The wait matters
  // because a script sent before the page has set zoltFixture would fail.
  void open(const std::string& label) {
    shell::WindowOptions o;
    o.label = label;
    o.url = "index.html?view=fixture";
    o.width = 320;
    o.height = 200;
    ASSERT_TRUE(app_->create_window(o));
    ASSERT_TRUE(pump_until([&] {
      return script(label, "return !!window.zoltFixture") == Json(true);
    })) << label;
  }

  // Makes the asynchronous call synchronous by pumping events until the reply arrives. Timeouts
  // and script errors come back as JSON values, so a comparison in a test fails and prints them.
  Json script(const std::string& label, const std::string& body) {
    std::optional<std::expected<Json, std::string>> out;
    app_->call_script(label, body, [&](std::expected<Json, std::string> r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); })) return Json("timeout");
    if (!*out) return Json{{"script_error", out->error()}};
    return **out;
  }

  // The name is dumped as a quoted string, while args is pasted in as a JavaScript expression:
  // "{}" gives invoke("server_info", {}).
  Json invoke(const std::string& label, const std::string& name, const std::string& args) {
    return script(
        label, "return await window.zoltFixture.invoke(" + Json(name).dump() + ", " + args + ")");
  }

  // Declaration order counts here: app_dir_ reads the path of dir_, and state_ further down is
  // built from paused_.
  testing::TempDir dir_;
  testing::ScopedAppDir app_dir_{dir_.path()};
  testing::PrivateX server_{1280, 800, false};
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  AppState state_{controller::ControllerHandle{nullptr, nullptr, nullptr,
                                               runtime::channel<controller::Ui>().first, nullptr,
                                               paused_, nullptr},
                  link::Link(runtime::channel<std::string>().first),
                  settings::Cell(settings::Settings::defaults())};
  shell::Table table_;
  shell::Shell* app_ = nullptr;
};

TEST_F(CommandSurface, OverlayIsRefusedTheServerAndTrayPreferencesReachTheHistory) {
  open("overlay-0");
  open("tray");
  open("history");
  // The same command is sent from two labels, so the refusal must come from the window and not
  // from the command.
  EXPECT_EQ(invoke("overlay-0", "server_info", "{}"),
            (Json{{"error", shell::not_allowed_text("server_info", "overlay-0")}}));
  EXPECT_TRUE(invoke("tray", "server_info", "{}").contains("ok"));

  // Awaiting the listener before the preference changes keeps the event from being sent while
  // nobody listens.
  EXPECT_EQ(script("history",
                   "return await window.__ZOLT__.listen('zolt://prefs', (m) => "
                   "window.zoltFixture.received.push(m))"),
            Json(1));
  auto answer = invoke("tray", "set_ui_settings", R"({"patch": {"paused": true}})");
  EXPECT_EQ(answer, (Json{{"ok", {{"paused", true}}}}));
  // The command's answer does not show that the event has reached the other page, so wait for it
  // before reading received[0].
  ASSERT_TRUE(pump_until(
      [&] { return script("history", "return window.zoltFixture.received.length") == Json(1); }));
  EXPECT_EQ(script("history", "return window.zoltFixture.received[0].payload"),
            (Json{{"paused", true}}));
  // The test shares this flag with the controller handle in state_, so it shows that the change
  // reached the program as well as the pages.
  EXPECT_TRUE(paused_->load());
}

}  // namespace
}  // namespace zolt::app
