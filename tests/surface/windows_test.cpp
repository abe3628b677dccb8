// Placement and addresses of the program windows: the job chip, the overlay
// pages, the tray popover, and the settings of each window.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "surface/overlays.h"
#include "surface/tray.h"
#include "surface/windows.h"

namespace zolt::surface {
namespace {

// Checks the pure functions behind the windows with tables of inputs and exact results, so no
// display or shell is needed. Frames and screens are made up by hand, including displays left of
// the main one, where coordinates are negative. The chip and the popover are placed from the edges
// of such a frame, the overlay address carries its numbers to the page, and the window settings
// are looked up by label.
TEST(JobchipFrame, ClampsAndPlacesInTheBottomRightCorner) {
  // The visible part ends at x 1440 and y 25 + 875 = 900, and the chip keeps 32 from both edges:
  // 340 x 76 lands at 1440 - 340 - 32 = 1068 and 900 - 76 - 32 = 792. Widths are held to 40..480
  // and heights to 40..640, but a NaN width gives 0, not the minimum of 40.
  const win::imp::VisibleFrame laptop{0, 25, 1440, 875, 1.0};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::optional<win::imp::VisibleFrame> main;
    double width, height;
    ChipFrame want;
  } cases[] = {
      {laptop, 10, 1000, {1368, 228, 40, 640}},
      {laptop, 340, 76, {1068, 792, 340, 76}},
      {laptop, 900, 20, {928, 828, 480, 40}},
      {laptop, 340.9, 76.9, {1068, 792, 340, 76}},    // truncated, not rounded
      {laptop, nan, 76, {1408, 792, 0, 76}},          // a size that is not a number is 0
      {std::nullopt, 340, 76, {1548, 932, 340, 76}},  // no display read yet
      {win::imp::VisibleFrame{-1920, 0, 1920, 1050, 1.0}, 340, 76, {-372, 942, 340, 76}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(jobchip_frame(c.main, c.width, c.height), c.want) << c.width << " x " << c.height;
}

// Whole strings are compared, so the order of the parameters and the form of the numbers matter:
// 1440, not 1440.0.
TEST(OverlayUrl, TwoDisplaysWithTheirOrigins) {
  EXPECT_EQ(overlay_url({0, 0, 1440, 900}, 0, 0),
            "index.html?view=overlay&ox=0&oy=0&w=1440&h=900&scale=1&nw=0&nh=0&mac=true");
  EXPECT_EQ(overlay_url({1440, 0, 1920, 1080}, 0, 0),
            "index.html?view=overlay&ox=1440&oy=0&w=1920&h=1080&scale=1&nw=0&nh=0&mac=true");
  // A display left of and above the main one, with a notch.
  EXPECT_EQ(overlay_url({-1920, -200, 1920, 1080}, 180, 32),
            "index.html?view=overlay&ox=-1920&oy=-200&w=1920&h=1080&scale=1&nw=180&nh=32&mac=true");
  // Values that cannot be read take the fallbacks.
  EXPECT_EQ(overlay_url({}, 0, 0),
            "index.html?view=overlay&ox=0&oy=0&w=1920&h=1080&scale=1&nw=0&nh=0&mac=true");
}

TEST(TrayPosition, ClampsToThePointersDisplay) {
  const win::imp::Screen main{0, 0, 1440, 900, 0, 25, 1440, 875};
  const win::imp::Screen left{-1920, 0, 1920, 1080, -1920, 0, 1920, 1080};
  const win::imp::Screen narrow{0, 0, 300, 600, 0, 20, 300, 580};
  // The popover is 316 wide and centred on the pointer, then kept 8 inside the display: 700 - 158
  // = 542 fits, while 1430 - 158 = 1272 is pulled back to 1440 - 316 - 8 = 1116. Its top is 6
  // below the start of the visible area, 25 + 6 = 31, whatever the pointer's y.
  struct Case {
    std::int32_t px, py;
    std::optional<win::imp::Screen> screen;
    TrayPlace want;
  } cases[] = {
      {100, 3, main, {8, 31}},
      {1430, 3, main, {1116, 31}},
      {700, 3, main, {542, 31}},
      {-10, 5, left, {-324, 6}},
      {-1900, 5, left, {-1912, 6}},
      // Narrower than the popover: the left margin wins, whatever the pointer.
      {290, 5, narrow, {8, 26}},
      {2, 5, narrow, {8, 26}},
      // No display known: relative to the pointer, unclamped.
      {100, 50, std::nullopt, {-58, 64}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_position(c.px, c.py, c.screen), c.want) << c.px << ", " << c.py;
}

TEST(TrayEvents, OnlyALeftOrRightReleaseToggles) {
  using K = TrayEventKind;
  using B = TrayButton;
  // The last field of an event is true for a release. A click brings a press and a release, so
  // toggling on both would show the popover and hide it again at once.
  struct Case {
    TrayEvent event;
    bool toggles;
  } cases[] = {
      {{K::click, B::left, true}, true},         {{K::click, B::right, true}, true},
      {{K::click, B::middle, true}, false},      {{K::click, B::left, false}, false},
      {{K::double_click, B::left, true}, false}, {{K::enter, B::left, true}, false},
      {{K::move, B::left, true}, false},         {{K::leave, B::left, true}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(tray_click_toggles(c.event), c.toggles);
  EXPECT_EQ(tray_tooltip("Ctrl + Alt"), "Zolt. Hold Ctrl + Alt to ask.");
}

TEST(WindowOptions, SizesTitlesAndStyles) {
  struct Case {
    const char* label;
    const char* url;
    const char* title;
    double w, h;
    bool transparent, on_top, in_taskbar;
  } cases[] = {
      {"card", "index.html?view=card", "ZOLT", 400, 260, true, true, false},
      {"dashboard", "index.html?view=dashboard", "ZOLT", 1160, 760, true, false, true},
      {"jobs", "index.html?view=jobs", "Zolt's jobs", 980, 700, false, false, true},
      {"history", "index.html?view=history", "Zolt's conversations", 860, 680, false, false, true},
      {"jobchip", "index.html?view=jobchip", "ZOLT", 340, 76, true, true, false},
      {"tray", "index.html?view=tray", "Zolt", 316, 452, true, true, false},
      {"overlay-1", "", "ZOLT", 1, 1, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto o = window_options(c.label);
    // Fatal, since the lines below dereference the options; it ends the whole test, not just this
    // label.
    ASSERT_TRUE(o);
    EXPECT_EQ(o->label, c.label);
    EXPECT_EQ(o->url, c.url);
    EXPECT_EQ(o->title, c.title);
    EXPECT_EQ(o->width, c.w);
    EXPECT_EQ(o->height, c.h);
    EXPECT_EQ(o->transparent, c.transparent);
    EXPECT_EQ(o->always_on_top, c.on_top);
    EXPECT_EQ(o->skip_taskbar, !c.in_taskbar);
    EXPECT_FALSE(o->decorations);
    EXPECT_FALSE(o->visible);
  }
  // Dereferenced unchecked: the loop has already proved that these labels have options.
  EXPECT_EQ(window_options("jobs")->min_size, std::pair(760.0, 520.0));
  EXPECT_EQ(window_options("history")->min_size, std::pair(620.0, 460.0));
  EXPECT_EQ(window_options("dashboard")->min_size, std::pair(980.0, 680.0));
  EXPECT_EQ(window_options("jobs")->background, "#FFFBF5");
  EXPECT_FALSE(window_options("card")->focused);
  // The bare word is no window label, though overlay-1 in the table is.
  EXPECT_FALSE(window_options("overlay"));
  EXPECT_FALSE(window_options("alert-x"));
}

}  // namespace
}  // namespace zolt::surface
