// The live permission tests over real parts: a stand-in for the accessibility
// bus on the test's own D-Bus session (switched off, refusing, absent), the
// screen test on a private X server, and the alert's real page raised by the
// watcher on a desktop of two monitors.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/setup.h"
#include "shell/registry.h"
#include "support/keyring.h"
#include "support/session_bus.h"
#include "support/shell_x.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "surface/permissions.h"
#include "surface/permissions_alert.h"
#include "surface/permissions_guide.h"
#include "surface/tour.h"

namespace zolt::surface {
namespace {

// Without a sound server the status lists PortAudio's inputs, and ALSA's
// plugins pull in libgomp, which leaks a few bytes and is unloaded before the
// leak check. Pinned, its leak keeps a name that tests/lsan.supp can match.
[[maybe_unused]] const bool kGompPinned =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;

constexpr const char* kProperties = R"(<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
    </method>
  </interface>
</node>)";

// What at-spi2-core's bus launcher answers about org.a11y.Status.IsEnabled:
// the switch as it stands, and a Set that turns it (unless it refuses).
class AccessibilityBus {
 public:
  AccessibilityBus(const std::string& address, bool refuse) : refuse_(refuse) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] {
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kProperties, nullptr);
      static const GDBusInterfaceVTable vtable = {&AccessibilityBus::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/a11y/bus", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.a11y.Bus", 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
          2000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      ready_ = true;
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready_)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~AccessibilityBus() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                      gpointer data) {
    auto* self = static_cast<AccessibilityBus*>(data);
    const gchar* iface = nullptr;
    const gchar* name = nullptr;
    if (g_str_equal(method, "Get")) {
      g_variant_get(args, "(&s&s)", &iface, &name);
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(v)", g_variant_new_boolean(self->enabled_.load())));
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(args, "(&s&sv)", &iface, &name, &value);
    bool on = g_variant_get_boolean(value);
    g_variant_unref(value);
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "refused");
      return;
    }
    self->enabled_ = on;
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  bool refuse_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

// The folders GLib reads once per process, set before anything asks: the
// desktop entries of the settings programs and the per-user runtime folder.
testing::TempDir& home() {
  static auto* dir = new testing::TempDir();
  return *dir;
}
[[maybe_unused]] const bool kFolders = [] {
  std::filesystem::create_directories(home() / "data/applications");
  std::filesystem::create_directories(home() / "run");
  std::filesystem::permissions(home() / "run", std::filesystem::perms::owner_all);
  setenv("XDG_DATA_HOME", (home() / "data").c_str(), 1);
  // The system's folders stay listed: the window manager reads its theme there.
  setenv("XDG_DATA_DIRS", ((home() / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home() / "run").c_str(), 1);
  // The accessibility settings program: a desktop entry that records each launch.
  std::filesystem::path launches = home() / "launches";
  std::filesystem::path record = home() / "record-settings";
  {
    std::ofstream(record) << "#!/bin/sh\necho launched >> " << launches.string() << "\n";
    std::ofstream(home() / "data/applications/gnome-universal-access-panel.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test accessibility settings\nExec="
        << record.string() << "\nStartupWMClass=ZoltTestSettings\n";
  }
  std::filesystem::permissions(record, std::filesystem::perms::owner_all);
  return true;
}();

// One bus for the whole program: GIO keeps its first session connection.
testing::PrivateBus& session() {
  static auto* bus = new testing::PrivateBus({}, testing::PrivateBus::Activation::Off);
  return *bus;
}

TEST(PermissionsLive, AccessibilityOverTheBus) {
  testing::PrivateBus& bus = session();
  ASSERT_TRUE(bus.ready());
  struct Case {
    const char* what;
    std::optional<bool> refusing;  // none: no accessibility bus at all
    bool status_before, asked, status_after;
  } cases[] = {
      {"absent", std::nullopt, false, false, false},
      {"switched off: asking switches it on", false, false, true, true},
      {"refusing", true, false, false, false},
  };
  for (const auto& c : cases) {
    std::optional<AccessibilityBus> service;
    if (c.refusing) service.emplace(bus.address(), *c.refusing);
    EXPECT_EQ(accessibility_on(), c.status_before) << c.what;
    EXPECT_EQ(permission_status()["accessibility"], c.status_before) << c.what;
    EXPECT_EQ(ask_permission("accessibility"), c.asked) << c.what;
    EXPECT_EQ(accessibility_on(), c.status_after) << c.what;
    // The other kinds ask nothing of the bus.
    EXPECT_FALSE(ask_permission("microphone")) << c.what;
    EXPECT_FALSE(ask_permission("no-mic")) << c.what;
    if (service) {
      EXPECT_EQ(service->enabled(), c.status_after) << c.what;
    }
  }
}

TEST(PermissionsLive, ScreenIsTheGrabOfTheRoot) {
  testing::PrivateX server(640, 480, false);
  ASSERT_TRUE(server.ready());
  EXPECT_TRUE(screen_works());
  EXPECT_TRUE(ask_permission("screen"));
  EXPECT_EQ(permission_status()["screen"], true);
  EXPECT_EQ(permission_status()["platform"], "linux");
}

using Json = nlohmann::json;
using testing::pump_until;

// The program's windows and commands on a desktop of two monitors, with an
// onboarded user; made once, as the shell lives as long as the process.
struct Program {
  testing::ScopedAppDir app_dir{home() / "config"};
  testing::PrivateX server{2880, 900, true};
  // A sound server with a microphone, for the pages' own media requests.
  std::string pulse_socket = (home() / "run/pulse-native").string();
  testing::Process pulse;
  AppState state{controller::ControllerHandle{nullptr, nullptr, nullptr,
                                              runtime::channel<controller::Ui>().first, nullptr,
                                              nullptr, nullptr},
                 link::Link(runtime::channel<std::string>().first),
                 settings::Cell(settings::Settings::defaults())};
  shell::Table table = commands::program_table();
  shell::Shell* app = nullptr;

  Program() {
    if (testing::on_path("pulseaudio")) {
      pulse = testing::spawn(
          {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
           "--disable-shm=yes", "-L",
           "module-native-protocol-unix auth-anonymous=1 socket=" + pulse_socket, "-L",
           "module-null-sink sink_name=speakers", "-L", "module-sine-source source_name=tone"},
          {.env = testing::environment_with(
               {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home() / "no-bus").string()},
                {"HOME", home().path().string()}}),
           .quiet = true});
      setenv("PULSE_SERVER", ("unix:" + pulse_socket).c_str(), 1);
      testing::wait_until([&] { return sound_sources().has_value(); });
    }
    testing::use_file_data_key();
    settings::Settings onboarded = settings::Settings::defaults();
    onboarded.ui["onboardingComplete"] = true;
    if (!settings::Settings::save(onboarded) || !server.ready()) return;
    server.add_monitor("left", 0, 0, 1440, 900, true, true);
    server.add_monitor("right", 1440, 0, 1440, 900, false, false);
    XSetIOErrorHandler(
        [](Display*) -> int { _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1); });
    app::register_command_bodies(table, state, {});
    shell::ShellConfig config;
    config.commands = &table;
    config.grants.push_back({"FixtureGrant", {"history"}, {"event:listen", "event:unlisten"}, {}});
    auto started = testing::start_shell(std::move(config));
    if (!started) return;
    win::imp::refresh_screens();
    // A page that hears what the permission pages send the overlays.
    shell::WindowOptions page;
    page.label = "history";
    page.url = "index.html?view=fixture";
    if (!(*started)->create_window(page)) return;
    app = *started;
    if (!pump_until([&] { return script("history", "return !!window.zoltFixture") == Json(true); }))
      app = nullptr;
    script("history",
           "window.zoltFixture.listen('zolt://island'); window.zoltFixture.listen('zolt://guide'); "
           "return null");
  }

  Json script(const std::string& label, const std::string& body) {
    std::optional<std::expected<Json, std::string>> out;
    shell::Shell* shell = app;
    if (shell == nullptr) return Json("no shell");
    shell->call_script(label, body,
                       [&](std::expected<Json, std::string> r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); })) return Json("timeout");
    if (!*out) return Json{{"script_error", out->error()}};
    return **out;
  }
  // What the fixture page heard of one event, in order.
  Json heard(const std::string& event) {
    return script("history", "return window.zoltFixture.received.filter((m) => m.event === " +
                                 Json(event).dump() + ").map((m) => m.payload)");
  }
  void point_at(int x, int y) {
    XWarpPointer(server.display(), 0, DefaultRootWindow(server.display()), 0, 0, 0, 0, x, y);
    XSync(server.display(), False);
  }
};

Program& program() {
  static auto* p = new Program();
  return *p;
}

TEST(PermissionsLive, AlertAtThePointersMonitorFixedFromItsPage) {
  ASSERT_TRUE(session().ready());
  AccessibilityBus a11y(session().address(), false);  // on the bus, switched off
  Program& program = surface::program();
  ASSERT_NE(program.app, nullptr) << "the program's shell did not start";
  shell::Shell& app = *program.app;
  program.point_at(2000, 400);
  auto script = [&](const std::string& label, const std::string& body) {
    return program.script(label, body);
  };

  // The watcher as the program runs it, a pass every 200 ms; a microphone is
  // plugged in, so accessibility is all that is missing.
  WatchProbes probes = live_probes(app);
  probes.microphone_present = [] { return true; };
  runtime::OwnedThread watcher = watch_permissions(app, probes, std::chrono::milliseconds(200));

  ASSERT_TRUE(pump_until([&] {
    auto frame = win::imp::own_frame(shell::window_by_label("alert"));
    return frame && frame->visible;
  }));
  auto frame = *win::imp::own_frame(shell::window_by_label("alert"));
  EXPECT_EQ(frame.x, 1440 + (1440 - 480) / 2);  // the top centre of the right monitor
  EXPECT_EQ(frame.y, 0);
  EXPECT_EQ(frame.w, 480);
  EXPECT_EQ(alert_state(), (AlertState{"accessibility", 0, 0}));
  ASSERT_TRUE(pump_until([&] {
    return script("alert", "return document.querySelector('.alert-title')?.textContent ?? null") ==
           Json("Zolt can't point or type");
  }));

  script("alert", "document.querySelector('.alert-fix').click(); return null");
  ASSERT_TRUE(pump_until([&] { return a11y.enabled(); }));
  ASSERT_TRUE(pump_until(
      [&] { return script("history", "return window.zoltFixture.received.length") == Json(1); }));
  EXPECT_EQ(script("history", "return window.zoltFixture.received[0].payload.text"),
            Json("Accessibility is on"));
  ASSERT_TRUE(pump_until([&] {
    return script("alert", "return document.querySelector('.alert-pill') === null") == Json(true) &&
           !alert_state();
  }));
  ASSERT_TRUE(pump_until([&] { return !win::imp::own_frame(shell::window_by_label("alert")); }));
  watcher.stop();
}

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PermissionsLive, GuideBesideTheLaunchedSettingsProgram) {
  ASSERT_TRUE(session().ready());
  AccessibilityBus a11y(session().address(), true);  // refuses to be switched on
  Program& program = surface::program();
  ASSERT_NE(program.app, nullptr) << "the program's shell did not start";
  shell::Shell& app = *program.app;
  program.point_at(700, 400);

  std::filesystem::path launches = home() / "launches";
  // A link planted where the drag icon goes.
  std::filesystem::path victim = home() / "victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, home() / "run/zolt-drag-icon-64.png");

  show_permission_alert(app, "accessibility");
  ASSERT_TRUE(pump_until([&] {
    return program.script("alert", "return document.querySelector('.alert-fix') !== null") ==
           Json(true);
  }));
  // Asking is refused, so the page falls back to the guide.
  program.script("alert", "document.querySelector('.alert-fix').click(); return null");
  ASSERT_TRUE(pump_until([&] { return read_all(launches) == "launched\n"; }));
  EXPECT_FALSE(a11y.enabled());
  auto guided = guide_state();
  ASSERT_TRUE(guided);
  EXPECT_EQ(guided->kind, "accessibility");
  EXPECT_EQ(guided->icon_path, "");  // the planted link is not handed out
  EXPECT_EQ(read_all(victim), "precious");
  EXPECT_FALSE(guided->app_path.empty());

  // The settings window comes up; the panel goes beside it.
  std::optional<testing::TestWindow> settings_window;
  settings_window.emplace(
      testing::WindowOptions{"Accessibility", "ZoltTestSettings", 0, 200, 150, 700, 600});
  ASSERT_TRUE(settings_window->managed());
  ASSERT_TRUE(pump_until([&] {
    auto frame = win::imp::own_frame(shell::window_by_label("permhelp"));
    return frame && frame->visible;
  }));
  std::optional<win::imp::Bounds> bounds;
  for (const auto& row : win::imp::rows())
    if (row.owner == "ZoltTestSettings")
      bounds = win::imp::Bounds{row.left, row.top, row.right, row.bottom};
  ASSERT_TRUE(bounds);
  GuidePlacement want = place_guide(
      *bounds,
      win::imp::screen_at(bounds->left + (bounds->right - bounds->left) / 2, bounds->top + 10));
  auto panel = *win::imp::own_frame(shell::window_by_label("permhelp"));
  EXPECT_EQ(panel.x, want.left);
  EXPECT_EQ(panel.y, want.top);
  EXPECT_EQ(panel.w, 350);
  ASSERT_TRUE(pump_until([&] { return program.heard("zolt://guide").size() == 1; }));
  EXPECT_EQ(
      program.heard("zolt://guide")[0],
      (Json{{"rect",
             {{"x", want.rect->x}, {"y", want.rect->y}, {"w", want.rect->w}, {"h", want.rect->h}}},
            {"kind", "accessibility"}}));
  ASSERT_TRUE(pump_until([&] {
    return program.script("permhelp",
                          "return document.querySelector('.guide-heading')?.textContent ?? null") ==
           Json("Switch on assistive technologies.");
  }));
  program.script("permhelp", "document.querySelector('.guide-close').click(); return null");
  ASSERT_TRUE(pump_until([&] { return !win::imp::own_frame(shell::window_by_label("permhelp")); }));
  EXPECT_FALSE(guide_state());

  settings_window.reset();
  // Guided again while no settings window shows, and closed a second later:
  // the search that goes on for 6 s brings no panel back.
  guide_permission(app, "accessibility", open_permission_settings("accessibility"));
  ASSERT_TRUE(pump_until([&] { return read_all(launches) == "launched\nlaunched\n"; }));
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
  end_guide(app);
  until = std::chrono::steady_clock::now() + std::chrono::seconds(7);
  pump_until([&] { return std::chrono::steady_clock::now() > until; });
  EXPECT_FALSE(win::imp::own_frame(shell::window_by_label("permhelp")));
  // Two ends of the guide, and no rectangle after the first placement.
  Json guides = program.heard("zolt://guide");
  ASSERT_EQ(guides.size(), 3u) << guides.dump();
  EXPECT_EQ(guides[1], (Json{{"rect", nullptr}}));
  EXPECT_EQ(guides[2], (Json{{"rect", nullptr}}));
}

TEST(PermissionsLive, TourRemotePlacesItselfAndEnds) {
  Program& program = surface::program();
  ASSERT_NE(program.app, nullptr) << "the program's shell did not start";
  shell::Shell& app = *program.app;
  program.point_at(2000, 400);
  program.script("history", "window.zoltFixture.listen('zolt://tour'); return null");

  // The dashboard the tour takes the place of.
  shell::WindowOptions dashboard;
  dashboard.label = "dashboard";
  dashboard.url = "index.html?view=fixture";
  if (!app.window("dashboard")) {
    ASSERT_TRUE(app.create_window(dashboard));
  }
  app.window("dashboard")->show();
  ASSERT_TRUE(pump_until([&] { return app.window("dashboard")->is_visible() == true; }));

  start_tour(app, false);
  // The page reads the work area under the pointer, moves its window there and shows it.
  auto at = [&]() -> std::optional<std::pair<int, int>> {
    auto* window = GTK_WINDOW(app.native_window("tour"));
    if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(window, &x, &y);
    return std::pair(x, y);
  };
  auto area = win::imp::screen_at(2000, 400);
  ASSERT_TRUE(area);
  std::pair<int, int> want{area->visible_x + (area->visible_w - 560) / 2,
                           area->visible_y + area->visible_h - 84 - 10};
  ASSERT_TRUE(pump_until([&] { return at() == want; })) << "the remote is not where it belongs";
  EXPECT_EQ(want.first, 1880);  // centred on the right monitor
  EXPECT_EQ(program.script("tour", "return location.search"), Json("?view=tourctl&preview=0"));
  EXPECT_EQ(app.window("dashboard")->is_visible(), false);

  // Started again while it runs: shown as it is, the dashboard left alone.
  app.window("dashboard")->show();
  ASSERT_TRUE(pump_until([&] { return app.window("dashboard")->is_visible() == true; }));
  start_tour(app, true);
  auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  pump_until([&] { return std::chrono::steady_clock::now() > settle; });
  EXPECT_EQ(program.script("tour", "return location.search"), Json("?view=tourctl&preview=0"));
  EXPECT_EQ(app.window("dashboard")->is_visible(), true);

  set_tour_step("point");
  end_tour(app);
  EXPECT_FALSE(tour_step());
  ASSERT_TRUE(pump_until([&] { return !app.window("tour"); }));
  ASSERT_TRUE(pump_until([&] {
    Json cues = program.heard("zolt://tour");
    return !cues.empty() &&
           cues.back() == Json{{"stage", "off"}, {"line", ""}, {"keys", Json::array()}};
  }));
}

TEST(PermissionsLive, OnlyTheTourAndDashboardGetTheMicrophone) {
  Program& program = surface::program();
  ASSERT_NE(program.app, nullptr) << "the program's shell did not start";
  shell::Shell& app = *program.app;
  auto ask = [&](const std::string& label, const std::string& constraints) {
    return program.script(label, "return await navigator.mediaDevices.getUserMedia(" + constraints +
                                     ").then((s) => { s.getTracks().forEach((t) => t.stop()); "
                                     "return 'granted'; }, (e) => e.name)");
  };
  for (const std::string label : {"dashboard", "jobs"}) {
    if (app.window(label)) continue;
    shell::WindowOptions page;
    page.label = label;
    page.url = "index.html?view=fixture";
    ASSERT_TRUE(app.create_window(page));
    ASSERT_TRUE(pump_until(
        [&] { return program.script(label, "return !!window.zoltFixture") == Json(true); }));
  }
  // The dashboard may have the sound server's microphone; the jobs window has
  // no way to ask.
  EXPECT_EQ(ask("dashboard", "{audio: true}"), Json("granted"));
  EXPECT_EQ(program.script("jobs", "return !!navigator.mediaDevices?.getUserMedia"), Json(false));
}

}  // namespace
}  // namespace zolt::surface
