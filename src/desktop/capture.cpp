#include "desktop/capture.h"

#include "desktop/jpeg_writer.h"

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <thread>

namespace zolt::capture {

namespace {

constexpr int kScreenQuality = 80;
constexpr int kZoomQuality = 85;
// Scaling is shared out over at most this many threads, the caller's included.
// Four keep well ahead of the encoder that takes the rows; more only take
// cores from the two encoders of a look.
constexpr std::uint32_t kResizeThreads = 4;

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

// Paints the part of `mask` within `rows` black, except where it overlaps `keep`.
void paint_mask(const Image& image, const PixelBox& mask, const std::optional<PixelBox>& keep,
                Span rows) {
  for (std::uint32_t row = std::max(mask.rows.begin, rows.begin);
       row < std::min(mask.rows.end, rows.end); ++row) {
    bool kept_row = keep && row >= keep->rows.begin && row < keep->rows.end;
    if (!kept_row) {
      paint_black(image, row, mask.cols);
      continue;
    }
    paint_black(image, row, {mask.cols.begin, std::min(mask.cols.end, keep->cols.begin)});
    paint_black(image, row, {std::max(mask.cols.begin, keep->cols.end), mask.cols.end});
  }
}

void paint_outside(const Image& image, const PixelBox& scope, Span rows) {
  for (std::uint32_t row = rows.begin; row < rows.end; ++row) {
    if (row < scope.rows.begin || row >= scope.rows.end) {
      paint_black(image, row, {0, image.width});
      continue;
    }
    paint_black(image, row, {0, scope.cols.begin});
    paint_black(image, row, {scope.cols.end, image.width});
  }
}

// Which strips of a picture are in place (read and masked). Strips may land
// in any order: the closer crop's first strips come early, so its encoder
// starts soon after the whole screen's.
class StripsReady {
 public:
  StripsReady(std::uint32_t rows, std::uint32_t strip_rows, bool landed)
      : strip_rows_(strip_rows),
        count_((rows + strip_rows - 1) / strip_rows),
        landed_(std::make_unique<std::atomic<bool>[]>(count_)) {
    for (std::uint32_t i = 0; i < count_; ++i)
      landed_[i].store(landed, std::memory_order_relaxed);
  }
  std::uint32_t count() const { return count_; }
  Span rows(std::uint32_t strip, std::uint32_t height) const {
    return {strip * strip_rows_, std::min(height, (strip + 1) * strip_rows_)};
  }
  void land(std::uint32_t strip) {
    landed_[strip].store(true, std::memory_order_release);
    landed_[strip].notify_all();
  }
  // Releases every waiter: the rest will never come.
  void fail() {
    failed_.store(true, std::memory_order_release);
    for (std::uint32_t i = 0; i < count_; ++i)
      land(i);
  }
  // Waits for rows [from, to); false when they will never come.
  bool wait_for(std::uint32_t from, std::uint32_t to) const {
    for (std::uint32_t i = from / strip_rows_; i < count_ && i * strip_rows_ < to; ++i)
      landed_[i].wait(false, std::memory_order_acquire);
    return !failed_.load(std::memory_order_acquire);
  }

 private:
  const std::uint32_t strip_rows_, count_;
  std::unique_ptr<std::atomic<bool>[]> landed_;
  std::atomic<bool> failed_{false};
};

// Triangle filter weights in 14-bit fixed point, one run of taps per output.
struct Taps {
  std::vector<std::uint32_t> first;
  std::vector<std::uint32_t> count;
  std::vector<std::int32_t> weights;  // `stride` per output
  std::uint32_t stride = 0;
  // The same weights two at a time as the 16-bit halves of one word, low
  // half first, zero past the last tap: what one multiply-add takes.
  std::vector<std::int32_t> pairs;  // `pair_stride` per output
  std::uint32_t pair_stride = 0;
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
  taps.pair_stride = (taps.stride + 1) / 2;
  taps.pairs.assign(std::size_t{dst} * taps.pair_stride, 0);
  for (std::size_t o = 0; o < dst; ++o) {
    const std::int32_t* w = &taps.weights[o * taps.stride];
    for (std::uint32_t j = 0; j < taps.pair_stride; ++j) {
      std::int32_t b = 2 * j + 1 < taps.stride ? w[2 * j + 1] : 0;
      taps.pairs[o * taps.pair_stride + j] = (b << 16) | (w[2 * j] & 0xffff);
    }
  }
  return taps;
}

std::uint8_t to_byte(std::int32_t acc) {
  return static_cast<std::uint8_t>(
      std::clamp((acc + (1 << (kShift - 1))) >> kShift, std::int32_t{0}, std::int32_t{255}));
}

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

constexpr std::size_t kMaxPairs = 16;

#if defined(__SSE2__)
// Two source rows at a time: bytes interleaved as 16-bit pairs and summed
// with their two weights by one multiply-add, kept in registers across all
// the taps of one 16-byte column. Columns [from, end) of whole 16 bytes.
std::size_t vertical_sse2(const std::uint8_t* const* rows_a, const std::uint8_t* const* rows_b,
                          const std::int32_t* weights, std::size_t pairs, std::size_t from,
                          std::size_t bytes, std::uint8_t* out) {
  const std::size_t end = bytes & ~std::size_t{15};
  const __m128i zero = _mm_setzero_si128();
  const __m128i half = _mm_set1_epi32(1 << (kShift - 1));
  for (std::size_t i = from; i < end; i += 16) {
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (std::size_t p = 0; p < pairs; ++p) {
      const __m128i w = _mm_set1_epi32(weights[p]);
      __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_a[p] + i));
      __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows_b[p] + i));
      __m128i alo = _mm_unpacklo_epi8(va, zero), blo = _mm_unpacklo_epi8(vb, zero);
      __m128i ahi = _mm_unpackhi_epi8(va, zero), bhi = _mm_unpackhi_epi8(vb, zero);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), w));
    }
    s0 = _mm_srai_epi32(_mm_add_epi32(s0, half), kShift);
    s1 = _mm_srai_epi32(_mm_add_epi32(s1, half), kShift);
    s2 = _mm_srai_epi32(_mm_add_epi32(s2, half), kShift);
    s3 = _mm_srai_epi32(_mm_add_epi32(s3, half), kShift);
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(s0, s1), _mm_packs_epi32(s2, s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), packed);
  }
  return std::max(from, end);
}
#endif

#if defined(__x86_64__)
// The same sums 32 bytes at a time. Every step works within 16-byte lanes,
// so each lane comes out exactly as the 16-byte version makes it.
__attribute__((target("avx2"))) std::size_t vertical_avx2(const std::uint8_t* const* rows_a,
                                                          const std::uint8_t* const* rows_b,
                                                          const std::int32_t* weights,
                                                          std::size_t pairs, std::size_t bytes,
                                                          std::uint8_t* out) {
  const std::size_t end = bytes & ~std::size_t{31};
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(1 << (kShift - 1));
  for (std::size_t i = 0; i < end; i += 32) {
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (std::size_t p = 0; p < pairs; ++p) {
      const __m256i w = _mm256_set1_epi32(weights[p]);
      __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows_a[p] + i));
      __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows_b[p] + i));
      __m256i alo = _mm256_unpacklo_epi8(va, zero), blo = _mm256_unpacklo_epi8(vb, zero);
      __m256i ahi = _mm256_unpackhi_epi8(va, zero), bhi = _mm256_unpackhi_epi8(vb, zero);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi16(alo, blo), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi16(alo, blo), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi16(ahi, bhi), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi16(ahi, bhi), w));
    }
    s0 = _mm256_srai_epi32(_mm256_add_epi32(s0, half), kShift);
    s1 = _mm256_srai_epi32(_mm256_add_epi32(s1, half), kShift);
    s2 = _mm256_srai_epi32(_mm256_add_epi32(s2, half), kShift);
    s3 = _mm256_srai_epi32(_mm256_add_epi32(s3, half), kShift);
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(s0, s1), _mm256_packs_epi32(s2, s3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  return end;
}

// Two output pixels at once, one in each 16-byte lane, each summed exactly
// as the one-pixel loop sums it; the one with fewer taps adds zero weights.
// Returns how many pixels it made (the width rounded down to even).
__attribute__((target("avx2"))) std::uint32_t horizontal_avx2(const std::uint8_t* src,
                                                              const Taps& taps, std::uint32_t width,
                                                              std::uint8_t* out) {
  const std::uint32_t end = width & ~1u;
  const __m256i zero = _mm256_setzero_si256();
  const __m256i half = _mm256_set1_epi32(1 << (kShift - 1));
  for (std::uint32_t x = 0; x < end; x += 2) {
    const std::int32_t* wa = &taps.pairs[std::size_t{x} * taps.pair_stride];
    const std::int32_t* wb = wa + taps.pair_stride;
    const std::uint8_t* pa = src + std::size_t{taps.first[x]} * 4;
    const std::uint8_t* pb = src + std::size_t{taps.first[x + 1]} * 4;
    const std::uint32_t pairs = (std::max(taps.count[x], taps.count[x + 1]) + 1) / 2;
    __m256i sum = zero;
    for (std::uint32_t j = 0; j < pairs; ++j, pa += 8, pb += 8) {
      __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa));
      __m128i vb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb));
      __m256i v = _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(va, vb));
      __m256i interleaved = _mm256_unpacklo_epi16(v, _mm256_srli_si256(v, 8));
      __m256i w = _mm256_set_m128i(_mm_set1_epi32(wb[j]), _mm_set1_epi32(wa[j]));
      sum = _mm256_add_epi32(sum, _mm256_madd_epi16(interleaved, w));
    }
    sum = _mm256_srai_epi32(_mm256_add_epi32(sum, half), kShift);
    __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(sum, zero), zero);
    std::int32_t a = _mm256_cvtsi256_si32(packed);
    std::int32_t b = _mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1));
    std::memcpy(out + std::size_t{x} * 4, &a, 4);
    std::memcpy(out + std::size_t{x} * 4 + 4, &b, 4);
  }
  return end;
}

bool has_avx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}
#else
bool has_avx2() {
  return false;
}
#endif

// One output row of the vertical pass: a weighted sum of source rows.
void vertical_row(const ImageView& picture, const Taps& taps, std::uint32_t y,
                  std::vector<std::int32_t>& acc, std::uint8_t* out) {
  const std::size_t bytes = std::size_t{picture.width} * 4;
  const std::int32_t* w = &taps.weights[std::size_t{y} * taps.stride];
  const std::uint32_t n = taps.count[y];
  auto row = [&](std::uint32_t k) { return picture.pixels + (taps.first[y] + k) * picture.stride; };
  std::size_t simd_end = 0;
  if (n <= 2 * kMaxPairs) {
    const std::uint8_t* rows_a[kMaxPairs];
    const std::uint8_t* rows_b[kMaxPairs];
    const std::int32_t* weights = &taps.pairs[std::size_t{y} * taps.pair_stride];
    std::size_t pairs = 0;
    for (std::uint32_t k = 0; k < n; k += 2, ++pairs) {
      rows_a[pairs] = row(k);
      rows_b[pairs] = k + 1 < n ? row(k + 1) : row(k);  // its weight is zero
    }
    if (has_avx2()) simd_end = vertical_avx2(rows_a, rows_b, weights, pairs, bytes, out);
#if defined(__SSE2__)
    simd_end = vertical_sse2(rows_a, rows_b, weights, pairs, simd_end, bytes, out);
#endif
  }
  std::fill(acc.begin() + static_cast<std::ptrdiff_t>(simd_end), acc.end(), 0);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint8_t* src = row(k);
    for (std::size_t i = simd_end; i < bytes; ++i)
      acc[i] += w[k] * src[i];
  }
  for (std::size_t i = simd_end; i < bytes; ++i)
    out[i] = to_byte(acc[i]);
}

// One output row of the horizontal pass. `src` is padded with zeros past its
// last pixel so whole pairs of taps can always be loaded.
void horizontal_row(const std::uint8_t* src, const Taps& taps, std::uint32_t width,
                    std::uint8_t* out) {
  std::uint32_t x = has_avx2() ? horizontal_avx2(src, taps, width, out) : 0;
  for (; x < width; ++x) {
    const std::uint8_t* p = src + std::size_t{taps.first[x]} * 4;
    const std::uint32_t n = taps.count[x];
#if defined(__SSE2__)
    const std::int32_t* w = &taps.pairs[std::size_t{x} * taps.pair_stride];
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (std::uint32_t j = 0; j < (n + 1) / 2; ++j, p += 8) {
      __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
      __m128i interleaved = _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8));
      sum = _mm_add_epi32(sum, _mm_madd_epi16(interleaved, _mm_set1_epi32(w[j])));
    }
    sum = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(1 << (kShift - 1))), kShift);
    __m128i packed = _mm_packus_epi16(_mm_packs_epi32(sum, zero), zero);
    std::int32_t pixel = _mm_cvtsi128_si32(packed);
    std::memcpy(out + std::size_t{x} * 4, &pixel, 4);
#else
    const std::int32_t* w = &taps.weights[std::size_t{x} * taps.stride];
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

namespace {

// The rows of a resize, made a band at a time by whichever thread claims the
// next band: helper threads take bands in order while the caller uses each
// finished one, so the encoder starts on the first rows long before the last
// are scaled.
class BandedResize {
 public:
  // Scales into `out`, width × height pixels tightly packed. With `ready`,
  // each band first waits for the source rows it reads; the picture's first
  // row is row `top` of those `ready` counts.
  BandedResize(const ImageView& picture, std::uint32_t width, std::uint32_t height,
               std::uint8_t* out, const StripsReady* ready = nullptr, std::uint32_t top = 0)
      : picture_(picture),
        ready_(ready),
        top_(top),
        width_(width),
        height_(height),
        vertical_(make_taps(picture.height, height)),
        horizontal_(make_taps(picture.width, width)),
        out_(out),
        bands_((height + kBandRows - 1) / kBandRows),
        done_(std::make_unique<std::atomic<bool>[]>(bands_)) {}
  BandedResize(const BandedResize&) = delete;
  BandedResize& operator=(const BandedResize&) = delete;
  // Helpers still at work finish their band and claim no more.
  ~BandedResize() {
    next_.store(bands_);
    for (auto& helper : helpers_)
      helper.wait();
  }

  // Starts helpers that scale bands until none is left; fewer (or none) when
  // the system has no thread to give, and the caller then does the bands.
  void start_helpers(std::uint32_t count) {
    count = std::min(count, bands_ - 1);
    for (std::uint32_t i = 0; i < count; ++i) {
      try {
        helpers_.push_back(std::async(std::launch::async, [this] {
          Scratch scratch(picture_.width, horizontal_);
          for (std::uint32_t band = next_.fetch_add(1); band < bands_; band = next_.fetch_add(1))
            scale(band, scratch);
        }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  std::uint32_t bands() const { return bands_; }
  std::uint32_t first_row(std::uint32_t band) const { return band * kBandRows; }
  std::uint32_t rows(std::uint32_t band) const {
    return std::min(kBandRows, height_ - first_row(band));
  }
  std::size_t stride() const { return std::size_t{width_} * 4; }
  // Some source rows could not be read: the bands waiting for them are empty.
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  const std::uint8_t* row(std::uint32_t y) const { return out_ + y * stride(); }

  // Waits for the band to be done, scaling it here if no one has claimed it.
  void wait_for(std::uint32_t band) {
    while (!done_[band].load(std::memory_order_acquire)) {
      std::uint32_t unclaimed = band;
      if (next_.compare_exchange_strong(unclaimed, band + 1)) {
        scale(band, own_);
        return;
      }
      done_[band].wait(false, std::memory_order_acquire);
    }
  }

  // Every band, the caller helping with whatever is left.
  void finish() {
    for (std::uint32_t band = next_.fetch_add(1); band < bands_; band = next_.fetch_add(1))
      scale(band, own_);
    for (std::uint32_t band = 0; band < bands_; ++band)
      wait_for(band);
  }

 private:
  static constexpr std::uint32_t kBandRows = 16;

  // One row of the first pass, and its sums where SIMD does not reach.
  struct Scratch {
    // The middle row is followed by zeros as far as any output's last pair
    // of taps can reach.
    Scratch(std::uint32_t width, const Taps& horizontal)
        : middle((std::size_t{width} + horizontal.pair_stride * 2 + 2) * 4, 0),
          acc(std::size_t{width} * 4) {}
    std::vector<std::uint8_t> middle;
    std::vector<std::int32_t> acc;
  };

  // Rows first, one at a time, each passed straight on to the columns: the
  // only buffers are one row wide.
  void scale(std::uint32_t band, Scratch& scratch) {
    const std::uint32_t end = first_row(band) + rows(band);
    const std::uint32_t reach = vertical_.first[end - 1] + vertical_.count[end - 1];
    if (ready_ != nullptr &&
        !ready_->wait_for(top_ + vertical_.first[first_row(band)], top_ + reach)) {
      failed_.store(true, std::memory_order_release);
      done_[band].store(true, std::memory_order_release);
      done_[band].notify_all();
      return;
    }
    for (std::uint32_t y = first_row(band); y < end; ++y) {
      vertical_row(picture_, vertical_, y, scratch.acc, scratch.middle.data());
      horizontal_row(scratch.middle.data(), horizontal_, width_, out_ + y * stride());
    }
    done_[band].store(true, std::memory_order_release);
    done_[band].notify_all();
  }

  const ImageView picture_;
  const StripsReady* const ready_;
  const std::uint32_t top_;
  const std::uint32_t width_, height_;
  const Taps vertical_, horizontal_;
  std::uint8_t* const out_;
  const std::uint32_t bands_;
  std::unique_ptr<std::atomic<bool>[]> done_;
  std::atomic<std::uint32_t> next_{0};
  std::atomic<bool> failed_{false};
  Scratch own_{picture_.width, horizontal_};
  std::vector<std::future<void>> helpers_;
};

std::uint32_t helper_count() {
  return std::clamp<std::uint32_t>(std::thread::hardware_concurrency(), 1, kResizeThreads) - 1;
}

}  // namespace

std::vector<std::uint8_t> resize(const ImageView& picture, std::uint32_t width,
                                 std::uint32_t height) {
  std::vector<std::uint8_t> result(std::size_t{width} * height * 4);
  BandedResize bands(picture, width, height, result.data());
  bands.start_helpers(helper_count());
  bands.finish();
  return result;
}

namespace {

// encode_jpeg on a picture whose rows may still be arriving (see BandedResize).
std::expected<Encoded, std::string> encode_as_ready(const ImageView& picture, int quality,
                                                    const StripsReady* ready, std::uint32_t top) {
  auto [width, height] = scaled_size(picture.width, picture.height);
  if (picture.pixels == nullptr) return std::unexpected(std::string("No pixels to encode"));
  auto writer = JpegWriter::begin(width, height, picture.order, quality);
  if (!writer) return std::unexpected(writer.error());
  if (width == picture.width && height == picture.height) {
    if (ready != nullptr && !ready->wait_for(top, top + height))
      return std::unexpected(std::string(kUnreadScreen));
    if (auto written = writer->write(picture.pixels, picture.stride, height); !written)
      return std::unexpected(written.error());
  } else {
    // Each band goes to the encoder as soon as it is scaled. The rows are
    // left unset until then: the helpers, not this thread, touch the memory
    // first.
    auto scaled = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{width} * height * 4);
    BandedResize bands(picture, width, height, scaled.get(), ready, top);
    bands.start_helpers(helper_count());
    for (std::uint32_t band = 0; band < bands.bands(); ++band) {
      bands.wait_for(band);
      if (bands.failed()) return std::unexpected(std::string(kUnreadScreen));
      auto written =
          writer->write(bands.row(bands.first_row(band)), bands.stride(), bands.rows(band));
      if (!written) return std::unexpected(written.error());
    }
  }
  auto jpeg = writer->finish();
  if (!jpeg) return std::unexpected(jpeg.error());
  return Encoded{width, height, std::move(*jpeg)};
}

}  // namespace

std::expected<Encoded, std::string> encode_jpeg(const ImageView& picture, int quality) {
  return encode_as_ready(picture, quality, nullptr, 0);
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
  return compose_while_reading({std::move(grab), nullptr}, x, y, keep, boxed, start, masks, scope);
}

std::expected<Capture, std::string> compose_while_reading(
    OpenGrab open, std::int32_t x, std::int32_t y, const std::optional<Box>& keep,
    const std::optional<Rect>& boxed, runtime::Instant start, const std::vector<Box>& masks,
    const std::optional<Box>& scope) {
  const Image& image = open.grab.image;
  const Rect& display = open.grab.display;
  Mapping mapping{display, image.width / display.w, image.height / display.h, image.width,
                  image.height};

  // Each strip is masked as soon as it is read, before anything scales it.
  std::optional<PixelBox> kept;
  if (keep) kept = mapping.map(*keep);
  std::vector<PixelBox> black;
  for (const Box& mask : masks)
    black.push_back(mapping.map(mask));
  std::optional<PixelBox> scoped;
  if (scope) scoped = mapping.map(*scope);
  auto paint = [&](Span rows) {
    for (const PixelBox& mask : black)
      paint_mask(image, mask, kept, rows);
    if (scoped) paint_outside(image, *scoped, rows);
  };

  // Recognition reads the painted picture, which nothing writes from then
  // on, so it shares the buffer instead of copying it.
  Capture capture;
  capture.words = std::make_shared<ocr::Words>();
  auto recognise = [&image, &display, words = capture.words] {
    ocr::start(image.pixels, image.width, image.height, display, words);
  };

  // The closer crop, in pixels.
  std::optional<CropChoice> crop = choose_crop(x, y, keep, boxed, display);
  std::optional<ImageView> cut;
  std::uint32_t cut_top = 0;
  if (crop) {
    auto whole_px = [](double v) { return v > 0 ? static_cast<std::uint32_t>(v) : 0u; };
    std::uint32_t cx = std::min(whole_px((crop->rect.x - display.x) * mapping.sx), image.width);
    std::uint32_t cy = std::min(whole_px((crop->rect.y - display.y) * mapping.sy), image.height);
    std::uint32_t cw = std::min(whole_px(crop->rect.w * mapping.sx), image.width - cx);
    std::uint32_t ch = std::min(whole_px(crop->rect.h * mapping.sy), image.height - cy);
    if (cw >= 100 && ch >= 100) {
      cut = ImageView{image.pixels.get() + cy * image.stride + std::size_t{cx} * 4, cw, ch,
                      image.stride, image.order};
      cut_top = cy;
    }
  }

  // Strips small enough that the first bands can be scaled while the rest of
  // the picture is still on its way from the display. They are read from the
  // top of the screen and from the top of the crop by turns, so that both
  // encoders start early.
  constexpr std::uint32_t kStripRows = 128;
  StripsReady ready(image.height, kStripRows, !open.read);
  auto read_all = [&] {
    std::vector<bool> done(ready.count(), false);
    std::uint32_t cursors[] = {0, cut_top / kStripRows};
    for (std::uint32_t left = ready.count(); left > 0;) {
      for (std::uint32_t& strip : cursors) {
        while (strip < ready.count() && done[strip])
          ++strip;
        if (strip == ready.count()) strip = 0;  // past the bottom: whatever is left above
        while (done[strip])
          ++strip;
        Span rows = ready.rows(strip, image.height);
        if (!open.read(rows.begin, rows.end)) return ready.fail();
        paint(rows);
        ready.land(strip);
        done[strip] = true;
        if (--left == 0) break;
      }
    }
    recognise();
  };
  std::future<void> reading;
  if (!open.read) {
    paint({0, image.height});
    recognise();
  } else {
    try {
      reading = std::async(std::launch::async, read_all);
    } catch (const std::system_error&) {
      read_all();  // no thread to be had: the whole picture first
    }
  }

  // The closer crop is scaled and encoded on a second thread, with its own
  // encoder, while this one does the whole screen; both read the same pixels.
  std::future<std::expected<Encoded, std::string>> zoom;
  if (cut) {
    zoom = std::async(std::launch::async, [cut = *cut, &ready, cut_top] {
      return encode_as_ready(cut, kZoomQuality, &ready, cut_top);
    });
  }

  ImageView whole{image.pixels.get(), image.width, image.height, image.stride, image.order};
  auto screen = encode_as_ready(whole, kScreenQuality, &ready, 0);
  if (zoom.valid()) zoom.wait();
  if (reading.valid()) reading.wait();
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

std::expected<Grab, std::string> grab_display_at(std::int32_t x, std::int32_t y) {
  auto open = open_display_at(x, y);
  if (!open) return std::unexpected(open.error());
  if (!open->read(0, open->grab.image.height)) return std::unexpected(std::string(kUnreadScreen));
  return std::move(open->grab);
}

std::expected<Capture, std::string> capture_screen(std::int32_t x, std::int32_t y,
                                                   const std::optional<Box>& keep,
                                                   const std::optional<Rect>& boxed,
                                                   runtime::Instant start,
                                                   const std::vector<Box>& masks,
                                                   const std::optional<Box>& scope) {
  auto open = open_display_at(x, y);
  if (!open) return std::unexpected(open.error());
  return compose_while_reading(std::move(*open), x, y, keep, boxed, start, masks, scope);
}

}  // namespace zolt::capture
