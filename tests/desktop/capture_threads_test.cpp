/*
 * Tests the sizing, cropping, masking and JPEG output of a display picture, then holds the
 * band-by-band paths against plain references written here. resize is measured against
 * tent_resize, JpegWriter and encode_jpeg against a single turbojpeg call, and
 * compose_while_reading against compose on a finished picture. Encoded results must match byte for
 * byte, so changing quality, subsampling or scaling on one side alone fails a test. SlowDisplay
 * delivers its rows in delayed strips, which exposes code that reads them too early. The picture
 * generators use fixed seeds or no randomness, so the same size gives the same picture on each
 * call.
 */
#include "desktop/capture.h"
#include "desktop/jpeg_writer.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <utility>

namespace zolt::capture {
namespace {

struct Picture {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Mean brightness of one channel-averaged pixel.
  int at(std::uint32_t x, std::uint32_t y) const {
    // The index is widened to size_t before multiplying, and x and y are not checked, so callers
    // must stay inside width and height.
    const std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
    return (p[0] + p[1] + p[2]) / 3;
  }
};

Picture decode(const std::vector<std::uint8_t>& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space), 0);
  // Full colour resolution is required of each decoded picture; a switch to subsampled colour
  // would fail here even where brightness still passes.
  EXPECT_EQ(sub, TJSAMP_444);
  Picture out{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), {}};
  out.rgb.resize(std::size_t(w) * h * 3);
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgb.data(), w, 0, h, TJPF_RGB, 0), 0);
  tjDestroy(tj);
  return out;
}

// A white picture of a display, `scale` pixels per point.
Grab white_display(double w, double h, double scale) {
  // Sizes in points times scale are cut to whole pixels, while the Rect returned below keeps the
  // size in points. A 1440 x 900 display at scale 2 thus has 2880 x 1800 pixels.
  auto pw = static_cast<std::uint32_t>(w * scale), ph = static_cast<std::uint32_t>(h * scale);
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
  // Boxes hold edges, so {20, 100, 1420, 600} is a window 1400 wide and 500 high. It covers about
  // 54% of the display and is taken, while 1400 x 860 covers about 93% and is refused. A window
  // 400 wide passes and one 180 wide does not. A refused window gives the pointer crop, not an
  // empty result.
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
    // The string_view makes this compare the text; two const char pointers would be compared by
    // address.
    if (c.what == std::string_view("boxed at the edge")) {
      EXPECT_FALSE(crop) << c.what;  // 77 x 62 points is under 100
      continue;
    }
    // Stops the whole test if there is no crop, because the next lines dereference it.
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
  // 792 x 495 points at two pixels each are 1584 x 990 pixels, which shrink to the same size as
  // the whole display does. The zoom so holds about 1.71 pixels per point against 0.94 for the
  // screen.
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
  // The extra parentheses keep the commas inside the braces from being read as separate macro
  // arguments.
  EXPECT_EQ(wide->zoom->rect, (Rect{1120, 580, 1600, 1000}));

  // A wide front window adds no detail over the whole screen: dropped.
  auto window =
      compose(white_display(1440, 900, 2), 720, 450, Box{20, 100, 1420, 600}, {}, now(), {}, {});
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->zoom);

  // A boxed area always goes out.
  auto boxed =
      compose(white_display(1440, 900, 2), 0, 0, {}, Rect{100, 100, 10, 10}, now(), {}, {});
  ASSERT_TRUE(boxed);
  ASSERT_TRUE(boxed->zoom);
  EXPECT_EQ(boxed->zoom->note, kBoxedNote);
  // The 10 x 10 area grows to 144 x 114 points, which is 288 x 228 pixels at scale 2 and small
  // enough to be encoded unshrunk.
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
  EXPECT_LT(screen.at(450, 650), 15);
  EXPECT_GT(screen.at(1000, 200), 240);  // neither
  EXPECT_GT(screen.at(200, 200), 240);   // front window only
}

TEST(Capture, CursorScopeBlacksOutEverythingElse) {
  Box front{600, 400, 1600, 1100};
  // The front window is passed twice: first as the window to crop to, last as the only area that
  // may stay visible.
  auto capture = compose(white_display(2880, 1800, 1), 1100, 750, front, {}, now(), {}, front);
  ASSERT_TRUE(capture);
  Picture screen = decode(capture->screen.jpeg);
  ASSERT_EQ(screen.width, 1356u);
  auto at = [&](double x, double y) { return screen.at(x * 1356 / 2880, y * 847 / 1800); };
  EXPECT_GT(at(1100, 750), 240);
  EXPECT_LT(at(100, 100), 15);
  EXPECT_LT(at(2500, 750), 15);
  EXPECT_LT(at(1100, 1500), 15);
  ASSERT_TRUE(capture->zoom);  // the window crop, sharper than the shrunk screen
  EXPECT_EQ(capture->zoom->note, kWindowNote);
  EXPECT_EQ(capture->zoom->rect, (Rect{600, 400, 1000, 700}));
  Picture zoom = decode(capture->zoom->jpeg);
  EXPECT_GT(zoom.at(5, 5), 240);
  EXPECT_GT(zoom.at(zoom.width - 5, zoom.height - 5), 240);
}

TEST(Capture, MasksOutsideThePictureAreClipped) {
  auto capture = compose(white_display(1200, 800, 1), 600, 400, {}, {}, now(),
                         {Box{-500, -500, 50, 50}, Box{1100, 700, 5000, 5000}}, {});
  ASSERT_TRUE(capture);
  Picture screen = decode(capture->screen.jpeg);
  // The first box starts at -500 but still has to blacken the corner up to 50, 50, so clipping
  // must keep the part that overlaps the picture.
  EXPECT_LT(screen.at(10, 10), 15);
  EXPECT_LT(screen.at(1190, 790), 15);
  EXPECT_GT(screen.at(600, 400), 240);
}

TEST(Capture, TextRecognitionFillsAnEmptyList) {
  auto capture = compose(white_display(400, 300, 1), 10, 10, {}, {}, now(), {}, {});
  ASSERT_TRUE(capture);
  ASSERT_TRUE(capture->words);
  for (int i = 0; i < 500 && !capture->words->get(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto words = capture->words->get();
  ASSERT_TRUE(words);
  // A filled but empty list means recognition ran and found nothing, which differs from get()
  // having no value yet.
  EXPECT_TRUE(words->empty());
  // The list can be filled only once, so a second set is turned down.
  EXPECT_FALSE(capture->words->set({ocr::Word{"late"}}));
}

TEST(Capture, ResizeAveragesAndKeepsFlatColour) {
  // Alternating black and white columns shrink to mid grey; flat colour stays.
  std::vector<std::uint8_t> stripes(64 * 8 * 4);
  for (std::size_t i = 0; i < 64 * 8; ++i) {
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

// The tent-filter average the scaler stands for, written plainly:
// each output pixel a weighted mean of the source pixels under a tent as wide
// as two output pixels. Plain doubles, RGB only.
std::vector<double> tent_resize(const std::vector<std::uint8_t>& rgba, std::uint32_t sw,
                                std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  // One source pixel's share in an output pixel, with its index along a single axis.
  struct Tap {
    std::uint32_t at;
    double weight;
  };
  auto taps = [](std::uint32_t src, std::uint32_t dst) {
    // The tent's half-width is one output pixel measured in source pixels, but never under 1. When
    // enlarging, the weights therefore become plain linear interpolation, and at equal size each
    // pixel is copied.
    double ratio = double(src) / dst, scale = std::max(ratio, 1.0);
    std::vector<std::vector<Tap>> out(dst);
    for (std::uint32_t o = 0; o < dst; ++o) {
      // Lines up pixel centres, not corners. From 64 to 16 columns the ratio is 4, so output 0 is
      // centred on source 1.5 and output 1 on 5.5.
      double centre = (o + 0.5) * ratio - 0.5, sum = 0;
      // Signed 64-bit arithmetic is needed because centre - scale goes below zero at the left or
      // top edge, where an unsigned value would wrap.
      auto first = std::max<std::int64_t>(0, std::int64_t(std::floor(centre - scale)));
      auto last = std::min<std::int64_t>(src - 1, std::int64_t(std::ceil(centre + scale)));
      for (std::int64_t i = first; i <= last; ++i) {
        double w = std::max(0.0, 1.0 - std::abs((i - centre) / scale));
        if (w > 0) out[o].push_back({std::uint32_t(i), w}), sum += w;
      }
      // Dividing by the sum makes the weights add up to 1 even where the edge cuts the tent, so
      // flat colour stays flat. For 64 to 16, output 0 keeps sources 0 to 5 with a sum of 3.5
      // where an inner pixel has 4.
      for (Tap& t : out[o])
        t.weight /= sum;
    }
    return out;
  };
  auto across = taps(sw, dw), down = taps(sh, dh);
  // rows is the picture after the first pass, already dw wide but still sh high. Shrinking across
  // and then down gives the same result as one two-dimensional tent, with far fewer steps.
  std::vector<double> rows(std::size_t{sh} * dw * 3, 0.0), out(std::size_t{dh} * dw * 3, 0.0);
  for (std::uint32_t y = 0; y < sh; ++y)
    for (std::uint32_t x = 0; x < dw; ++x)
      for (const Tap& t : across[x])
        for (int c = 0; c < 3; ++c)
          rows[(std::size_t{y} * dw + x) * 3 + c] +=
              t.weight * rgba[(std::size_t{y} * sw + t.at) * 4 + c];
  for (std::uint32_t y = 0; y < dh; ++y)
    for (const Tap& t : down[y])
      for (std::size_t i = 0; i < std::size_t{dw} * 3; ++i)
        out[std::size_t{y} * dw * 3 + i] += t.weight * rows[std::size_t{t.at} * dw * 3 + i];
  return out;
}

double psnr(const std::vector<std::uint8_t>& rgba, const std::vector<double>& rgb) {
  double squares = 0;
  for (std::size_t i = 0; i < rgb.size(); ++i) {
    // rgb has three values per pixel and rgba four, so the index is converted: i = 7 is pixel 2,
    // channel 1, which is byte 9 in rgba. Alpha is left out.
    double d = rgba[i / 3 * 4 + i % 3] - rgb[i];
    squares += d * d;
  }
  // Higher means closer. Identical pictures divide by zero and give infinity, which still passes a
  // lower limit.
  return 10 * std::log10(255.0 * 255.0 / (squares / rgb.size()));
}

// The capture benchmark's busy desktop: gradients, noise blocks, text-like bars.
std::vector<std::uint8_t> busy_desktop(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  // The fixed seed lets separate calls be compared. Values are drawn in pixel order, so changing
  // the loops or the size changes the picture.
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t r = x * 255 / w, g = y * 255 / h, b = (x ^ y) & 0xff;
      // Dark noisy bars fill the top 12 rows of one 24-row line in three, with a 9-pixel gap in
      // each 63 columns.
      if ((y / 24) % 3 == 0 && (x / 9) % 7 != 0 && y % 24 < 12) r = g = b = random() & 0x3f;
      // Comes after the bars so that a noise block covers them; it takes one 300 x 200 tile in
      // five along each diagonal run.
      if ((x / 300 + y / 200) % 5 == 0) r = g = b = random() & 0xff;
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b), p[3] = 255;
    }
  }
  return out;
}

// Dark one-pixel text on white: 7 x 12 glyph cells of a stem, a bar and a
// dot, in lines 24 pixels apart with blank lines between.
constexpr std::uint32_t kLinePitch = 24;
std::vector<std::uint8_t> text_page(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t line = y / kLinePitch, row = y % kLinePitch;
    // Text sits in rows 0 to 11 of even lines, so a new line starts each 48 rows and 36 white rows
    // follow it.
    if (line % 2 == 1 || row >= 12) continue;
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t glyph = x / 7, col = x % 7;
      // The stem is in column 1, the bar in row 6, and the dot moves between columns 4 and 5 on
      // alternate glyphs.
      bool ink = (col == 1 && row >= 2 && row < 11) || (row == 6 && col >= 1 && col < 6) ||
                 (col == 4 + glyph % 2 && row == 3);
      if (!ink) continue;
      std::uint8_t* p = &out[(std::size_t{y} * w + x) * 4];
      p[0] = p[1] = p[2] = 20;
    }
  }
  return out;
}

TEST(Capture, ResizeStaysCloseToTheTentAverage) {
  struct Case {
    const char* what;
    // A function pointer lets each case build its picture only when its turn comes, and also
    // identifies the text cases further down.
    std::vector<std::uint8_t> (*picture)(std::uint32_t, std::uint32_t);
    std::uint32_t sw, sh;  // the sizes of a whole 2880 x 1800 look and its closer crop
  };
  const Case cases[] = {
      {"busy desktop", busy_desktop, 2880, 1800},
      {"busy desktop crop", busy_desktop, 1584, 990},
      {"text", text_page, 2880, 1800},
      {"text crop", text_page, 1584, 990},
  };
  for (const Case& c : cases) {
    auto source = c.picture(c.sw, c.sh);
    auto [dw, dh] = scaled_size(c.sw, c.sh);
    auto scaled =
        resize({source.data(), c.sw, c.sh, std::size_t{c.sw} * 4, PixelOrder::Rgba}, dw, dh);
    ASSERT_EQ(scaled.size(), std::size_t{dw} * dh * 4) << c.what;
    // 35 dB is a mean squared error of about 20.6, or roughly 4.5 brightness steps out of 255.
    // This allows for rounding in the scaler but not for a different filter position or width.
    EXPECT_GE(psnr(scaled, tent_resize(source, c.sw, c.sh, dw, dh)), 35.0) << c.what;
    if (c.picture != text_page) continue;
    // Every line of text still stands out from the blank line under it.
    auto row_mean = [&](std::uint32_t y) {
      double sum = 0;
      for (std::uint32_t x = 0; x < dw; ++x)
        sum += scaled[(std::size_t{y} * dw + x) * 4];
      return sum / dw;
    };
    double scale = double(dh) / c.sh;
    for (std::uint32_t line = 0; (line + 2) * kLinePitch <= c.sh; line += 2) {
      double darkest = 255;
      for (auto y = std::uint32_t((line * kLinePitch + 2) * scale);
           y <= std::uint32_t((line * kLinePitch + 10) * scale); ++y)
        darkest = std::min(darkest, row_mean(y));
      double blank = row_mean(std::uint32_t(((line + 1) * kLinePitch + 6) * scale));
      EXPECT_GT(blank - darkest, 50) << c.what << " line " << line;
      EXPECT_GT(blank, 250) << c.what << " line " << line;
    }
  }
}

// What the one-call turbo encoder makes of a picture: today's bytes.
std::vector<std::uint8_t> one_call_jpeg(const ImageView& picture, int quality) {
  tjhandle tj = tjInitCompress();
  // A null buffer with size 0 tells turbojpeg to allocate the output itself, so it has to be
  // released with tjFree after the bytes are copied out.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // The X formats skip the fourth byte, so alpha has no effect on the JPEG.
  int format = picture.order == PixelOrder::Bgra ? TJPF_BGRX : TJPF_RGBX;
  EXPECT_EQ(tjCompress2(tj, picture.pixels, int(picture.width), int(picture.stride),
                        int(picture.height), format, &buffer, &size, TJSAMP_444, quality, 0),
            0);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  tjFree(buffer);
  tjDestroy(tj);
  return out;
}

std::vector<std::uint8_t> flat_colour(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < out.size(); i += 4)
    out[i] = 30, out[i + 1] = 144, out[i + 2] = 255, out[i + 3] = 255;
  return out;
}

std::vector<std::uint8_t> noise(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  // Random bytes compress badly, which makes the output large for its size. The fourth byte is
  // random too, so an encoder that used alpha would give different bytes.
  std::mt19937 random(3);
  for (auto& byte : out)
    byte = std::uint8_t(random());
  return out;
}

TEST(Capture, RowByRowEncoderMatchesTheOneCallEncoder) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> (*picture)(std::uint32_t, std::uint32_t);
    std::uint32_t w, h;
    PixelOrder order;
    int quality;
    std::uint32_t rows_per_write;
  };
  // The row counts cover a single write of the whole picture as well as uneven ends: 211 rows in
  // sevens leave one row for the last write. Sizes such as 97 x 61 are not multiples of 8, so the
  // padding of edge blocks must match too. Qualities 95 and 96 stand on both sides of the point
  // where the transform method changes.
  const Case cases[] = {
      {"busy desktop", busy_desktop, 1356, 847, PixelOrder::Bgra, 80, 16},
      {"busy desktop, zoom quality", busy_desktop, 1356, 847, PixelOrder::Rgba, 85, 847},
      {"flat colour", flat_colour, 640, 480, PixelOrder::Rgba, 80, 32},
      {"odd size", busy_desktop, 333, 211, PixelOrder::Bgra, 50, 7},
      {"one pixel", flat_colour, 1, 1, PixelOrder::Rgba, 80, 1},
      {"one row", busy_desktop, 1568, 1, PixelOrder::Bgra, 80, 1},
      {"accurate DCT from 96", text_page, 97, 61, PixelOrder::Rgba, 96, 5},
      {"fast DCT under 96", text_page, 97, 61, PixelOrder::Rgba, 95, 5},
      {"bigger than the first buffer", noise, 64, 64, PixelOrder::Rgba, 100, 3},
  };
  for (const Case& c : cases) {
    auto pixels = c.picture(c.w, c.h);
    ImageView view{pixels.data(), c.w, c.h, std::size_t{c.w} * 4, c.order};
    auto writer = JpegWriter::begin(c.w, c.h, c.order, c.quality);
    ASSERT_TRUE(writer) << c.what;
    for (std::uint32_t y = 0; y < c.h; y += c.rows_per_write) {
      // The last write is cut to the rows that remain, because the writer refuses more rows than
      // it was opened for.
      std::uint32_t rows = std::min(c.rows_per_write, c.h - y);
      ASSERT_TRUE(writer->write(&pixels[std::size_t{y} * view.stride], view.stride, rows))
          << c.what;
    }
    auto jpeg = writer->finish();
    ASSERT_TRUE(jpeg) << c.what << ": " << jpeg.error();
    // Compares whole files, headers and tables included, and not just decoded pixels.
    EXPECT_EQ(*jpeg, one_call_jpeg(view, c.quality)) << c.what;
  }
}

TEST(Capture, ScaledWhileEncodingGivesTheSameBytes) {
  // Scaling band by band into the encoder must give exactly what encoding the
  // whole scaled picture gives, at the sizes of a look and its closer crop.
  struct Case {
    const char* what;
    std::vector<std::uint8_t> (*picture)(std::uint32_t, std::uint32_t);
    std::uint32_t w, h;
    int quality;
  };
  const Case cases[] = {
      {"busy desktop", busy_desktop, 2880, 1800, 80},
      {"text crop", text_page, 1584, 990, 85},
      {"4K", busy_desktop, 3840, 2160, 80},
      {"a few rows over the limit", busy_desktop, 1600, 1003, 80},
  };
  for (const Case& c : cases) {
    auto pixels = c.picture(c.w, c.h);
    // The generators write red first, so calling the data Bgra only swaps red and blue. Both paths
    // see the same swap, and the comparison holds.
    ImageView view{pixels.data(), c.w, c.h, std::size_t{c.w} * 4, PixelOrder::Bgra};
    auto encoded = encode_jpeg(view, c.quality);
    ASSERT_TRUE(encoded) << c.what;
    auto [w, h] = scaled_size(c.w, c.h);
    // encode_jpeg picks its output size itself, so this is checked first; a wrong size would
    // otherwise show only as differing bytes.
    ASSERT_EQ(std::pair(encoded->width, encoded->height), std::pair(w, h)) << c.what;
    auto scaled = resize(view, w, h);
    EXPECT_EQ(encoded->jpeg,
              one_call_jpeg({scaled.data(), w, h, std::size_t{w} * 4, view.order}, c.quality))
        << c.what;
  }
}

TEST(Capture, RowByRowEncoderErrors) {
  // An empty picture and a quality of 0 are refused at the start, before any rows are taken.
  EXPECT_FALSE(JpegWriter::begin(0, 10, PixelOrder::Rgba, 80));
  EXPECT_FALSE(JpegWriter::begin(10, 10, PixelOrder::Rgba, 0));
  auto pixels = flat_colour(8, 4);

  auto too_many = JpegWriter::begin(8, 4, PixelOrder::Rgba, 80);
  ASSERT_TRUE(too_many);
  // The buffer holds only four rows of 32 bytes, so the count has to be refused before the fifth
  // row is read.
  EXPECT_FALSE(too_many->write(pixels.data(), 32, 5));
  EXPECT_FALSE(too_many->finish());  // spent

  auto short_of_rows = JpegWriter::begin(8, 4, PixelOrder::Rgba, 80);
  ASSERT_TRUE(short_of_rows);
  ASSERT_TRUE(short_of_rows->write(pixels.data(), 32, 3));
  // Three of four rows were written, so finishing must fail with a message and not return a
  // cut-off JPEG.
  auto missing = short_of_rows->finish();
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// A display whose picture arrives a strip at a time, slower than it is
// scaled: whatever reads rows before they land sees zeros.
struct SlowDisplay {
  std::vector<std::uint8_t> source;
  Grab grab;
  // Reading fails for any strip that ends past this row; the default maximum means that no strip
  // fails.
  std::uint32_t fail_from = std::numeric_limits<std::uint32_t>::max();

  SlowDisplay(std::uint32_t w, std::uint32_t h) : source(busy_desktop(w, h)) {
    // The trailing parentheses zero the memory, so rows not yet delivered have a known value and a
    // read that comes too early changes the result in the same way each time.
    std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[source.size()](),
                                         std::default_delete<std::uint8_t[]>());
    grab = {Image{pixels, w, h, std::size_t{w} * 4, PixelOrder::Rgba},
            Rect{0, 0, double(w), double(h)}};
  }
  OpenGrab open() {
    // Copies rows from up to but not including to from source into the shared pixels. The callback
    // holds this, so the SlowDisplay must stay in place and outlive each use of the OpenGrab.
    return {grab, [this](std::uint32_t from, std::uint32_t to) {
              // Judged by the strip's end, so a strip that merely crosses the limit delivers none
              // of its rows.
              if (to > fail_from) return false;
              std::this_thread::sleep_for(std::chrono::milliseconds(2));
              std::size_t stride = grab.image.stride;
              std::memcpy(grab.image.pixels.get() + from * stride, &source[from * stride],
                          (to - from) * stride);
              return true;
            }};
  }
  // Copies source into a buffer of its own, so the reference picture is complete however many
  // strips were read, and the two runs share no pixels.
  Grab whole() const {
    std::shared_ptr<std::uint8_t> pixels(new std::uint8_t[source.size()],
                                         std::default_delete<std::uint8_t[]>());
    std::memcpy(pixels.get(), source.data(), source.size());
    return {Image{pixels, grab.image.width, grab.image.height, grab.image.stride, PixelOrder::Rgba},
            grab.display};
  }
};

TEST(Capture, PictureReadInStripsGivesTheSameLook) {
  SlowDisplay display(2880, 1800);
  const Box front{600, 400, 1600, 1100};
  // The first mask partly overlaps the front window and the second covers the bottom 100 rows, so
  // masking has to be right in bands that arrive early and late.
  const std::vector<Box> masks{{1000, 300, 2000, 900}, {0, 1700, 2880, 1800}};
  auto read = compose_while_reading(display.open(), 1100, 750, front, {}, now(), masks, {});
  auto whole = compose(display.whole(), 1100, 750, front, {}, now(), masks, {});
  ASSERT_TRUE(read) << read.error();
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(read->screen.jpeg, whole->screen.jpeg);
  ASSERT_TRUE(read->zoom && whole->zoom);
  EXPECT_EQ(read->zoom->jpeg, whole->zoom->jpeg);
  // Allows at least ten seconds, since recognition of a picture this size may take much longer
  // than on a small white one.
  for (int i = 0; i < 5000 && !read->words->get(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(read->words->get());  // recognition started once the picture was whole
}

TEST(Capture, PictureThatCannotBeReadIsAnError) {
  // The second half never comes; every waiting band gives up.
  SlowDisplay display(2880, 1800);
  // Rows up to 900 of 1800 can still arrive, so the failure comes after part of the picture has
  // been read.
  display.fail_from = 900;
  auto capture = compose_while_reading(display.open(), 1440, 900, {}, {}, now(), {}, {});
  ASSERT_FALSE(capture);
  // The exact wording is checked, so a change to the message has to be made here as well.
  EXPECT_EQ(capture.error(), "Couldn't read the screen image");
}

TEST(Capture, RectSerialisesInOrder) {
  EXPECT_EQ(Rect::serialize({1.5, -2, 300, 40.25}).dump(),
            R"({"x":1.5,"y":-2.0,"w":300.0,"h":40.25})");
}

TEST(Capture, EncoderErrorsPassThrough) {
  // The size, stride and quality are all valid, which leaves the null pixels as the only cause of
  // the error.
  auto result = encode_jpeg({nullptr, 10, 10, 40, PixelOrder::Rgba}, 80);
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace zolt::capture
