// The look against a private X server: the window in front, the picture of
// its display, and a blocked window that is neither captured nor read.
#include <gtest/gtest.h>

#include "engine/look_task.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace zolt::controller {
namespace {

using zolt::testing::PrivateX;
using zolt::testing::TestWindow;

class NoOverlays final : public AnalysisCaptures {
 public:
  std::unique_ptr<CaptureHold> hold(bool) override {
    ++held;
    return std::make_unique<CaptureHold>();
  }
  int held = 0;
};

class LookX11 : public ::testing::Test {
 protected:
  // Started once for the suite, because the server is shared by the tests; it is deleted after the
  // last one. Each test's SetUp() checks that it is ready before anything is drawn.
  static void SetUpTestSuite() { server_ = new PrivateX(1280, 800); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "no private X server"; }

  Internal look() {
    // The fractions pull in different directions, 640.4 down to 640 and 399.6 up to 400, so the
    // expected point (640, 400) shows rounding and not truncation.
    auto desk = std::make_shared<LiveLookDesk>([] { return std::pair{640.4, 399.6}; });
    auto [tx, rx] = runtime::channel<Internal>();
    look_task(LookOrder{4, std::nullopt, false, runtime::SystemClock::instance().now()}, desk,
              captures_, runtime::SystemClock::instance(), tx);
    auto got = rx.try_recv();
    EXPECT_TRUE(got.has_value());
    return got ? std::move(*got) : Internal{internal::FixesDone{}};
  }

  zolt::testing::TempDir tmp_;
  // Built from the path of tmp_, so it has to be declared after it. It is then also destroyed
  // first, while the directory still exists.
  zolt::testing::ScopedAppDir app_dir_{tmp_.path()};
  NoOverlays captures_;
  static PrivateX* server_;
};
PrivateX* LookX11::server_ = nullptr;

TEST_F(LookX11, SeesTheFrontWindowAndItsDisplay) {
  TestWindow notes({"Shopping list", "Mousepad", 6201, 300, 200, 600, 400, 0x00c000});
  ASSERT_TRUE(notes.managed());
  Internal message = look();
  auto* got = std::get_if<internal::Look>(&message);
  ASSERT_NE(got, nullptr);
  ASSERT_TRUE(got->look.has_value());
  EXPECT_EQ(got->look->cursor, (Point{640, 400}));
  EXPECT_EQ(got->look->front_window.title, "Shopping list");
  EXPECT_NE(got->look->front_window.number, 0);
  EXPECT_EQ(got->look->capture.display_width, 1280);
  EXPECT_GT(got->look->capture.screen.jpeg.size(), 0u);
  EXPECT_EQ(captures_.held, 1);
}

TEST_F(LookX11, ABlockedWindowInFrontStopsTheLook) {
  // No preferences are stored by the fixture, so the window has to be blocked without any list
  // from the user.
  TestWindow vault({"1Password - Personal Vault", "Firefox", 6202, 300, 200, 600, 400, 0xff0000});
  ASSERT_TRUE(vault.managed());
  Internal message = look();
  auto* got = std::get_if<internal::Blocked>(&message);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->turn, 4u);
  // The look stopped before it took a hold, so the overlays were never disturbed for a window that
  // may not be seen.
  EXPECT_EQ(captures_.held, 0);
}

}  // namespace
}  // namespace zolt::controller
