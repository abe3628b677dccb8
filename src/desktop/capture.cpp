#include "desktop/capture.h"

#include <turbojpeg.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <system_error>
#include <thread>

namespace zolt::capture {

namespace {

constexpr int kScreenQuality = 80;
constexpr int kZoomQuality = 85;
// Scaling is shared out over at most this many threads, each taking at least
// this many output rows.
constexpr std::uint32_t kResizeBands = 8;
constexpr std::uint32_t kRowsPerBand = 128;

// A span of pixel columns or rows, [begin, end).
struct Span {
  std::uint32_t begin = 0, end = 0;
};

struct PixelBox {
  Span cols, rows;
};

// Maps a box in points to pixels: near edges down, far edges up, everything
// inside the picture.
struct Mapping {
  Rect display;
  double sx = 1, sy = 1;
  std::uint32_t width = 0, height = 0;

  std::uint32_t to_pixel(double v, double limit, bool far) const {
    double p = far ? std::ceil(v) : std::floor(v);
    if (!(p > 0)) return 0;  // negatives and NaN
    return static_cast<std::uint32_t>(std::min(p, limit));
  }
  PixelBox map(const Box& box) const {
    auto [left, top, right, bottom] = box;
    return {{to_pixel((left - display.x) * sx, width, false),
             to_pixel((right - display.x) * sx, width, true)},
            {to_pixel((top - display.y) * sy, height, false),
             to_pixel((bottom - display.y) * sy, height, true)}};
  }
};

void paint_black(const Image& image, std::uint32_t row, Span cols) {
  if (cols.end <= cols.begin) return;
  std::uint8_t* p = image.pixels.get() + row * image.stride + std::size_t{cols.begin} * 4;
  for (std::uint32_t i = cols.begin; i < cols.end; ++i, p += 4) {
    p[0] = 0, p[1] = 0, p[2] = 0, p[3] = 255;
  }
}

// Paints `mask` black except where it overlaps `keep`.
void paint_mask(const Image& image, const PixelBox& mask, const std::optional<PixelBox>& keep) {
  for (std::uint32_t row = mask.rows.begin; row < mask.rows.end; ++row) {
    bool kept_row = keep && row >= keep->rows.begin && row < keep->rows.end;
    if (!kept_row) {
      paint_black(image, row, mask.cols);
      continue;
    }
    paint_black(image, row, {mask.cols.begin, std::min(mask.cols.end, keep->cols.begin)});
    paint_black(image, row, {std::max(mask.cols.begin, keep->cols.end), mask.cols.end});
  }
}

void paint_outside(const Image& image, const PixelBox& scope) {
  for (std::uint32_t row = 0; row < image.height; ++row) {
    if (row < scope.rows.begin || row >= scope.rows.end) {
      paint_black(image, row, {0, image.width});
      continue;
    }
    paint_black(image, row, {0, scope.cols.begin});
    paint_black(image, row, {scope.cols.end, image.width});
  }
}

// Triangle filter weights in 14-bit fixed point, one run of taps per output.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` per output
  std::uint32_t stride = 0;
};

constexpr int kShift = 14;

Taps make_taps(std::uint32_t src, std::uint32_t dst) {
  Taps taps;
  double ratio = static_cast<double>(src) / dst;
  double scale = std::max(ratio, 1.0);
  double support = scale;  // the triangle reaches one source pixel, widened when shrinking
  taps.stride = static_cast<std::uint32_t>(std::ceil(support) * 2 + 1);
  taps.first.resize(dst);
  taps.count.resize(dst);
  taps.weights.assign(std::size_t{dst} * taps.stride, 0);
  std::vector<double> w(taps.stride);
  for (std::uint32_t o = 0; o < dst; ++o) {
    double centre = (o + 0.5) * ratio;
    auto left = static_cast<std::int64_t>(std::floor(centre - support));
    left = std::clamp<std::int64_t>(left, 0, src - 1);
    auto right = static_cast<std::int64_t>(std::ceil(centre + support));
    right = std::clamp<std::int64_t>(right, left + 1, src);
    right = std::min<std::int64_t>(right, left + taps.stride);
    double sum = 0;
    std::uint32_t n = static_cast<std::uint32_t>(right - left);
    for (std::uint32_t i = 0; i < n; ++i) {
      double d = std::abs((static_cast<double>(left + i) - (centre - 0.5)) / scale);
      w[i] = std::max(0.0, 1.0 - d);
      sum += w[i];
    }
    std::int32_t* out = &taps.weights[std::size_t{o} * taps.stride];
    std::int32_t total = 0, biggest = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
      out[i] = sum > 0 ? static_cast<std::int32_t>(std::lround(w[i] / sum * (1 << kShift))) : 0;
      total += out[i];
      if (out[i] > out[biggest]) biggest = static_cast<std::int32_t>(i);
    }
    out[biggest] += (1 << kShift) - total;  // the weights sum to exactly one
    taps.first[o] = static_cast<std::uint32_t>(left);
    taps.count[o] = n;
  }
  return taps;
}

std::uint8_t to_byte(std::int32_t acc) {
  return static_cast<std::uint8_t>(
      std::clamp((acc + (1 << (kShift - 1))) >> kShift, std::int32_t{0}, std::int32_t{255}));
}

struct TjFree {
  void operator()(void* handle) const {
    if (handle != nullptr) tjDestroy(handle);
  }
};

std::uint64_t elapsed_ms(runtime::Instant start) {
  auto d = std::chrono::steady_clock::now() - start;
  if (d.count() < 0) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

nlohmann::ordered_json Rect::serialize(const Rect& rect) {
  nlohmann::ordered_json json;
  json["x"] = rect.x;
  json["y"] = rect.y;
  json["w"] = rect.w;
  json["h"] = rect.h;
  return json;
}

std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height) {
  double w0 = std::max<std::uint32_t>(width, 1), h0 = std::max<std::uint32_t>(height, 1);
  double s = std::min({1.0, 1568.0 / std::max(w0, h0), std::sqrt(1'150'000.0 / (w0 * h0))});
  auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(w0 * s)));
  auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(h0 * s)));
  return {w, h};
}

namespace {

// One output row of the vertical pass: a weighted sum of source rows.
void vertical_row(const ImageView& picture, const Taps& taps, std::uint32_t y,
                  std::vector<std::int32_t>& acc, std::uint8_t* out) {
  const std::size_t bytes = std::size_t{picture.width} * 4;
  const std::int32_t* w = &taps.weights[std::size_t{y} * taps.stride];
  const std::uint32_t n = taps.count[y];
  auto row = [&](std::uint32_t k) { return picture.pixels + (taps.first[y] + k) * picture.stride; };
  std::size_t simd_end = 0;
#if defined(__SSE2__)
  // Two source rows at a time: bytes interleaved as 16-bit pairs and summed
  // with their two weights by one multiply-add, kept in registers across all
  // the taps of one 16-byte column.
  simd_end = bytes & ~std::size_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kShift - 1));
  constexpr std::size_t kMaxPairs = 16;
  const std::uint8_t* rows_a[kMaxPairs];
  const std::uint8_t* rows_b[kMaxPairs];
  __m128i weights[kMaxPairs];
  std::size_t pairs = 0;
  for (std::uint32_t k = 0; k < n && pairs < kMaxPairs; k += 2, ++pairs) {
    rows_a[pairs] = row(k);
    rows_b[pairs] = k + 1 < n ? row(k + 1) : row(k);
    std::int32_t wb = k + 1 < n ? w[k + 1] : 0;
    weights[pairs] = _mm_set1_epi32((wb << 16) | (w[k] & 0xffff));
  }
  if (pairs * 2 < n) simd_end = 0;  // more taps than fit: leave it to the plain loop
  for (std::size_t i = 0; i < simd_end; i += 16) {
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (std::size_t p = 0; p < pairs; ++p) {
      __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_a[p] + i));
      __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_b[p] + i));
      __m128i alo = _mm_unpacklo_epi8(va, zero), blo = _mm_unpacklo_epi8(vb, zero);
      __m128i ahi = _mm_unpackhi_epi8(va, zero), bhi = _mm_unpackhi_epi8(vb, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), weights[p]));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), weights[p]));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), weights[p]));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), weights[p]));
    }
    s0 = _mm_srai_epi32(_mm_add_epi32(s0, half), kShift);
    s1 = _mm_srai_epi32(_mm_add_epi32(s1, half), kShift);
    s2 = _mm_srai_epi32(_mm_add_epi32(s2, half), kShift);
    s3 = _mm_srai_epi32(_mm_add_epi32(s3, half), kShift);
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
#endif
  std::fill(acc.begin() + static_cast<std::ptrdiff_t>(simd_end), acc.end(), 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t* src = row(k);
    for (std::size_t i = simd_end; i < bytes; ++i)
      acc[i] += w[k] * src[i];
  }
  for (std::size_t i = simd_end; i < bytes; ++i)
    out[i] = to_byte(acc[i]);
}

// One output row of the horizontal pass. `src` has 8 readable bytes past its
// last pixel (padding) so pairs of pixels can always be loaded together.
void horizontal_row(const std::uint8_t* src, const Taps& taps, std::uint32_t width,
                    std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::int32_t* w = &taps.weights[std::size_t{x} * taps.stride];
    const std::uint8_t* p = src + std::size_t{taps.first[x]} * 4;
    const std::uint32_t n = taps.count[x];
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (std::uint32_t k = 0; k < n; k += 2, p += 8) {
      std::int32_t wb = k + 1 < n ? w[k + 1] : 0;
      __m128i weights = _mm_set1_epi32((wb << 16) | (w[k] & 0xffff));
      __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
      __m128i pairs = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(pairs, weights));
    }
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
    std::int32_t pixel = _mm_cvtsi128_si32(packed);
    std::memcpy(out + std::size_t{x} * 4, &pixel, 4);
#else
    std::int32_t c0 = 0, c1 = 0, c2 = 0, c3 = 0;
    for (std::uint32_t k = 0; k < n; ++k, p += 4) {
      c0 += w[k] * p[0], c1 += w[k] * p[1], c2 += w[k] * p[2], c3 += w[k] * p[3];
    }
    out[x * 4] = to_byte(c0), out[x * 4 + 1] = to_byte(c1);
    out[x * 4 + 2] = to_byte(c2), out[x * 4 + 3] = to_byte(c3);
#endif
  }
}

}  // namespace

std::vector<std::uint8_t> resize(const ImageView& picture, std::uint32_t width,
                                 std::uint32_t height) {
  const std::size_t row_bytes = std::size_t{picture.width} * 4;
  const Taps vertical = make_taps(picture.height, height);
  const Taps horizontal = make_taps(picture.width, width);
  std::vector<std::uint8_t> result(std::size_t{width} * height * 4);
  // Rows first, one at a time, each passed straight on to the columns: the
  // only buffers are one row wide.
  auto band = [&](std::uint32_t from, std::uint32_t to) {
    std::vector<std::uint8_t> middle(row_bytes + 16, 0);
    std::vector<std::int32_t> acc(row_bytes);
    for (std::uint32_t y = from; y < to; ++y) {
      vertical_row(picture, vertical, y, acc, middle.data());
      horizontal_row(middle.data(), horizontal, width, &result[std::size_t{y} * width * 4]);
    }
  };
  // Output rows are independent: a screen-sized picture is shared out in
  // bands so the scaling costs about what the encoder does, not twice it.
  const std::uint32_t bands =
      std::clamp<std::uint32_t>(std::min(std::thread::hardware_concurrency(), kResizeBands), 1,
                                std::max<std::uint32_t>(height / kRowsPerBand, 1));
  std::vector<std::future<void>> others;
  for (std::uint32_t b = 1; b < bands; ++b) {
    const std::uint32_t from = height * b / bands, to = height * (b + 1) / bands;
    try {
      others.push_back(std::async(std::launch::async, band, from, to));
    } catch (const std::system_error&) {
      band(from, to);  // no thread to be had: this one does the band
    }
  }
  band(0, height / bands);
  for (auto& other : others)
    other.get();
  return result;
}

std::expected<Encoded, std::string> encode_jpeg(const ImageView& picture, int quality) {
  auto [width, height] = scaled_size(picture.width, picture.height);
  ImageView source = picture;
  std::vector<std::uint8_t> scaled;
  if (width != picture.width || height != picture.height) {
    scaled = resize(picture, width, height);
    source = {scaled.data(), width, height, std::size_t{width} * 4, picture.order};
  }

  std::unique_ptr<void, TjFree> tj(tjInitCompress());
  if (!tj) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
  // Reserve a quarter of the pixel count; the encoder grows it when needed.
  unsigned long size = std::max<unsigned long>(std::size_t{width} * height / 4, 1024);
  unsigned char* buffer = tjAlloc(static_cast<int>(size));
  int format = source.order == PixelOrder::Bgra ? TJPF_BGRX : TJPF_RGBX;
  int rc =
      tjCompress2(tj.get(), source.pixels, static_cast<int>(width), static_cast<int>(source.stride),
                  static_cast<int>(height), format, &buffer, &size, TJSAMP_444, quality, 0);
  if (rc != 0) {
    std::string error = tjGetErrorStr2(tj.get());
    tjFree(buffer);
    return std::unexpected(error);
  }
  Encoded encoded{width, height, std::vector<std::uint8_t>(buffer, buffer + size)};
  tjFree(buffer);
  return encoded;
}

std::optional<CropChoice> choose_crop(std::int32_t x, std::int32_t y,
                                      const std::optional<Box>& keep,
                                      const std::optional<Rect>& boxed, const Rect& display) {
  const double dr = display.x + display.w, db = display.y + display.h;
  auto clip = [&](double l, double t, double r, double b) {
    l = std::max(l, display.x), t = std::max(t, display.y);
    r = std::min(r, dr), b = std::min(b, db);
    return Rect{l, t, std::max(r - l, 0.0), std::max(b - t, 0.0)};
  };
  auto centred = [&](double cx, double cy, double w, double h) {
    return clip(cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2);
  };

  std::optional<CropChoice> choice;
  if (boxed) {
    double w = std::max(boxed->w, 120.0) + 24, h = std::max(boxed->h, 90.0) + 24;
    choice = CropChoice{centred(boxed->x + boxed->w / 2, boxed->y + boxed->h / 2, w, h), kBoxedNote,
                        true};
  } else {
    if (keep) {
      auto [l, t, r, b] = *keep;
      Rect window = clip(l, t, r, b);
      if (window.w > 200 && window.h > 150 && window.w * window.h < 0.8 * display.w * display.h) {
        choice = CropChoice{window, kWindowNote, false};
      }
    }
    if (!choice) {
      double w = std::min(0.55 * display.w, 1600.0), h = std::min(0.55 * display.h, 1000.0);
      choice = CropChoice{centred(x, y, w, h), kPointerNote, false};
    }
  }
  if (choice->rect.w < 100 || choice->rect.h < 100) return std::nullopt;
  return choice;
}

std::expected<Capture, std::string> compose(Grab grab, std::int32_t x, std::int32_t y,
                                            const std::optional<Box>& keep,
                                            const std::optional<Rect>& boxed,
                                            runtime::Instant start, const std::vector<Box>& masks,
                                            const std::optional<Box>& scope) {
  const Image& image = grab.image;
  const Rect& display = grab.display;
  Mapping mapping{display, image.width / display.w, image.height / display.h, image.width,
                  image.height};

  std::optional<PixelBox> kept;
  if (keep) kept = mapping.map(*keep);
  for (const Box& mask : masks)
    paint_mask(image, mapping.map(mask), kept);
  if (scope) paint_outside(image, mapping.map(*scope));

  // Recognition reads the painted picture, which nothing writes from here on,
  // so it shares the buffer instead of copying it.
  Capture capture;
  capture.words = std::make_shared<ocr::Words>();
  ocr::start(image.pixels, image.width, image.height, display, capture.words);

  // The closer crop is scaled and encoded on a second thread, with its own
  // encoder, while this one does the whole screen; both read the same pixels.
  std::future<std::expected<Encoded, std::string>> zoom;
  std::optional<CropChoice> crop = choose_crop(x, y, keep, boxed, display);
  if (crop) {
    auto whole_px = [](double v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; };
    std::uint32_t cx = std::min(whole_px((crop->rect.x - display.x) * mapping.sx), image.width);
    std::uint32_t cy = std::min(whole_px((crop->rect.y - display.y) * mapping.sy), image.height);
    std::uint32_t cw = std::min(whole_px(crop->rect.w * mapping.sx), image.width - cx);
    std::uint32_t ch = std::min(whole_px(crop->rect.h * mapping.sy), image.height - cy);
    if (cw >= 100 && ch >= 100) {
      ImageView cut{image.pixels.get() + cy * image.stride + std::size_t{cx} * 4, cw, ch,
                    image.stride, image.order};
      zoom = std::async(std::launch::async, [cut] { return encode_jpeg(cut, kZoomQuality); });
    }
  }

  ImageView whole{image.pixels.get(), image.width, image.height, image.stride, image.order};
  auto screen = encode_jpeg(whole, kScreenQuality);
  if (!screen) return std::unexpected(screen.error());
  capture.screen = {"screen", std::move(screen->jpeg), "", display, screen->width, screen->height};
  capture.display_x = display.x, capture.display_y = display.y;
  capture.display_width = display.w, capture.display_height = display.h;

  if (zoom.valid()) {
    if (auto encoded = zoom.get()) {
      bool sharper = encoded->width >= 1.25 * (crop->rect.w / display.w) * capture.screen.width;
      if (crop->boxed || sharper) {
        capture.zoom = Jpeg{"zoom",     std::move(encoded->jpeg), std::string(crop->note),
                            crop->rect, encoded->width,           encoded->height};
      }
    }
  }
  capture.time = elapsed_ms(start);
  return capture;
}

std::expected<Capture, std::string> capture_screen(std::int32_t x, std::int32_t y,
                                                   const std::optional<Box>& keep,
                                                   const std::optional<Rect>& boxed,
                                                   runtime::Instant start,
                                                   const std::vector<Box>& masks,
                                                   const std::optional<Box>& scope) {
  auto grab = grab_display_at(x, y);
  if (!grab) return std::unexpected(grab.error());
  return compose(std::move(*grab), x, y, keep, boxed, start, masks, scope);
}

}  // namespace zolt::capture
