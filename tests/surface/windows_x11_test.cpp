// The program windows on a private X server with a window manager: the job
// chip placed in the corner of the work area (where the send-off flies) and
// hidden again, the tray popover toggled at the pointer and hidden on focus
// loss and by its actions, the history window built on demand, and the
// events and exits the windows' code asks of the shell.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/setup_hooks.h"
#include "support/shell_x.h"
#include "support/x_server.h"
#include "surface/pulse.h"
#include "surface/tray.h"
#include "surface/windows.h"

namespace zolt::surface {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

struct Placed {
  bool viewable = false;
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Placed&) const = default;
};

class WindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::PrivateX(1920, 1080, true);
    ASSERT_TRUE(server_->ready()) << "no private X server";
    shell::ShellConfig config;
    // The test-only fixture page listens to the program's events.
    config.grants.push_back({"FixtureGrant", {"fixture*"}, {"event:listen", "event:unlisten"}, {}});
    auto shell = testing::start_shell(std::move(config));
    ASSERT_TRUE(shell) << shell.error();
    app_ = *shell;
    // Connections still open when the server goes at the end (the pulse
    // thread's, the pointer's) end the process with the tests' verdict.
    XSetIOErrorHandler(
        [](Display*) -> int { _exit(::testing::UnitTest::GetInstance()->Passed() ? 0 : 1); });
    display_ = XOpenDisplay(nullptr);
    ASSERT_TRUE(build_jobchip_window(*app_));
    ASSERT_TRUE(build_jobs_window(*app_));
    // The test's window manager moves the focus at its own pace: the popover's
    // focus handling is not subscribed to the window events but driven by
    // hand below.
    ASSERT_TRUE(build_tray(*app_, "Ctrl + Alt"));
  }

  static void TearDownTestSuite() { delete server_; }

  static Placed placed(std::string_view label) {
    Placed p;
    unsigned long id = shell::x11_window_id(app_->native_window(label));
    XWindowAttributes a{};
    XSync(display_, False);
    if (id == 0 || !XGetWindowAttributes(display_, id, &a)) return p;
    ::Window child = 0;
    XTranslateCoordinates(display_, id, DefaultRootWindow(display_), 0, 0, &p.x, &p.y, &child);
    p.viewable = a.map_state == IsViewable;
    p.w = a.width;
    p.h = a.height;
    return p;
  }

  static void move_pointer(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XSync(display_, False);
  }

  static nlohmann::json script(const std::string& label, const std::string& body) {
    std::optional<std::expected<nlohmann::json, std::string>> out;
    app_->call_script(label, body, [&](auto r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); }) || !*out) return nullptr;
    return **out;
  }

  static testing::PrivateX* server_;
  static shell::Shell* app_;
  static Display* display_;
};
testing::PrivateX* WindowsTest::server_ = nullptr;
shell::Shell* WindowsTest::app_ = nullptr;
Display* WindowsTest::display_ = nullptr;

TEST_F(WindowsTest, JobChipSitsInTheWorkAreasCornerAndHides) {
  auto main = win::imp::main_visible_frame();
  ASSERT_TRUE(main);
  const int right = main->x + main->w, bottom = main->y + main->h;
  jobchip_layout(true, 340, 76);
  Placed want{true, right - 340 - 32, bottom - 76 - 32, 340, 76};
  EXPECT_TRUE(pump_until([&] { return placed("jobchip") == want; }))
      << placed("jobchip").x << "," << placed("jobchip").y << " " << placed("jobchip").w << "x"
      << placed("jobchip").h << " " << placed("jobchip").viewable;
  shell::NativeWindow chip = shell::window_by_label("jobchip");
  auto shown = win::imp::own_frame(chip);  // answered while it is visible
  ASSERT_TRUE(shown);
  EXPECT_TRUE(shown->visible);
  // The controller's send-off flies to the chip while it shows.
  auto context = app::turn_context();
  EXPECT_EQ(context->job_chip_frame(),
            (controller::Region{double(want.x), double(want.y), double(want.w), double(want.h)}));

  jobchip_layout(false, 100, 100);  // only hides
  EXPECT_TRUE(pump_until([&] { return !placed("jobchip").viewable; }));
  EXPECT_FALSE(win::imp::own_frame(chip));
  EXPECT_EQ(context->job_chip_frame(), std::nullopt);
  // The record is kept, hidden, with the frame last set.
  auto owns = win::imp::own_windows();
  auto own = std::find_if(owns.begin(), owns.end(),
                          [&](const win::imp::Own& o) { return o.window == chip; });
  ASSERT_NE(own, owns.end());
  EXPECT_FALSE(own->visible);
  EXPECT_EQ(std::pair(own->w, own->h), std::pair(340, 76));
}

TEST_F(WindowsTest, TrayTogglesAtThePointerAndHidesOnFocusLossAndActions) {
  move_pointer(100, 40);
  auto screen = win::imp::screen_at(100, 40);
  ASSERT_TRUE(screen);
  on_tray_event(*app_, {TrayEventKind::click, TrayButton::left, false});  // a press: nothing
  pump_until([] { return false; }, 0s);
  EXPECT_FALSE(placed("tray").viewable);

  on_tray_event(*app_, {TrayEventKind::click, TrayButton::right, true});
  Placed want{true, screen->x + 8, screen->visible_y + 6, 316, 452};
  EXPECT_TRUE(pump_until([&] { return placed("tray") == want; }))
      << placed("tray").x << "," << placed("tray").y;

  on_tray_event(*app_, {TrayEventKind::click, TrayButton::left, true});  // shown: hides
  EXPECT_TRUE(pump_until([&] { return !placed("tray").viewable; }));

  move_pointer(1900, 40);
  toggle_tray_window(*app_);
  want.x = screen->x + screen->w - 324;
  EXPECT_TRUE(pump_until([&] { return placed("tray") == want; }))
      << placed("tray").x << "," << placed("tray").y << " " << placed("tray").w << "x"
      << placed("tray").h;
  // Other windows' focus losses and the popover's other events leave it shown.
  hide_tray_on_focus_loss(*app_, {shell::WindowEventKind::focus_lost, "jobs"});
  hide_tray_on_focus_loss(*app_, {shell::WindowEventKind::focused, "tray"});
  hide_tray_on_focus_loss(*app_, {shell::WindowEventKind::moved, "tray"});
  pump_until([] { return false; }, 0s);
  EXPECT_TRUE(placed("tray").viewable);
  hide_tray_on_focus_loss(*app_, {shell::WindowEventKind::focus_lost, "tray"});
  EXPECT_TRUE(pump_until([&] { return !placed("tray").viewable; }));
  // A focus loss without a focus-in first hides it too.
  toggle_tray_window(*app_);
  ASSERT_TRUE(pump_until([&] { return placed("tray").viewable; }));
  hide_tray_on_focus_loss(*app_, {shell::WindowEventKind::focus_lost, "tray"});
  EXPECT_TRUE(pump_until([&] { return !placed("tray").viewable; }));

  for (const char* action : {"hide", "anything"}) {
    toggle_tray_window(*app_);
    ASSERT_TRUE(pump_until([&] { return placed("tray").viewable; }));
    tray_action(*app_, action);
    EXPECT_TRUE(pump_until([&] { return !placed("tray").viewable; })) << action;
  }

  // "jobs" hides the popover and brings the jobs window forward.
  toggle_tray_window(*app_);
  ASSERT_TRUE(pump_until([&] { return placed("tray").viewable; }));
  std::thread([] { tray_action(*app_, "jobs"); }).join();  // an async command
  EXPECT_TRUE(pump_until([&] { return !placed("tray").viewable && placed("jobs").viewable; }));
  app_->window("jobs")->hide();
}

TEST_F(WindowsTest, OpenHistoryBuildsTheWindowWhenMissing) {
  ASSERT_FALSE(app_->window("history"));
  std::atomic<bool> opened{false};
  std::thread worker([&] {
    open_history(*app_);  // as the async command does
    opened = true;
  });
  EXPECT_TRUE(pump_until([&] { return opened.load(); }));
  worker.join();
  ASSERT_TRUE(app_->window("history"));
  EXPECT_TRUE(pump_until([&] { return placed("history").viewable; }));
  EXPECT_FALSE(shell::window_by_label("history"));  // not a registry window
}

TEST_F(WindowsTest, PulseCarriesThePointerToThePages) {
  shell::WindowOptions o;
  o.label = "fixture";
  o.url = "index.html?view=fixture";
  o.width = 200;
  o.height = 100;
  ASSERT_TRUE(app_->create_window(o));
  ASSERT_TRUE(pump_until([] { return script("fixture", "return !!window.zoltFixture") == true; }));
  script("fixture", "window.zoltFixture.listen('zolt://pulse'); return true");
  pump_until([] { return false; }, 1s);

  auto phase = std::make_shared<std::atomic<std::uint8_t>>(0);
  runtime::OwnedThread pulse = start_pulse(
      {[&](std::string_view event, const nlohmann::json& payload) { app_->emit(event, payload); },
       [&](std::string_view label, std::string_view event, const nlohmann::json& payload) {
         app_->emit_to(label, event, payload);
       }},
      phase, std::make_shared<runtime::Waker>(), std::nullopt, player::Player());
  // Each new position goes out as it is seen, without waiting for a forced pulse.
  for (auto [x, y] : {std::pair(321, 123), std::pair(700, 500)}) {
    move_pointer(x, y);
    nlohmann::json want = {{"x", x}, {"y", y}, {"level", 0.0}};
    EXPECT_TRUE(pump_until([&] {
      nlohmann::json seen = script("fixture",
                                   "return window.zoltFixture.received"
                                   ".filter(m => m.event === 'zolt://pulse').map(m => m.payload)");
      return seen.is_array() && std::find(seen.begin(), seen.end(), want) != seen.end();
    })) << x
        << "," << y;
  }
}

// The suite's shell, keeping every event and exit it is asked for. Exits are
// only kept: the suite's shell lives on.
class RecordingShell final : public shell::Shell {
 public:
  struct Sent {
    std::string label;  // empty: every window; "exit": an exit with the status as payload
    std::string event;
    nlohmann::json payload;
    bool operator==(const Sent&) const = default;
  };

  explicit RecordingShell(shell::Shell& real) : real_(real) {}

  bool saw(const Sent& want) {
    std::lock_guard lock(mutex_);
    return std::find(sent_.begin(), sent_.end(), want) != sent_.end();
  }
  std::string seen() {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const Sent& s : sent_)
      out += s.label + " " + s.event + " " + s.payload.dump() + "\n";
    return out;
  }

  std::expected<shell::Window, std::string> create_window(
      const shell::WindowOptions& options) override {
    return real_.create_window(options);
  }
  std::optional<shell::Window> window(std::string_view label) override {
    return real_.window(label);
  }
  std::vector<std::string> labels() const override { return real_.labels(); }
  shell::NativeWindow native_window(std::string_view label) override {
    return real_.native_window(label);
  }
  void call_script(std::string_view label, std::string body, ScriptDone done) override {
    real_.call_script(label, std::move(body), std::move(done));
  }
  void emit(std::string_view event, const Json& payload) override {
    keep({"", std::string(event), payload});
    real_.emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    keep({std::string(label), std::string(event), payload});
    real_.emit_to(label, event, payload);
  }
  runtime::MainThread& main_thread() override { return real_.main_thread(); }
  shell::WindowEventSubscription subscribe_window_events(
      shell::WindowEventHandler handler) override {
    return real_.subscribe_window_events(std::move(handler));
  }
  void set_setup(std::function<std::expected<void, std::string>(Shell&)> setup) override {
    real_.set_setup(std::move(setup));
  }
  void set_before_exit(std::function<void()> fn) override { real_.set_before_exit(std::move(fn)); }
  int run() override { return real_.run(); }
  void exit(int status) override { keep({"exit", "", status}); }
  void relaunch(const std::filesystem::path&) override { keep({"exit", "relaunch", nullptr}); }
  const shell::Permissions& permissions() const override { return real_.permissions(); }
  std::string page_policy_text() const override { return real_.page_policy_text(); }

 private:
  void keep(Sent sent) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(sent));
  }
  shell::Shell& real_;
  std::mutex mutex_;
  std::vector<Sent> sent_;
};

TEST_F(WindowsTest, WindowsAskTheShellForTheirEventsAndExits) {
  RecordingShell rec(*app_);
  std::optional<runtime::OwnedThread> pulse;
  using Sent = RecordingShell::Sent;
  struct Case {
    const char* name;
    std::function<void()> act;
    Sent want;
  };
  const Case cases[] = {
      {"a job opened in the jobs window",
       [&] { open_jobs(rec, "job-7"); },
       {"", "zolt://focus-job", {{"job", "job-7"}}}},
      {"the history window opened",
       [&] { open_history(rec); },
       {"", "zolt://history-changed", nlohmann::json::object()}},
      {"the tray popover shown",
       [&] {
         app_->window("tray")->hide();
         pump_until([] { return !placed("tray").viewable; });
         toggle_tray_window(rec);
       },
       {"", "zolt://tray-open", nlohmann::json::object()}},
      {"the pointer over the job chip",
       [&] {
         jobchip_layout(true, 340, 76);
         pump_until([] { return jobchip_shown().has_value(); });
         auto chip = jobchip_shown().value_or(ChipFrame{});
         move_pointer(chip.x + chip.w / 2, chip.y + chip.h / 2);
         pulse.emplace(start_pulse(
             {[&](std::string_view event, const nlohmann::json& payload) {
                rec.emit(event, payload);
              },
              [&](std::string_view label, std::string_view event, const nlohmann::json& payload) {
                rec.emit_to(label, event, payload);
              }},
             std::make_shared<std::atomic<std::uint8_t>>(0), std::make_shared<runtime::Waker>(),
             std::nullopt, player::Player()));
       },
       {"jobchip", "zolt://chip-hover", true}},
      {"quit from the tray", [&] { tray_action(rec, "quit"); }, {"exit", "", 0}},
  };
  for (const Case& c : cases) {
    c.act();
    EXPECT_TRUE(pump_until([&] { return rec.saw(c.want); })) << c.name << "\n" << rec.seen();
  }
  pulse.reset();
  jobchip_layout(false, 0, 0);
}

}  // namespace
}  // namespace zolt::surface
