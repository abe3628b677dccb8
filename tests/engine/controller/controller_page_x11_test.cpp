// The page watch over the real window list: moves and raises of a window on a
// private X server reach the overlays as "zolt://ink-view".
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "desktop/win.h"
#include "engine/controller/controller_fakes.h"
#include "support/allowing_desktop.h"
#include "support/process.h"
#include "support/x_server.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using zolt::testing::PrivateX;
using zolt::testing::TestWindow;
using zolt::testing::wait_until;

// Runs the page watch against real windows, checking that a move and a change of the front window
// come out as offsets and visibility. The suite shares one X server, while each test gets a fresh
// controller, clock and sink. Window changes happen asynchronously, so the test waits until the
// window list shows a change before it ticks. The ticks themselves run on a manual clock, so that
// waiting does not count as watch time.
class PageWatchX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateX(1600, 1000); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no window is opened without a
    // server.
    ASSERT_TRUE(server_->ready()) << "no private X server";
    Neighbours nb;
    nb.events = sink_;
    nb.desktop = std::make_shared<zolt::testing::WindowListDesktop>();
    Options options;
    options.clock = &clock_;
    options.pick_start = seeded_pick(3);
    options.start_watchdog = false;
    controller_ = std::make_unique<Controller>(std::move(nb), wires_.link, wires_.queues(),
                                               std::move(options));
  }

  // One page tick; the ink-view payloads it sent.
  std::vector<json> tick() {
    clock_.advance(200ms);
    controller_->watch_page();
    std::vector<json> out;
    for (const Event& e : sink_->take()) {
      if (e.name == "zolt://ink-view") out.push_back(e.payload);
    }
    return out;
  }

  static bool in_front(const TestWindow& w) {
    return wait_until([&] { return win::imp::front_window().number == std::int64_t(w.id()); });
  }

  static PrivateX* server_;
  runtime::ManualClock clock_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  Wires wires_;
  std::unique_ptr<Controller> controller_;
};
PrivateX* PageWatchX11::server_ = nullptr;

TEST_F(PageWatchX11, MovesAndRaisesReachTheOverlays) {
  TestWindow page({"Docs", "browser", 4101, 100, 100, 500, 400, 0x2060c0});
  TestWindow other({"Terminal", "term", 4102, 700, 500, 400, 300, 0x20c060});
  TestWindow own({"Zolt dashboard", "zolt", getpid(), 900, 100, 300, 200, 0xffffff});
  ASSERT_TRUE(page.managed() && other.managed() && own.managed());
  page.activate();
  ASSERT_TRUE(in_front(page));
  // The position is read back instead of taken from the 100, 100 asked for, because a window
  // manager may place a window elsewhere.
  win::imp::FrontWindow at_start = win::imp::front_window();
  controller_->start_page_watch(at_start);
  EXPECT_TRUE(tick().empty());

  auto mover =
      zolt::testing::spawn({"xdotool", "windowmove", std::to_string(page.id()), "160", "140"});
  ASSERT_TRUE(mover.wait(10s).has_value());
  // The exit of xdotool does not prove that the move is visible yet; ticking too early would
  // report nothing.
  ASSERT_TRUE(
      wait_until([&] { return win::imp::front_window().bounds.left != at_start.bounds.left; }));
  win::imp::FrontWindow now = win::imp::front_window();
  // Built from the two measured positions, so the check holds even if the window does not land
  // exactly on 160, 140.
  json expected{{"visible", true},
                {"dx", now.bounds.left - at_start.bounds.left},
                {"dy", now.bounds.top - at_start.bounds.top}};
  // Guards against a move that was purely vertical, which would leave dx untested.
  EXPECT_NE(expected["dx"], 0);
  EXPECT_EQ(tick(), just(expected));

  // Another window in front: hidden after the second tick, at the last offset.
  other.activate();
  ASSERT_TRUE(in_front(other));
  EXPECT_TRUE(tick().empty());
  // Just the visibility changes; the offsets stay, as the watch reports the last place it knew.
  expected["visible"] = false;
  EXPECT_EQ(tick(), just(expected));

  // The program's own window in front changes nothing.
  page.activate();
  // No tick runs while the page is in front here, so for the watch the page is still hidden.
  ASSERT_TRUE(in_front(page));
  own.activate();
  ASSERT_TRUE(in_front(own));
  // Three ticks are one more than a change of visibility needs, so a counted own window would show
  // up as a payload.
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(tick().empty());
}

}  // namespace
}  // namespace zolt::controller::testing
