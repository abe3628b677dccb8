// Overlays on a private X server with two RandR monitors side by side: one
// overlay covers each, clicks pass through them, and no capture taken under
// AnalysisCapture holds an overlay pixel, even while another thread toggles
// the show-in-recordings preference.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "desktop/win.h"
#include "shell/registry.h"
#include "support/shell_x.h"
#include "support/x_server.h"
#include "surface/overlays.h"
#include "surface/windows.h"

namespace zolt::surface {
namespace {

using namespace std::chrono_literals;
using testing::pump_until;

// Raw pixel values: the same number is set as a window background and later compared with what
// pixel_at returns, which keeps the low 24 bits.
constexpr unsigned long kRootBlue = 0x2040c0;
constexpr unsigned long kGreen = 0x00c000;

// The colour of one screen pixel, read on the calling thread's own connection.
unsigned long pixel_at(Display* d, int x, int y) {
  // Reading from the root window includes the windows shown on top of it, so this sees the screen
  // as a capture would.
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  // All bits set lies outside the 24-bit range returned below, so a failed read cannot match an
  // expected colour.
  if (!image) return ~0ul;
  unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

// One server, one shell and one set of overlays serve the whole suite. A test that changes the
// preference or shows more windows has to put things back before it ends.
class OverlaysTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // 3360 x 1080 split into a 1440 x 900 primary monitor and a 1920 x 1080
    // monitor right of it.
    server_ = new testing::PrivateX(3360, 1080, false);
    ASSERT_TRUE(server_->ready()) << "no private X server";
    // Both monitors must exist before build_overlays runs, because the tests expect one overlay
    // for each. The widths add up to the screen, 1440 + 1920 = 3360, but the left monitor is only
    // 900 high, so the strip beneath it belongs to no monitor.
    server_->add_monitor("left", 0, 0, 1440, 900, true, true);
    server_->add_monitor("right", 1440, 0, 1920, 1080, false, false);
    Display* root_display = server_->display();
    XSetWindowBackground(root_display, DefaultRootWindow(root_display), kRootBlue);
    // Setting a background does not repaint what is already on screen; clearing the window does.
    XClearWindow(root_display, DefaultRootWindow(root_display));
    XSync(root_display, False);
    auto shell = testing::start_shell();
    ASSERT_TRUE(shell) << shell.error();
    app_ = *shell;
    auto built = build_overlays(*app_);
    ASSERT_TRUE(built) << built.error();
    // The plain window the overlays cover: the server paints it itself.
    Display* d = server_->display();
    XSetWindowAttributes attrs{};
    attrs.background_pixel = kGreen;
    // Keeps a window manager from moving or framing the window, so it stays at x 1600 to 1899 and
    // y 100 to 399. The tests click and read at 1700,200 inside it, and use 3000,900 and 100,100
    // for the bare root.
    attrs.override_redirect = True;
    attrs.event_mask = ButtonPressMask;
    below_ =
        XCreateWindow(d, DefaultRootWindow(d), 1600, 100, 300, 300, 0, CopyFromParent, InputOutput,
                      CopyFromParent, CWBackPixel | CWOverrideRedirect | CWEventMask, &attrs);
    XMapWindow(d, below_);
    // A new window starts on top of its siblings, and the overlays already exist, so it has to be
    // lowered to lie beneath them.
    XLowerWindow(d, below_);
    XSync(d, False);
  }
  static void TearDownTestSuite() {
    // The shell and its refresher thread live until the process ends.
    delete server_;
  }

  void SetUp() override {
    // A failed assertion in the suite setup leaves these pointers null, and each test then stops
    // here instead of using them.
    ASSERT_TRUE(server_ && server_->ready() && app_);
    // The condition is never true, so the zero timeout ends the pump at once.
    pump_until([] { return false; }, std::chrono::seconds(0));
  }

  // Whether the point shows the overlay (anything but what lies beneath it).
  static bool overlay_covers(int x, int y, unsigned long beneath) {
    return pixel_at(server_->display(), x, y) != beneath;
  }

  static testing::PrivateX* server_;
  static shell::Shell* app_;
  static ::Window below_;
};
testing::PrivateX* OverlaysTest::server_ = nullptr;
shell::Shell* OverlaysTest::app_ = nullptr;
::Window OverlaysTest::below_ = 0;

TEST_F(OverlaysTest, OneOverlayCoversEachMonitor) {
  struct Case {
    const char* label;
    int x, y, w, h;
    const char* url;
  } cases[] = {
      {"overlay-0", 0, 0, 1440, 900,
       "index.html?view=overlay&ox=0&oy=0&w=1440&h=900&scale=1&nw=0&nh=0&mac=true"},
      {"overlay-1", 1440, 0, 1920, 1080,
       "index.html?view=overlay&ox=1440&oy=0&w=1920&h=1080&scale=1&nw=0&nh=0&mac=true"},
  };
  EXPECT_EQ(shell::overlay_windows().size(), 2u);
  Display* d = server_->display();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The label ties a monitor to its overlay, and the URL must repeat that monitor's origin and
    // size: `overlay-1` has ox=1440, w=1920 and h=1080.
    shell::NativeWindow native = shell::window_by_label(c.label);
    ASSERT_NE(native, nullptr);
    unsigned long id = shell::x11_window_id(native);
    ASSERT_NE(id, 0u);
    // The frame is exactly the monitor's.
    EXPECT_TRUE(pump_until([&] {
      XWindowAttributes a{};
      ::Window child = 0;
      int rx = 0, ry = 0;
      XSync(d, False);
      // A window that is not yet mapped may already have the right size, so being viewable is part
      // of the condition.
      if (!XGetWindowAttributes(d, id, &a) || a.map_state != IsViewable) return false;
      // The position in the attributes is relative to the parent window, which need not be the
      // root. Translating the window's own 0,0 gives the place on screen.
      XTranslateCoordinates(d, id, DefaultRootWindow(d), 0, 0, &rx, &ry, &child);
      return rx == c.x && ry == c.y && a.width == c.w && a.height == c.h;
    }));
    std::optional<std::string> href;
    EXPECT_TRUE(pump_until([&] {
      std::optional<std::expected<nlohmann::json, std::string>> out;
      // The answer arrives through a callback, so an inner pump waits for it. A page still at
      // about:blank leaves `href` unset, and the outer pump asks again.
      app_->call_script(c.label, "return location.href", [&](auto r) { out = std::move(r); });
      pump_until([&] { return out.has_value(); });
      if (*out && (*out)->is_string() && (*out)->template get<std::string>() != "about:blank")
        href = (*out)->template get<std::string>();
      return href.has_value();
    }));
    EXPECT_EQ(href.value_or(""), std::string(shell::kOrigin) + "/" + c.url);
  }
  // The overlay of the right monitor lies over the green window and the root.
  EXPECT_TRUE(pump_until([] { return overlay_covers(1700, 200, kGreen); }));
  // This point is right of the green window, which ends at x 1899, so the root colour is what lies
  // beneath the overlay.
  EXPECT_TRUE(overlay_covers(3000, 900, kRootBlue));
  EXPECT_TRUE(overlay_covers(100, 100, kRootBlue));
}

TEST_F(OverlaysTest, ClicksPassThroughToTheWindowBelow) {
  Display* d = server_->display();
  // The click proves something only once the overlay really lies over the point.
  ASSERT_TRUE(pump_until([] { return overlay_covers(1700, 200, kGreen); }));
  // Screen -1 means the one the pointer is on. The release after the press keeps the button from
  // staying down for later tests.
  XTestFakeMotionEvent(d, -1, 1700, 200, CurrentTime);
  XTestFakeButtonEvent(d, 1, True, CurrentTime);
  XTestFakeButtonEvent(d, 1, False, CurrentTime);
  XSync(d, False);
  bool pressed = false;
  pump_until(
      [&] {
        XEvent e;
        // This call does not block when no event is queued, so the condition can be polled while
        // the pump keeps going. Only presses on the green window count.
        while (XCheckWindowEvent(d, below_, ButtonPressMask, &e))
          pressed = true;
        return pressed;
      },
      std::chrono::seconds(5));
  EXPECT_TRUE(pressed);
}

TEST_F(OverlaysTest, CapturesNeverHoldAnOverlayWhilePreferenceToggles) {
  ASSERT_TRUE(pump_until([] { return overlay_covers(1700, 200, kGreen); }));
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> captures_done{false}, toggler_done{false};
  std::atomic<int> captures{0}, with_overlay{0};

  std::thread capturer([&] {
    // A connection of its own, so the two threads do not share one Xlib display.
    Display* d = XOpenDisplay(nullptr);
    for (int i = 0; i < 25; ++i) {
      // The guard lives for one round of the loop, so hiding and showing again happens 25 times
      // while the preference flips.
      AnalysisCapture guard(app_->main_thread());
      ++captures;
      // Both monitors, over the green window and over the root.
      unsigned long a = pixel_at(d, 1700, 200), b = pixel_at(d, 3000, 900),
                    c = pixel_at(d, 100, 100);
      // Each point must show exactly what lies beneath the overlays; even a faint tint would count
      // as an overlay pixel.
      if (a != kGreen || b != kRootBlue || c != kRootBlue) {
        ADD_FAILURE() << "capture " << i << " shows the overlay: " << std::hex << a << " " << b
                      << " " << c;
        ++with_overlay;
      }
    }
    XCloseDisplay(d);
    captures_done = true;
  });
  std::thread toggler([&] {
    // Stops after 200 flips, at least 600 ms of sleeping, or as soon as the captures are done.
    for (int i = 0; i < 200 && !captures_done; ++i) {
      set_show_in_recordings(app_->main_thread(), flag, i % 2 == 0);
      std::this_thread::sleep_for(3ms);
    }
    // The loop can stop after an even round, which sets the preference to true: ending after i = 4
    // would leave it on. This call makes the final state the same on each run.
    set_show_in_recordings(app_->main_thread(), flag, false);
    toggler_done = true;
  });
  // Both threads are given the main thread's handle, so this thread keeps pumping until they
  // finish and joins them only afterwards. Joining first could leave them waiting for work that
  // never gets run.
  EXPECT_TRUE(pump_until([&] { return captures_done && toggler_done; }, std::chrono::seconds(60)));
  capturer.join();
  toggler.join();
  // The end of the last guard may reach the shared state a little later than the thread's own
  // flag. The result is not tested here because the checks below do that.
  pump_until([] { return capture_visibility().capturing == 0; });

  EXPECT_EQ(captures, 25);
  EXPECT_EQ(with_overlay, 0);
  CaptureVisibility v = capture_visibility();
  EXPECT_EQ(v.capturing, 0);
  // The resting state with the preference off: the overlays are painted on screen but still kept
  // out of captures.
  EXPECT_TRUE(v.painted);
  EXPECT_FALSE(v.capturable);
  EXPECT_FALSE(flag->load());
  for (shell::NativeWindow w : shell::overlay_windows())
    EXPECT_TRUE(shell::capture_hidden(w));
  // Once no capture runs the overlays are on screen again.
  EXPECT_TRUE(pump_until([] { return overlay_covers(1700, 200, kGreen); }));
}

TEST_F(OverlaysTest, PreferenceOnMakesOverlaysCapturableOutsideCaptures) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  // The checks that follow do not pump, so they rely on the change being complete when this call
  // returns.
  set_show_in_recordings(app_->main_thread(), flag, true);  // main thread: at once
  EXPECT_TRUE(flag->load());
  EXPECT_TRUE(capture_visibility().capturable);
  for (shell::NativeWindow w : shell::overlay_windows())
    EXPECT_FALSE(shell::capture_hidden(w));
  {
    // Held in an optional outside the thread, so the guard is made on the worker but outlives it
    // and ends on the main thread when this block closes.
    std::optional<AnalysisCapture> guard;
    std::atomic<bool> made{false};
    std::thread worker([&] {
      guard.emplace(app_->main_thread());
      made = true;
    });
    // Constructing the guard on the worker needs the main thread to keep running; `made` is set
    // only after the constructor has returned.
    EXPECT_TRUE(pump_until([&] { return made.load(); }));
    worker.join();
    EXPECT_TRUE(guard->acknowledged());
    // A running capture overrides the preference, which is still on here. Once the guard is gone,
    // the check after the block expects the overlays to be capturable again without any pumping.
    EXPECT_FALSE(capture_visibility().capturable);
    for (shell::NativeWindow w : shell::overlay_windows())
      EXPECT_TRUE(shell::capture_hidden(w));
  }
  EXPECT_TRUE(capture_visibility().capturable);
  set_show_in_recordings(app_->main_thread(), flag, false);
  EXPECT_FALSE(capture_visibility().capturable);
}

// The card and the job chip are kept out of the program's own captures the
// same way as the overlays, whatever the preference.
TEST_F(OverlaysTest, CardAndJobChipAreAbsentFromCaptures) {
  ASSERT_TRUE(build_card_window(*app_));
  ASSERT_TRUE(build_jobchip_window(*app_));
  struct Placed {
    const char* label;
    int x, y;
  };
  // Two 120 x 120 squares on the left monitor that do not overlap: x 300 to 419 and 600 to 719,
  // both with y 300 to 419. Only the root lies beneath them.
  const Placed placed[] = {{"card", 300, 300}, {"jobchip", 600, 300}};
  for (const auto& p : placed) {
    shell::NativeWindow native = shell::window_by_label(p.label);
    ASSERT_TRUE(native) << p.label;
    // Hidden from captures right after being built, before any preference is set.
    EXPECT_TRUE(shell::capture_hidden(native)) << p.label;
    win::imp::set_frame(native, p.x, p.y, 120, 120);
    win::imp::show(native);
  }
  // A fixed one-second wait that gives the windows time to paint. Without it a capture could come
  // out clean just because nothing had been drawn yet.
  pump_until([] { return false; }, std::chrono::seconds(1));

  auto flag = std::make_shared<std::atomic<bool>>(false);
  for (bool show : {false, true}) {
    set_show_in_recordings(app_->main_thread(), flag, show);
    std::optional<std::vector<unsigned long>> seen;
    std::thread capturer([&] {
      Display* d = XOpenDisplay(nullptr);
      AnalysisCapture guard(app_->main_thread());
      std::vector<unsigned long> pixels;
      // Reads the centre of each square, 360,360 and 660,360.
      for (const auto& p : placed)
        pixels.push_back(pixel_at(d, p.x + 60, p.y + 60));
      XCloseDisplay(d);
      seen = pixels;
    });
    EXPECT_TRUE(pump_until([&] { return seen.has_value(); }));
    capturer.join();
    // The left overlay covers these points as well, so the root colour means that neither it nor
    // the card or chip was captured, with the preference off and on.
    EXPECT_EQ(*seen, (std::vector<unsigned long>{kRootBlue, kRootBlue})) << "show " << show;
  }
  set_show_in_recordings(app_->main_thread(), flag, false);
  // The shell is shared by the suite, so windows left open would cover part of the root for a
  // later test.
  for (const auto& p : placed)
    win::imp::hide(shell::window_by_label(p.label));
}

}  // namespace
}  // namespace zolt::surface
