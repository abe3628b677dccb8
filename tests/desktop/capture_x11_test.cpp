/*
 * Checks screen capture against real windows on a private X server by decoding the JPEG that comes
 * back and looking at its colours. The tests put up windows in known colours, capture around a
 * point and sample each window's centre, so a mask shows as black and a hidden window as whatever
 * lies beneath it. Two further tests compare two ways of reading the screen byte for byte and
 * check the error for a point outside the display. One X server serves the whole suite, while the
 * window objects are local to each test.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <chrono>

#include "desktop/capture.h"
#include "desktop/privacy.h"
#include "desktop/win.h"
#include "support/x_server.h"

namespace zolt::capture {
namespace {

using testing::paint_busy_desktop;
using testing::PrivateX;
using testing::TestWindow;
using testing::wait_until;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

struct Decoded {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // Rows are packed without padding, three bytes to a pixel, so x and y must lie inside the
  // picture.
  Rgb at(int x, int y) const {
    const unsigned char* p = &rgb[(std::size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2]};
  }
};

// The header is read first because its width and height size the buffer that the second call
// fills. The pitch of 0 asks for tightly packed rows, which is the layout at() indexes.
Decoded decode(const std::vector<std::uint8_t>& jpeg) {
  Decoded out;
  tjhandle tj = tjInitDecompress();
  int sub = 0, space = 0;
  tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.width, &out.height, &sub, &space);
  out.rgb.resize(std::size_t(out.width) * out.height * 3);
  tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), out.width, 0, out.height, TJPF_RGB,
                0);
  tjDestroy(tj);
  return out;
}

// JPEG is lossy, so each channel may be off by up to 39. A wanted green of 0xc0 (192) accepts 153
// to 231, well clear of the 0 to 39 that passes for black.
bool near(Rgb c, Rgb want) {
  return std::abs(c.r - want.r) < 40 && std::abs(c.g - want.g) < 40 && std::abs(c.b - want.b) < 40;
}

class CaptureX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateX(2880, 1800); }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "no private X server"; }

  // The colour at the centre of a window's client area, read from the
  // whole-display JPEG (display points scaled to its pixels).
  static Rgb centre_colour(const Capture& capture, TestWindow& window) {
    // A client area at 200, 300 of 800 x 600 has its centre at 600, 600, which falls on pixel 282,
    // 282 of a 1356 x 847 picture.
    auto area = window.client_area();
    Decoded screen = decode(capture.screen.jpeg);
    double sx = screen.width / capture.display_width, sy = screen.height / capture.display_height;
    return screen.at(static_cast<int>((area[0] + area[2] / 2.0) * sx),
                     static_cast<int>((area[1] + area[3] / 2.0) * sy));
  }

  static Capture look(std::int32_t x, std::int32_t y) {
    auto capture = capture_screen(x, y, {}, {}, std::chrono::steady_clock::now(),
                                  privacy::masked_windows(nlohmann::json::object()), {});
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value; a failed capture is recorded and an empty one returned.
    EXPECT_TRUE(capture) << capture.error();
    return capture ? std::move(*capture) : Capture{};
  }

  static PrivateX* server_;
};
PrivateX* CaptureX11::server_ = nullptr;

TEST_F(CaptureX11, PasswordManagerWindowComesOutBlack) {
  // Both windows have the class Firefox, so only the title can tell them apart. They do not
  // overlap, and the second shows that the mask stops at the window it is meant for.
  TestWindow vault({"1Password - Personal Vault", "Firefox", 6001, 200, 300, 800, 600, 0xff0000});
  TestWindow notes({"Shopping list", "Firefox", 6002, 1200, 300, 800, 600, 0x00c000});
  ASSERT_TRUE(vault.managed() && notes.managed());

  Capture capture = look(1440, 900);
  EXPECT_EQ(capture.screen.width, 1356u);
  EXPECT_EQ(capture.screen.height, 847u);
  EXPECT_EQ(capture.screen.rect, (Rect{0, 0, 2880, 1800}));
  EXPECT_TRUE(near(centre_colour(capture, vault), {0, 0, 0}));
  EXPECT_TRUE(near(centre_colour(capture, notes), {0, 0xc0, 0}));

  // The pointer crop of a 2880 x 1800 display goes out at 1356 x 847.
  ASSERT_TRUE(capture.zoom);
  EXPECT_EQ(capture.zoom->note, kPointerNote);
  // The crop is 55% of the display each way, 1584 x 990, centred on the pointer: 1440 - 792 = 648
  // and 900 - 495 = 405.
  EXPECT_NEAR(capture.zoom->rect.x, 648, 1e-6);
  EXPECT_NEAR(capture.zoom->rect.y, 405, 1e-6);
  EXPECT_NEAR(capture.zoom->rect.w, 1584, 1e-6);
  EXPECT_NEAR(capture.zoom->rect.h, 990, 1e-6);
  EXPECT_EQ(std::pair(capture.zoom->width, capture.zoom->height), std::pair(1356u, 847u));
}

// Popups are in no window list; a password manager's drop-down is masked by
// its own class, a menu without one by the window it belongs to, and another
// program's popup stays as it is.
TEST_F(CaptureX11, SensitivePopupsComeOutBlack) {
  TestWindow vault({"Vault", "KeePassXC", 6201, 1500, 200, 600, 400, 0x808080});
  ASSERT_TRUE(vault.managed());
  // The two red popups lie clear of the vault window, so black at their centres comes from masking
  // the popups themselves and not from the vault's own mask.
  TestWindow dropdown({"", "KeePassXC", 0, 200, 300, 300, 200, 0xff0000, false, true});
  TestWindow menu({"", "", 0, 700, 300, 300, 200, 0xff0000, false, true, vault.id(), false});
  TestWindow tooltip({"", "Gedit", 6202, 200, 900, 300, 200, 0x00c000, false, true});
  ASSERT_TRUE(dropdown.managed() && menu.managed() && tooltip.managed());

  Capture capture = look(1440, 900);
  EXPECT_TRUE(near(centre_colour(capture, dropdown), {0, 0, 0}));
  EXPECT_TRUE(near(centre_colour(capture, menu), {0, 0, 0}));
  EXPECT_TRUE(near(centre_colour(capture, tooltip), {0, 0xc0, 0}));
}

TEST_F(CaptureX11, HiddenOverlayLeavesThePictureAndComesBack) {
  TestWindow below({"Spreadsheet", "Calc", 6100, 300, 300, 900, 700, 0x0000ff});
  TestWindow overlay({"overlay-0", "zolt", getpid(), 500, 400, 400, 300, 0xff00ff});
  ASSERT_TRUE(below.managed() && overlay.managed());
  overlay.activate();
  // The overlay must be seen in front first; otherwise the blue expected after hiding could come
  // from a window that was never on top. Each poll takes a new capture, as window changes reach
  // the screen with a delay.
  ASSERT_TRUE(wait_until([&] {
    return near(centre_colour(look(700, 550), overlay), {255, 0, 255});
  }));

  // Blue is the colour of the window below, so the overlay has to be left out of the picture and
  // not merely painted black.
  win::imp::set_capture_hidden_x11(overlay.id(), true);
  EXPECT_TRUE(wait_until([&] {
    return near(centre_colour(look(700, 550), overlay), {0, 0, 255});
  }));
  win::imp::set_capture_hidden_x11(overlay.id(), false);
  EXPECT_TRUE(wait_until([&] {
    return near(centre_colour(look(700, 550), overlay), {255, 0, 255});
  }));
}

TEST_F(CaptureX11, LookReadInStripsMatchesTheWholeGrab) {
  TestWindow wallpaper({"Editor", "Editor", 6301, 0, 0, 2880, 1800, 0});
  ASSERT_TRUE(wallpaper.managed());
  paint_busy_desktop(wallpaper.id(), 2880, 1800);
  TestWindow vault({"Bitwarden - Vault", "Firefox", 6302, 1800, 300, 700, 500, 0xff0000});
  ASSERT_TRUE(vault.managed());
  auto masks = privacy::masked_windows(nlohmann::json::object());
  // With no masks the comparison below would say nothing about masked areas.
  ASSERT_FALSE(masks.empty());
  for (int i = 0; i < 3; ++i) {  // the same segment again: no strip of the last look shows
    // Both paths get the same point and masks, so the JPEGs can match byte for byte only if the
    // pixels read are the same.
    auto look = capture_screen(1000, 900, {}, {}, std::chrono::steady_clock::now(), masks, {});
    auto grab = grab_display_at(1000, 900);
    ASSERT_TRUE(look && grab);
    auto whole =
        compose(std::move(*grab), 1000, 900, {}, {}, std::chrono::steady_clock::now(), masks, {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(look->screen.jpeg, whole->screen.jpeg);
    ASSERT_TRUE(look->zoom && whole->zoom);
    EXPECT_EQ(look->zoom->jpeg, whole->zoom->jpeg);
  }
}

TEST_F(CaptureX11, PointOffEveryDisplayIsAnError) {
  auto capture = capture_screen(-10, 5000, {}, {}, std::chrono::steady_clock::now(), {}, {});
  ASSERT_FALSE(capture);
  EXPECT_EQ(capture.error(), "No display contains the point -10, 5000");
}

}  // namespace
}  // namespace zolt::capture
