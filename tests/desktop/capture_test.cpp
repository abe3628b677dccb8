/*
 * Checks how a display picture and a pointer position turn into a shrunk screen JPEG and an
 * optional closer zoom JPEG. Sizing, crop choice, resizing and encoding are called directly, while
 * compose is run as a whole on a white picture from white_display. decode turns its JPEGs back
 * into RGB, so masks show up as dark pixels at known places. JPEG is lossy, so brightness is held
 * against limits such as 240 and 15 and not tested for equality. Rect holds x, y, width and
 * height, while Box holds left, top, right and bottom.
 */
#include "desktop/capture.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstring>

namespace zolt::capture {
namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Mean brightness of one channel-averaged pixel.
  int at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
    return (p[0] + p[1] + p[2]) / 3;
  }
};

// Uses EXPECT, not ASSERT, because gtest's ASSERT macros can only return from void functions. The
// 4:4:4 check therefore runs for each picture decoded here. Pitch 0 means tightly packed rows of w
// * 3 bytes, which is the layout Picture::at indexes.
Picture decode(const std::vector<std::uint8_t>& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
  EXPECT_EQ(sub, TJSAMP_444);
  Picture out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.rgb.resize(std::size_t(w) * h * 3);
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  return out;
}

// A white picture of a display, `scale` pixels per point.
Grab white_display(double w, double h, double scale) {
  auto pw = static_cast<std::uint32_t>(w * scale), ph = static_cast<std::uint32_t>(h * scale);
  // The memory comes from new[], so the shared_ptr needs the array deleter; its default would call
  // plain delete, which is undefined behaviour here. The Grab returned below shares ownership of
  // these pixels.
  std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[std::size_t{pw} * ph * 4],
                                       std::default_delete<std::uint8_t[]>());
  std::memset(pixels.get(), 255, std::size_t{pw} * ph * 4);
  return {Image{pixels, pw, ph, std::size_t{pw} * 4, PixelOrder::Rgba}, Rect{0, 0, w, h}};
}

void expect_near(const Rect& a, const Rect& b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-6) << what;
  EXPECT_NEAR(a.y, b.y, 1e-6) << what;
  EXPECT_NEAR(a.w, b.w, 1e-6) << what;
  EXPECT_NEAR(a.h, b.h, 1e-6) << what;
}

runtime::Instant now() {
  return std::chrono::steady_clock::now();
}

TEST(Capture, ScaledSizes) {
  struct Case {
    std::uint32_t w, h, out_w, out_h;
  };
  // Two limits show in these rows. 2880 x 1800 becomes 1356 x 847, or 1148532 pixels, and 3840 x
  // 2160 becomes 1429 x 804, or 1148916, so area decides. 2800 x 1000 is held by its long side
  // instead: 1568 / 2800 is 0.56, which gives 560 rows. A side stays at least 1, even for an empty
  // picture.
  const Case cases[] = {
      {2880, 1800, 1356, 847},
      {1584, 990, 1356, 847},
      {3840, 2160, 1429, 804},
      {1600, 1000, 1356, 847},
      {2800, 1000, 1568, 560},
      {288, 228, 288, 228},
      {0, 0, 1, 1},
      {20000, 1, 1568, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scaled_size(c.w, c.h), std::pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
}

TEST(Capture, CropChoice) {
  const Rect display{0, 0, 1440, 900};
  struct Case {
    const char* what;
    std::int32_t x, y;
    std::optional<Box> keep;
    std::optional<Rect> boxed;
    std::optional<Rect> rect;
    std::string_view note;
  };
  // The pointer crop is 55% of the display each way, 792 x 495, and starts half that size before
  // the pointer: 720 - 396 is 324. A boxed area gains 12 points on each side, so 300 x 200 becomes
  // 324 x 224, but it is at least 144 x 114 about its centre: 105 - 72 is 33 and 105 - 57 is 48.
  const Case cases[] = {
      {"pointer at the centre", 720, 450, {}, {}, Rect{324, 202.5, 792, 495}, kPointerNote},
      {"boxed wins over a window", 0, 0, Box{20, 20, 1000, 700}, Rect{100, 100, 10, 10},
       Rect{33, 48, 144, 114}, kBoxedNote},
      {"large boxed area", 0, 0, {}, Rect{100, 100, 300, 200}, Rect{88, 88, 324, 224}, kBoxedNote},
      {"window", 720, 450, Box{20, 100, 1420, 600}, {}, Rect{20, 100, 1400, 500}, kWindowNote},
      {"window clipped to the display",
       720,
       450,
       Box{-100, 100, 400, 600},
       {},
       Rect{0, 100, 400, 500},
       kWindowNote},
      {"window too big",
       720,
       450,
       Box{0, 0, 1400, 860},
       {},
       Rect{324, 202.5, 792, 495},
       kPointerNote},
      {"window too narrow",
       720,
       450,
       Box{0, 0, 180, 400},
       {},
       Rect{324, 202.5, 792, 495},
       kPointerNote},
      {"pointer in the corner is clipped, not shifted",
       0,
       0,
       {},
       {},
       Rect{0, 0, 396, 247.5},
       kPointerNote},
      {"boxed at the edge",
       1440,
       900,
       {},
       Rect{1430, 890, 10, 10},
       Rect{1363, 838, 77, 62},
       kBoxedNote},
  };
  for (const Case& c : cases) {
    auto crop = choose_crop(c.x, c.y, c.keep, c.boxed, display);
    // The area about the centre 1435, 895 starts at 1363, 838, and the display's edge cuts it to
    // 77 x 62. A pointer crop here would still measure 396 x 247.5, so the empty result also shows
    // that a refused boxed area does not fall back to the pointer.
    if (c.what == std::string_view("boxed at the edge")) {
      EXPECT_FALSE(crop) << c.what;  // 77 x 62 points is under 100
      continue;
    }
    ASSERT_TRUE(crop) << c.what;
    expect_near(crop->rect, *c.rect, c.what);
    EXPECT_EQ(crop->note, c.note) << c.what;
  }
  // A small display: half the pointer crop is under 100 points.
  EXPECT_FALSE(choose_crop(0, 0, {}, {}, Rect{0, 0, 300, 300}));
}

TEST(Capture, RetinaDisplayGivesBothPictures) {
  auto capture = compose(white_display(1440, 900, 2), 720, 450, {}, {}, now(), {}, {});
  ASSERT_TRUE(capture) << capture.error();
  EXPECT_EQ(capture->screen.name, "screen");
  EXPECT_EQ(capture->screen.note, "");
  EXPECT_EQ(capture->screen.width, 1356u);
  EXPECT_EQ(capture->screen.height, 847u);
  EXPECT_EQ(capture->screen.rect, (Rect{0, 0, 1440, 900}));
  ASSERT_TRUE(capture->zoom);
  EXPECT_EQ(capture->zoom->name, "zoom");
  EXPECT_EQ(capture->zoom->note, kPointerNote);
  EXPECT_EQ(capture->zoom->width, 1356u);
  EXPECT_EQ(capture->zoom->height, 847u);
  expect_near(capture->zoom->rect, {324, 202.5, 792, 495}, "pointer crop");
  EXPECT_EQ(capture->display_width, 1440);
  EXPECT_EQ(capture->display_height, 900);
  Picture screen = decode(capture->screen.jpeg);
  EXPECT_EQ(screen.width, 1356u);
  EXPECT_GT(screen.at(600, 400), 250);
}

TEST(Capture, CropKeptOnlyWhenSharper) {
  // 4K at one pixel per point: the pointer crop is capped and still sharper.
  auto wide = compose(white_display(3840, 2160, 1), 1920, 1080, {}, {}, now(), {}, {});
  ASSERT_TRUE(wide);
  EXPECT_EQ(std::pair(wide->screen.width, wide->screen.height), std::pair(1429u, 804u));
  ASSERT_TRUE(wide->zoom);
  EXPECT_EQ(std::pair(wide->zoom->width, wide->zoom->height), std::pair(1356u, 847u));
  // 55% of this display would be 2112 x 1188, so the cap of 1600 x 1000 decides, and the crop
  // starts at 1920 - 800 and 1080 - 500.
  EXPECT_EQ(wide->zoom->rect, (Rect{1120, 580, 1600, 1000}));

  // A wide front window adds no detail over the whole screen: dropped.
  auto window =
      compose(white_display(1440, 900, 2), 720, 450, Box{20, 100, 1420, 600}, {}, now(), {}, {});
  ASSERT_TRUE(window);
  // The window's 2800 x 1000 pixels shrink to 1568 x 560, about 1.12 pixels per point against 0.94
  // for the screen. A gain that small does not keep a window crop.
  EXPECT_FALSE(window->zoom);

  // A boxed area always goes out.
  auto boxed =
      compose(white_display(1440, 900, 2), 0, 0, {}, Rect{100, 100, 10, 10}, now(), {}, {});
  ASSERT_TRUE(boxed);
  ASSERT_TRUE(boxed->zoom);
  EXPECT_EQ(boxed->zoom->note, kBoxedNote);
  EXPECT_EQ(std::pair(boxed->zoom->width, boxed->zoom->height), std::pair(288u, 228u));
}

TEST(Capture, MasksSpareTheFrontWindow) {
  // One point per pixel keeps positions easy to read back; 1200 x 800 is not
  // shrunk by the encoder.
  Box front{100, 100, 500, 500};
  Box sensitive{300, 300, 900, 700};
  auto capture = compose(white_display(1200, 800, 1), 600, 400, front, {}, now(), {sensitive}, {});
  ASSERT_TRUE(capture);
  Picture screen = decode(capture->screen.jpeg);
  ASSERT_EQ(screen.width, 1200u);
  EXPECT_GT(screen.at(400, 400), 240);  // sensitive, but inside the front window
  EXPECT_LT(screen.at(700, 600), 15);   // sensitive only
  // Level with the front window across but below its bottom edge at 500, so only the overlap
  // itself is spared.
  EXPECT_LT(screen.at(450, 650), 15);
  EXPECT_GT(screen.at(1000, 200), 240);  // neither
  EXPECT_GT(screen.at(200, 200), 240);   // front window only
}

TEST(Capture, CursorScopeBlacksOutEverythingElse) {
  Box front{600, 400, 1600, 1100};
  auto capture = compose(white_display(2880, 1800, 1), 1100, 750, front, {}, now(), {}, front);
  ASSERT_TRUE(capture);
  Picture screen = decode(capture->screen.jpeg);
  ASSERT_EQ(screen.width, 1356u);
  // Takes display pixels and finds them in the shrunk picture: 1100, 750 lands on 517, 352 once
  // the fractions are cut off.
  auto at = [&](double x, double y) { return screen.at(x * 1356 / 2880, y * 847 / 1800); };
  EXPECT_GT(at(1100, 750), 240);
  EXPECT_LT(at(100, 100), 15);
  EXPECT_LT(at(2500, 750), 15);
  EXPECT_LT(at(1100, 1500), 15);
  ASSERT_TRUE(capture->zoom);  // the window crop, sharper than the shrunk screen
  EXPECT_EQ(capture->zoom->note, kWindowNote);
  EXPECT_EQ(capture->zoom->rect, (Rect{600, 400, 1000, 700}));
  Picture zoom = decode(capture->zoom->jpeg);
  // The crop matches the allowed box exactly, so even its corners must stay white; a crop one step
  // too wide would bring in black.
  EXPECT_GT(zoom.at(5, 5), 240);
  EXPECT_GT(zoom.at(zoom.width - 5, zoom.height - 5), 240);
}

TEST(Capture, MasksOutsideThePictureAreClipped) {
  auto capture = compose(white_display(1200, 800, 1), 600, 400, {}, {}, now(),
                         {Box{-500, -500, 50, 50}, Box{1100, 700, 5000, 5000}}, {});
  ASSERT_TRUE(capture);
  Picture screen = decode(capture->screen.jpeg);
  EXPECT_LT(screen.at(10, 10), 15);
  EXPECT_LT(screen.at(1190, 790), 15);
  EXPECT_GT(screen.at(600, 400), 240);
}

TEST(Capture, TextRecognitionFillsAnEmptyList) {
  auto capture = compose(white_display(400, 300, 1), 10, 10, {}, {}, now(), {}, {});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(capture->words);
  // The words arrive later from elsewhere, so this polls for at least a second before the check
  // below fails.
  for (int i = 0; i < 500 && !capture->words->get(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto words = capture->words->get();
  ASSERT_TRUE(words);
  EXPECT_TRUE(words->empty());
  EXPECT_FALSE(capture->words->set({ocr::Word{"late"}}));
}

TEST(Capture, ResizeAveragesAndKeepsFlatColour) {
  // Alternating black and white columns shrink to mid grey; flat colour stays.
  std::vector<std::uint8_t> stripes(64 * 8 * 4);
  for (std::size_t i = 0; i < 64 * 8; ++i) {
    // The width is even, so odd indexes fall in the same columns on every row and make stripes,
    // not a checkerboard.
    std::uint8_t v = (i % 2) ? 255 : 0;
    stripes[i * 4] = stripes[i * 4 + 1] = stripes[i * 4 + 2] = v;
    stripes[i * 4 + 3] = 255;
  }
  auto out = resize({stripes.data(), 64, 8, 64 * 4, PixelOrder::Rgba}, 16, 4);
  ASSERT_EQ(out.size(), 16u * 4 * 4);
  for (std::size_t i = 0; i < 16 * 4; ++i) {
    // The edge columns see only one side of the filter.
    EXPECT_NEAR(out[i * 4], 128, i % 16 == 0 || i % 16 == 15 ? 16 : 4) << i;
    EXPECT_EQ(out[i * 4 + 3], 255);
  }
}

TEST(Capture, RectSerialisesInOrder) {
  // The order x, y, w, h is part of the expected text, and whole numbers keep their ".0" because
  // the fields are written as floating point.
  EXPECT_EQ(Rect::serialize({1.5, -2, 300, 40.25}).dump(),
            R"({"x":1.5,"y":-2.0,"w":300.0,"h":40.25})");
}

TEST(Capture, EncoderErrorsPassThrough) {
  auto result = encode_jpeg({nullptr, 10, 10, 40, PixelOrder::Rgba}, 80);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace zolt::capture
