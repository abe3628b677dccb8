// The user's data rights in the real program (app::run), on an X server and a
// session bus of the test's own: the dashboard's page exports the user's data,
// which a file manager on the bus is asked to show, then wipes it. The program
// relaunches itself and starts as it does on a first launch.
//
// The program runs in a forked child, as in program_e2e_test: its app::run
// hook starts a driver thread that runs scripts in the dashboard's page (the
// page's own bridge, so the dashboard's allowlist applies) and answers the
// test over a pair of pipes. The relaunch starts this test program again, as
// the program's own relaunch starts whatever binary it runs in, with the
// arguments the program was given: those name the test below that runs the
// relaunched program and writes what it found to a file the test reads.
#include <dlfcn.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "foundation/history.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "shell/shell.h"
#include "support/devserver.h"
#include "support/keyring.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/shell_x.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "zolt/config.h"

namespace zolt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::read_line;

// See program_e2e_test: PortAudio's ALSA plugins load and unload libgomp,
// which leaks a few bytes; pinned, tests/lsan.supp can match it.
[[maybe_unused]] const bool kGompPinned =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;

// Only there to keep the program from hanging the test: nothing is timed.
constexpr auto kPatience = 30s;

// Where the relaunched program writes what it found; set by the test for the
// program it starts, and so for the program's relaunch.
constexpr const char* kReportVariable = "ZOLT_TEST_RELAUNCH_REPORT";
// The arguments the first program gets, which its relaunch repeats.
constexpr const char* kRelaunchFilter =
    "--gtest_filter=DataRightsRelaunch.ReportsWhatTheProgramFinds";

bool write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// ---- inside the program

using testing::page_script;

// A command called from the dashboard's page: {"ok": answer} or {"error": text}.
json dashboard_invoke(shell::Shell& app, const std::string& name, const json& args) {
  auto got =
      page_script(app, "dashboard",
                  "return await window.__ZOLT__.invoke(" + json(name).dump() + ", " + args.dump() +
                      ").then((v) => ({ ok: v ?? null }), (e) => ({ error: String(e) }))");
  return got ? *got : json{{"script_error", got.error()}};
}

// Waits for the dashboard's page and its bridge; false when it never came.
bool dashboard_loaded(shell::Shell& app) {
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    auto got = page_script(
        app, "dashboard",
        "return document.readyState === 'complete' && !!window.__ZOLT__ ? location.search : null");
    if (got && got->is_string()) return true;
  }
  return false;
}

// What the dashboard sees of the program: its window shown or not, the
// preferences, the stored sign-in, the history and the server.
json dashboard_state(shell::Shell& app, bool wait_shown) {
  json state;
  auto visible = app.window("dashboard") ? app.window("dashboard")->is_visible()
                                         : std::expected<bool, std::string>(false);
  // The window's state as last seen by the loop: a window being shown may
  // take a few turns of it.
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       wait_shown && !(visible && *visible) && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    visible = app.window("dashboard")->is_visible();
  state["visible"] = visible ? json(*visible) : json{{"error", visible.error()}};
  state["ui"] = dashboard_invoke(app, "get_ui_settings", json::object());
  state["session"] = dashboard_invoke(app, "auth_session_get", {{"key", "accessToken"}});
  state["history"] = dashboard_invoke(app, "history_count", json::object());
  state["server"] = dashboard_invoke(app, "server_info", json::object());
  return state;
}

// The first program's driver: reads commands from `in`, answers on `out`.
void drive(shell::Shell& app, int in, int out) {
  if (!dashboard_loaded(app)) {
    write_line(out, json{{"error", "the dashboard's page never loaded"}}.dump());
  } else {
    write_line(out, json{{"state", dashboard_state(app, false)}}.dump());
  }
  for (;;) {
    std::optional<std::string> line = read_line(in, std::chrono::hours(1));
    json command = line ? json::parse(*line, nullptr, false) : json();
    if (command.is_object() && command.contains("invoke")) {
      write_line(
          out,
          dashboard_invoke(app, command["invoke"], command.value("args", json::object())).dump());
    } else if (command == "wipe") {
      // The program ends during the call: it is started, never awaited, and
      // the driver touches the program no more.
      app.call_script("dashboard",
                      "window.__ZOLT__.invoke('wipe_local_data', {}).catch(console.error); "
                      "return null",
                      [](auto) {});
      write_line(out, json("wiping").dump());
      return;
    } else {
      // "quit", or the test went away.
      app.exit(command == "quit" ? 0 : 3);
      return;
    }
  }
}

int run_program(std::function<void(shell::Shell&)> driver_body, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char** argp = argv.data();
  std::thread driver;
  int status = app::run(argc, argp, [&driver, &driver_body](shell::Shell& app, app::Running&) {
    driver = std::thread([&app, &driver_body] { driver_body(app); });
  });
  if (driver.joinable()) driver.join();
  return status;
}

// The fake file manager: owns org.freedesktop.FileManager1 on the session bus
// and writes every call it gets to `out`, one JSON line each, after "ready".
constexpr const char* kFileManagerXml = R"XML(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)XML";

int file_manager(int out) {
  GError* error = nullptr;
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) return 2;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kFileManagerXml, nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const char*, const char*, const char*, const char* method,
         GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        GVariantIter* uris = nullptr;
        const char* startup = nullptr;
        g_variant_get(parameters, "(as&s)", &uris, &startup);
        json call{{"method", method}, {"uris", json::array()}, {"startup", startup}};
        const char* uri = nullptr;
        while (g_variant_iter_loop(uris, "&s", &uri))
          call["uris"].push_back(uri);
        g_variant_iter_free(uris);
        write_line(*static_cast<int*>(data), call.dump());
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr,
      nullptr,
      {}};
  static int fd = out;
  if (!g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                         &vtable, &fd, nullptr, nullptr))
    return 3;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  if (!reply) return 4;
  guint32 result = 0;
  g_variant_get(reply, "(u)", &result);
  g_variant_unref(reply);
  if (result != 1 /* primary owner */) return 5;
  write_line(out, json("ready").dump());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}

// ---- around the program

class DataRightsE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "openbox"})
      ASSERT_TRUE(testing::on_path(tool))
          << tool << " is not installed (scripts/setup installs it)";
    ASSERT_TRUE(runtime_made_ && documents_made_);
    // The relaunch outlives the program that started it: this process adopts it.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    x_.emplace(1280, 800);
    ASSERT_TRUE(x_->ready()) << "no private X server";
    bus_.emplace();
    ASSERT_TRUE(bus_->ready()) << "no private session bus";
    // The file manager runs in a process of its own: this one keeps clear of
    // the bus library, which a forked child could not use after it.
    file_manager_ = testing::fork_process([](int, int out) { return file_manager(out); },
                                          {.output = true, .parent_death_signal = SIGKILL});
    ASSERT_TRUE(file_manager_);
    ASSERT_EQ(read_line(file_manager_.output(), kPatience), json("ready").dump())
        << "the file manager did not take its name";

    // A user who has used the program: signed in, onboarded, with a server,
    // an app token and one exchange in the history.
    testing::use_file_data_key();
    settings::Settings s = settings::Settings::defaults();
    s.server_url = "http://127.1:" + std::to_string(dev_.port());
    s.app_token = "e2e-app-token";
    s.ui = {{"sttUrl", dev_.ws_url()}, {"onboardingComplete", true}, {"historyEnabled", true}};
    ASSERT_TRUE(settings::Settings::save(s));
    ASSERT_TRUE(seal::seal_file(settings::app_dir() / std::string(settings::kSessionFile),
                                testing::signed_in_session_store("e2e-session")));
    history::record("what is on my screen", "a chart of the week", "Viewer");
    ASSERT_EQ(history::count(), 1u);
  }

  void TearDown() override {
    if (child_.running()) {
      write_line(child_.input(), "\"quit\"");
      if (!child_.wait(kPatience)) child_.stop();
    }
    // A relaunched program still running (whether or not it reported) came
    // to this process when the first one ended; so did the web processes the
    // programs left behind, which end on their own.
    for (const testing::ChildProcess& p : testing::children_of(getpid())) {
      if (p.name.starts_with("data_rights") && p.pid != child_.pid()) {
        kill(p.pid, SIGKILL);
        waitpid(p.pid, nullptr, 0);
      }
    }
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  json ask(const json& command) {
    if (!write_line(child_.input(), command.dump())) return nullptr;
    auto line = read_line(child_.output(), 2 * kPatience);
    return line ? json::parse(*line, nullptr, false) : json();
  }

  // The relaunched program's report, once it has written it and ended.
  void await_relaunch() {
    std::string text;
    for (auto end = std::chrono::steady_clock::now() + 4 * kPatience;
         std::chrono::steady_clock::now() < end && text.empty(); std::this_thread::sleep_for(100ms))
      if (std::filesystem::exists(report_file_)) text = testing::read_file(report_file_);
    report_ = json::parse(text, nullptr, false);
    if (!report_->is_object()) return;
    relaunched_ = report_->value("pid", 0);
    for (auto end = std::chrono::steady_clock::now() + 2 * kPatience;
         relaunched_ > 0 && std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms)) {
      int status = 0;
      if (waitpid(relaunched_, &status, WNOHANG) == relaunched_) {
        relaunched_status_ = status;
        break;
      }
    }
  }

  testing::TempDir tmp_;
  testing::ScopedEnv home_{"HOME", tmp_.path().string()};
  bool documents_made_ = mkdir((tmp_ / "Documents").c_str(), 0700) == 0;
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "config").string()};
  testing::ScopedEnv data_{"XDG_DATA_HOME", (tmp_ / "data").string()};
  testing::ScopedEnv cache_{"XDG_CACHE_HOME", (tmp_ / "cache").string()};
  bool runtime_made_ = mkdir((tmp_ / "run").c_str(), 0700) == 0;
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").string()};
  // No sound server: the microphone and the voice are not what this is about.
  testing::ScopedEnv pulse_{"PULSE_SERVER", "unix:" + (tmp_ / "no-pulse").string()};
  std::filesystem::path report_file_ = tmp_ / "relaunch.json";
  testing::DevServer dev_;
  std::optional<testing::PrivateX> x_;
  std::optional<testing::PrivateBus> bus_;
  testing::Process file_manager_;
  testing::Process child_;
  std::optional<json> report_;
  pid_t relaunched_ = -1;
  std::optional<int> relaunched_status_;
};

TEST_F(DataRightsE2e, ExportIsShownThenWipeRelaunchesAsAFirstLaunch) {
  testing::ScopedEnv report{kReportVariable, report_file_.string()};
  child_ = testing::fork_process(
      [](int in, int out) -> int {
        app::exit_process(run_program([in, out](shell::Shell& app) { drive(app, in, out); },
                                      {"zolt", kRelaunchFilter}));
      },
      {.input = true, .output = true, .parent_death_signal = SIGKILL});
  ASSERT_TRUE(child_);

  // Not a first launch: the dashboard stays hidden, the user is signed in.
  auto line = read_line(child_.output(), 3 * kPatience);
  ASSERT_TRUE(line) << "the program never finished its setup";
  json before = json::parse(*line, nullptr, false).value("state", json());
  ASSERT_TRUE(before.is_object()) << *line;
  EXPECT_EQ(before["visible"], false) << before.dump();
  EXPECT_EQ(before["session"], (json{{"ok", "e2e-session"}})) << before.dump();
  EXPECT_EQ(before["history"], (json{{"ok", 1}})) << before.dump();

  // The export: one file in Documents/Zolt, shown by the file manager.
  const json account = {{"email", "someone@example.com"}, {"plan", "free"}};
  json exported = ask({{"invoke", "export_my_data"}, {"args", {{"account", account}}}});
  const std::string file = (tmp_ / "Documents" / "Zolt" / "Zolt data export.json").string();
  ASSERT_EQ(exported, (json{{"ok", file}}));
  json document = json::parse(testing::read_file(file), nullptr, false);
  ASSERT_TRUE(document.is_object()) << testing::read_file(file);
  EXPECT_EQ(document["account"], account);
  EXPECT_EQ(document["settings"].value("onboardingComplete", false), true) << document.dump();
  ASSERT_EQ(document["conversationHistory"].size(), 1u) << document.dump();
  EXPECT_EQ(document["conversationHistory"][0]["asked"], "what is on my screen");
  auto shown = read_line(file_manager_.output(), kPatience);
  ASSERT_TRUE(shown) << "the file manager was not asked to show the export";
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(file.c_str(), nullptr, nullptr),
                                               &g_free);
  EXPECT_EQ(json::parse(*shown, nullptr, false),
            (json{{"method", "ShowItems"}, {"uris", {uri.get()}}, {"startup", ""}}));

  // The wipe: the program ends with 0 and starts again.
  ASSERT_EQ(ask("wipe"), json("wiping"));
  auto ended = child_.wait(2 * kPatience);
  ASSERT_TRUE(ended) << "the program did not end after the wipe";
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << "status " << *ended;
  await_relaunch();
  ASSERT_TRUE(report_->is_object()) << "the program did not start again";
  const json& after = *report_;

  // It started as on a first launch: no settings file before it ran, the
  // dashboard shown, default preferences and server (beside the version the
  // start records for what's new), nobody signed in, no history; and the
  // settings were saved again on the way.
  EXPECT_EQ(after["first_launch"], true) << after.dump();
  EXPECT_EQ(after["visible"], true) << after.dump();
  const settings::Settings defaults = settings::Settings::defaults();
  json started_ui = defaults.ui;
  started_ui["lastVersion"] = std::string(config::kVersion);
  EXPECT_EQ(after["ui"], (json{{"ok", started_ui}})) << after.dump();
  EXPECT_EQ(after["server"]["ok"]["token"], defaults.app_token) << after.dump();
  EXPECT_EQ(after["session"], (json{{"ok", nullptr}})) << after.dump();
  EXPECT_EQ(after["history"], (json{{"ok", 0}})) << after.dump();
  EXPECT_EQ(after["first_launch_after_setup"], false) << after.dump();
  ASSERT_TRUE(relaunched_status_) << "the relaunched program did not end";
  EXPECT_TRUE(WIFEXITED(*relaunched_status_) && WEXITSTATUS(*relaunched_status_) == 0)
      << "status " << *relaunched_status_;

  // The export is the user's: the wipe leaves it where it was.
  EXPECT_TRUE(std::filesystem::exists(file));
}

// Runs only as the program the wipe relaunched (see above), in the folders
// the test set up: what the program shows, written to the test's report file,
// then a quit.
TEST(DataRightsRelaunch, ReportsWhatTheProgramFinds) {
  const char* report = std::getenv(kReportVariable);
  if (report == nullptr) GTEST_SKIP() << "runs only as the relaunched program";
  const std::string file = report;
  // The data key where the test and the first program kept theirs.
  testing::use_file_data_key();
  const bool first_launch = app::is_first_launch();
  int status = run_program(
      [&](shell::Shell& app) {
        json state = dashboard_loaded(app) ? dashboard_state(app, true)
                                           : json{{"error", "the dashboard's page never loaded"}};
        state["first_launch"] = first_launch;
        state["first_launch_after_setup"] = app::is_first_launch();
        state["pid"] = getpid();
        std::string part = file + ".part";
        std::ofstream(part) << state.dump();
        std::filesystem::rename(part, file);
        app.exit(0);
      },
      {"zolt"});
  app::exit_process(status);
}

}  // namespace
}  // namespace zolt
