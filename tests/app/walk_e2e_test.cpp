// A walkthrough on a private desktop: the real controller, link and dev
// server, the program's desktop wiring (accessibility, synthetic input, the
// window list), the event tap, and a GTK window whose buttons print their
// clicks. The assistant clicks "Open" for the user, hands "Buy now" over, and
// the user's own click near it moves the walkthrough on to its end.
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <thread>

#include "app/setup_hooks.h"
#include "desktop/hotkey.h"
#include "desktop/uia.h"
#include "desktop/win.h"
#include "engine/audio/player.h"
#include "engine/controller/controller.h"
#include "engine/controller/controller_fakes.h"
#include "engine/controller/controller_neighbours.h"
#include "engine/link.h"
#include "foundation/settings.h"
#include "runtime/executor.h"
#include "support/devserver.h"
#include "support/keyring.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/x_server.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using hotkey::Chord;
using zolt::testing::wait_until;

constexpr const char* kTitle = "Zolt walkthrough fixture";
// Used both for the private X server and for the faked capture, which must agree for boxes to land
// on the real buttons.
constexpr int kWidth = 1600;
constexpr int kHeight = 1000;

// The whole screen, one image pixel to a screen pixel, so that a box in a
// unit is a place on the screen; the front window is the real one.
class ScreenLook final : public LookStarter {
 public:
  // Replies at once, on the caller's thread. The pixels are filler and the cursor is fixed; only
  // the front window is asked of the desktop.
  void look_at(LookOrder order, runtime::Sender<Internal> reply) override {
    Look look;
    look.capture.screen = {"screen", std::vector<std::uint8_t>(64, 0xAB),
                           "",       {0, 0, kWidth, kHeight},
                           kWidth,   kHeight};
    look.capture.display_width = kWidth;
    look.capture.display_height = kHeight;
    look.front_window = win::imp::front_window();
    look.cursor = {10, 10};
    // The order's turn number goes back with the look, so the reply can be matched to the turn
    // that asked for it.
    reply.send(internal::Look{std::move(look), order.turn, false});
  }
};

// `extra` is merged over the common fields, so a key present in both takes its value from `extra`.
json walk_unit(const char* caption, json extra) {
  json unit{{"t", "unit"}, {"id", "$id"}, {"i", 0}, {"kind", "walk"}, {"caption", caption}};
  unit.update(extra);
  return {{"json", unit}};
}
// The element's screen edges go in unchanged, in the order left, top, right, bottom, because the
// faked capture has one image pixel to a screen pixel.
json box_of(const uia::imp::Element& e) {
  return {{"box", {e.left, e.top, e.right, e.bottom}}};
}
// One whole scripted turn in the order it is played: the unit, its 200 ms of sound, the end of
// that sound, then the end of the turn. The sound and its end refer to unit 0, the same index
// walk_unit gives.
json answer(json unit) {
  return json::array({std::move(unit),
                      {{"audio", {{"unit", 0}, {"ms", 200}, {"hz", 330}}}},
                      {{"json", {{"t", "audio_end"}, {"id", "$id"}, {"i", 0}, {"voiced", true}}}},
                      {{"json", {{"t", "done"}, {"id", "$id"}, {"units", 1}}}}});
}

// SetUp leaves the fixture window running and ready, but not the controller: a test first looks up
// controls and scripts an answer, then calls start(). The X server and the bus are shared by the
// suite, while the dev server, the settings folder and the threads are new for each test.
class WalkE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The bus after the X server: the accessibility bus is named after the
    // display it inherits.
    server_ = new zolt::testing::PrivateX(kWidth, kHeight);
    bus_ = new zolt::testing::PrivateBus();
    uia::imp::request_permissions();
  }
  static void TearDownTestSuite() {
    delete bus_;
    delete server_;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << "no private X server";
    ASSERT_TRUE(bus_->ready()) << "no private D-Bus session";
    zolt::testing::use_file_data_key();
    settings::Settings s = settings::Settings::defaults();
    // Saved before start(), whose link reads these settings through read_ui. The file lands in the
    // temporary folder, as app_dir_ is already in place when SetUp runs.
    s.ui = {{"sttUrl", dev_.ws_url()}};
    ASSERT_TRUE(settings::Settings::save(s));
    // Output is captured because the printed clicks are the test's evidence of what was pressed.
    // The death signal ends the window if the test process dies before its cleanup.
    fixture_ = zolt::testing::spawn(
        {std::string(ZOLT_BINARY_DIR) + "/zolt_a11y_fixture", std::string(kTitle)},
        {.env = zolt::testing::environment_with({{"NO_AT_BRIDGE", "0"}}),
         .output = true,
         .quiet = true,
         .parent_death_signal = SIGTERM});
    ASSERT_TRUE(fixture_);
    ASSERT_EQ(next_line(20s), "ready");
  }
  // Also runs when SetUp or start() gave up early, hence the checks for a controller and a
  // joinable thread. The controller stops first and the executor last, since the controller's
  // tasks are spawned on that executor.
  void TearDown() override {
    if (started_) started_->task.stop();
    hotkeys_.stop();
    voice_.request_stop();
    if (voice_.joinable()) voice_.join();
    executor_.shutdown();
  }

  std::optional<std::string> next_line(std::chrono::milliseconds limit) {
    return zolt::testing::read_line(fixture_.output(), limit);
  }

  // The fixture's control named `name`, as the accessibility tree frames it.
  std::optional<uia::imp::Element> control(const std::string& name) {
    // Polled, since the window may be listed before its controls are. Rows of other processes are
    // skipped by pid, and the result stays empty if the name never turns up.
    std::optional<uia::imp::Element> found;
    wait_until([&] {
      for (const auto& row : win::imp::rows()) {
        if (row.pid != fixture_.pid()) continue;
        for (const auto& e :
             uia::imp::elements(row.number, row.left, row.top, uia::imp::kLookLimit))
          if (e.name == name) found = e;
      }
      return found.has_value();
    });
    return found;
  }

  // Sets what the dev server answers to a turn, so it has to be posted before the request it is
  // meant for.
  void script(json steps) {
    ASSERT_EQ(dev_.post("/control/live/config", {{"turn", std::move(steps)}}).status, 200);
  }
  void xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    auto run = zolt::testing::spawn(args);
    // Waiting for the tool to exit means the pointer has been moved, or the click sent, before the
    // test goes on.
    ASSERT_TRUE(run.wait(10s).has_value());
  }

  // Builds the channels and hands their receiving ends to the controller: server messages from the
  // link, played reports from the voice thread, chords and input from the hotkeys. It returns only
  // once the link is connected, so a chord sent afterwards finds it up.
  void start() {
    auto [server_tx, server_rx] = runtime::channel<json>();
    link::Routes routes{server_tx,
                        [q = player_.shared_queue()](std::uint32_t turn, std::uint16_t u,
                                                     std::span<const std::uint8_t> pcm) {
                          // Sound goes straight to the player's queue and does not pass through
                          // the controller's channel.
                          q->push_audio(turn, u, pcm);
                        },
                        [](const json&) { return json::object(); },
                        {settings::read_ui, nullptr, [] { return std::string("Ctrl + Alt"); }}};
    link_ = link::start(executor_, {dev_.url(), "app-token", {}}, std::move(routes));
    auto [played_tx, played_rx] = runtime::channel<Played>();
    // The factory returns null, so no sound device is opened. The thread's own stop token ends the
    // loop, which is what request_stop in TearDown relies on.
    voice_ = std::jthread([live = player_.make_live(), played_tx](std::stop_token stop) {
      player::voice_loop(
          live, played_tx, 1.0f, runtime::SystemClock::instance(),
          [](std::shared_ptr<player::Live>, float) { return nullptr; }, stop);
    });
    auto [chord_tx, chord_rx] = runtime::channel<Chord>();
    auto [input_tx, input_rx] = runtime::channel<hotkey::Input>();
    // The test keeps a sender on the channel the real hotkeys use, so its chords reach the
    // controller by the same path.
    chord_.emplace(chord_tx);
    hotkeys_ = app::start_hotkeys(chord_tx, input_tx);

    Neighbours nb;
    nb.events = sink_;
    nb.voice = std::make_shared<PlayerVoice>(player_);
    auto mic = std::make_shared<FakeMic>();
    mic->samples.assign(16000, 1000);
    nb.mic = mic;
    auto stt = std::make_shared<FakeStt>();
    // This transcript comes back in the walk-step request, where the test compares it word for
    // word.
    stt->answer = "walk me through getting the ticket";
    nb.stt = stt;
    nb.looks = std::make_shared<ScreenLook>();
    // The real desktop wiring, unlike the fakes around it: labels, clicks and pointer moves happen
    // on the private screen.
    nb.desktop = app::desktop_questions();
    nb.shell = std::make_shared<FakeShell>();
    auto stored = std::make_shared<FakeSettings>();
    stored->ui["allowActions"] = true;
    nb.settings = stored;
    nb.context = std::make_shared<StoredTurnContext>();
    nb.describe_chord = [] { return std::string("Ctrl + Alt"); };
    nb.spawn_task = pool_spawner(executor_);
    Options options;
    options.start_watchdog = false;
    started_.emplace(Controller::start(std::move(nb), *link_,
                                       Queues{std::move(chord_rx), std::move(input_rx),
                                              std::move(server_rx), std::move(played_rx)},
                                       std::move(options)));
    dev_.wait("live", "text", "stt_token", 1);
    ASSERT_TRUE(wait_until([&] { return link_->connected(); }, 15));
  }

  // The turn requests the dev server has had, once there are `n`.
  std::vector<json> turns(std::size_t n) {
    std::vector<json> out;
    wait_until(
        [&] {
          // The log is read from its start on each try, so the list is emptied first to avoid
          // counting a request twice. After the time limit the shorter list is returned, and
          // callers check its size.
          out.clear();
          for (const json& e : dev_.log("live", "text"))
            if (e["data"].value("t", "") == "turn") out.push_back(e["data"]);
          return out.size() >= n;
        },
        15);
    return out;
  }
  bool shown(const std::string& caption) {
    return wait_until(
        [&] {
          // Searches the recorded events, so a caption need not still be on screen to be found.
          for (const Event& e : sink_->peek())
            if (e.name == "zolt://caption" && e.payload.value("text", "") == caption) return true;
          return false;
        },
        15);
  }

  static zolt::testing::PrivateX* server_;
  static zolt::testing::PrivateBus* bus_;
  zolt::testing::TempDir tmp_;
  // Must follow tmp_, whose path it takes while the members are being initialised.
  zolt::testing::ScopedAppDir app_dir_{tmp_.path()};
  zolt::testing::DevServer dev_;
  zolt::testing::Process fixture_;
  runtime::Executor executor_{2, 2};
  player::Player player_;
  std::jthread voice_;
  std::optional<link::Link> link_;
  std::optional<runtime::Sender<Chord>> chord_;
  runtime::ThreadGroup hotkeys_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  // Declared last and so destroyed first, before the link, the player and the executor it was
  // started with.
  std::optional<Started> started_;
};
zolt::testing::PrivateX* WalkE2e::server_ = nullptr;
zolt::testing::PrivateBus* WalkE2e::bus_ = nullptr;

TEST_F(WalkE2e, ClickHandOverAndTheUsersClickToTheEnd) {
  auto open = control("Open");
  auto buy = control("Buy now");
  ASSERT_TRUE(open && buy) << "the fixture's buttons are not in the accessibility tree";
  auto centre = [](const uia::imp::Element& e) {
    return std::pair<std::int32_t, std::int32_t>(std::lround((e.left + e.right) / 2),
                                                 std::lround((e.top + e.bottom) / 2));
  };
  auto [ox, oy] = centre(*open);
  // Read at the point where the click is expected. The full label is kept because it may be longer
  // than "Open", and the walk-step request must later repeat it exactly.
  std::string open_label = uia::imp::label_at(ox, oy);
  ASSERT_EQ(open_label.rfind("Open", 0), 0u) << open_label;

  script(answer(walk_unit("Click Open.", {{"target", box_of(*open)},
                                          {"goal", "open the file"},
                                          {"expect", "click"},
                                          {"doing", true},
                                          {"action", "click"}})));
  // Parks the pointer at a known place away from the button, which the later check for its return
  // compares against.
  xdotool({"mousemove", "30", "40"});
  start();
  chord_->send(Chord::Press);
  std::this_thread::sleep_for(300ms);
  chord_->send(Chord::Release);
  ASSERT_EQ(turns(1).size(), 1u);
  // Put in place before the walk-step request that follows the click on "Open".
  script(answer(walk_unit("Now Buy now.", {{"target", box_of(*buy)},
                                           {"goal", "buy the ticket"},
                                           {"expect", "click"},
                                           {"doing", true},
                                           {"action", "click"}})));

  // The assistant clicks "Open", and the pointer goes back where it was.
  EXPECT_EQ(next_line(15s), "clicked Open");
  // Polled because the button may print its click before the pointer is back at 30, 40.
  EXPECT_TRUE(wait_until([] {
    Display* d = server_->display();
    ::Window root = 0, child = 0;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(d, DefaultRootWindow(d), &root, &child, &x, &y, &wx, &wy, &mask) &&
           x == 30 && y == 40;
  }));

  // The walk-step request says what was done.
  auto asked = turns(2);
  ASSERT_EQ(asked.size(), 2u);
  // The first request is the spoken question and carries no walk; only the follow-up after a step
  // does.
  EXPECT_FALSE(asked[0].contains("walk"));
  ASSERT_TRUE(asked[1].contains("walk")) << asked[1].dump();
  json walk = asked[1]["walk"];
  EXPECT_EQ(walk["goal"], "open the file");
  EXPECT_EQ(walk["steps"], json::array({"Click Open."}));
  EXPECT_EQ(walk["doing"], true);
  EXPECT_EQ(walk["lastAction"], "clicked " + open_label);
  EXPECT_EQ(asked[1]["transcript"], "walk me through getting the ticket");
  // Posted before the user's click below, since that click sets off the third request.
  script(answer(walk_unit("That's it.", {{"goal", "done"}, {"expect", "done"}})));

  // "Buy now" is the user's to click; the user clicks just below it.
  ASSERT_TRUE(shown("That one's yours to click. I'll carry on after."));
  auto [bx, by] = centre(*buy);
  (void)by;
  // Ten pixels under the button's lower edge: with a bottom of 300 the click lands at y 310. The
  // button itself is not pressed, yet the step must still count as clicked on target.
  xdotool({"mousemove", std::to_string(bx), std::to_string(std::lround(buy->bottom) + 10), "click",
           "1"});
  asked = turns(3);
  ASSERT_EQ(asked.size(), 3u);
  walk = asked[2]["walk"];
  EXPECT_EQ(walk["goal"], "buy the ticket");
  EXPECT_EQ(walk["steps"], json::array({"Click Open.", "Now Buy now."}));
  EXPECT_EQ(walk["handedOver"], true);
  EXPECT_EQ(walk["clickedOnTarget"], true);

  // The last step ends the walkthrough: after the hold the marks go and the
  // pages go home.
  ASSERT_TRUE(wait_until(
      [&] {
        auto events = sink_->peek();
        // Home must be the newest event, so the wait does not end on an earlier one that others
        // have followed.
        return !events.empty() && events.back().name == "zolt://home";
      },
      15));
  std::vector<std::string> tail;
  for (const Event& e : sink_->peek()) {
    // Keeps only the events that mark the ending, with each phase event replaced by its phase, so
    // the order can be compared as plain text.
    if (e.name == "zolt://clear" || e.name == "zolt://home" || e.name == "zolt://phase")
      tail.push_back(e.name == "zolt://phase" ? e.payload["phase"].get<std::string>() : e.name);
  }
  // Guards the `end() - 3` below, which would point before the start of a shorter list.
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(tail.end() - 3, tail.end()),
            (std::vector<std::string>{"idle", "zolt://clear", "zolt://home"}));
  // Three requests are already logged, so this returns without waiting; the exact size shows that
  // the final step had not asked for a fourth.
  EXPECT_EQ(turns(3).size(), 3u);
  // Nothing ever clicked "Buy now".
  EXPECT_EQ(next_line(500ms), std::nullopt);
}

}  // namespace
}  // namespace zolt::controller::testing
