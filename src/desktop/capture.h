#pragma once
// The picture that goes with a spoken question: the display under a point,
// sensitive windows painted black, encoded as a whole-display JPEG and a
// closer crop of what the user most likely means.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/ocr.h"
#include "runtime/clock.h"

namespace zolt::capture {

// A rectangle in global points, (x, y) its top-left corner.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  // {"x", "y", "w", "h"} in that order, numbers unchanged.
  static nlohmann::ordered_json serialize(const Rect& rect);
  bool operator==(const Rect&) const = default;
};

// (left, top, right, bottom) in global points.
using Box = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t>;

struct Jpeg {
  std::string name;  // "screen" or "zoom"
  std::vector<std::uint8_t> jpeg;
  std::string note;  // empty for "screen"
  Rect rect;         // the area shown, in global points
  std::uint32_t width = 0, height = 0;
};

struct Capture {
  Jpeg screen;
  std::optional<Jpeg> zoom;
  std::shared_ptr<ocr::Words> words;
  double display_x = 0, display_y = 0, display_width = 0, display_height = 0;
  std::uint64_t time = 0;  // ms from the caller's start instant to the end
};

inline constexpr std::string_view kBoxedNote = "exactly the area they just boxed with the mouse";
inline constexpr std::string_view kWindowNote = "a closer view of the active window";
inline constexpr std::string_view kPointerNote = "a closer view around their mouse pointer";

// The error of a look whose picture could not be read from the display.
inline constexpr std::string_view kUnreadScreen = "Couldn't read the screen image";

// Byte order of a 4-byte pixel; the fourth byte is alpha or unused.
enum class PixelOrder { Rgba, Bgra };

// Pixels of a captured display, 4 bytes each, rows `stride` bytes apart.
struct Image {
  std::shared_ptr<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  PixelOrder order = PixelOrder::Rgba;
};

struct ImageView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0, height = 0;
  std::size_t stride = 0;
  PixelOrder order = PixelOrder::Rgba;
};

struct Encoded {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> jpeg;
};

// A display's picture and its frame in points (the picture may have more
// pixels than the display has points).
struct Grab {
  Image image;
  Rect display;
};

std::expected<Capture, std::string> capture_screen(std::int32_t x, std::int32_t y,
                                                   const std::optional<Box>& keep,
                                                   const std::optional<Rect>& boxed,
                                                   runtime::Instant start,
                                                   const std::vector<Box>& masks,
                                                   const std::optional<Box>& scope);

// Shrinks to at most 1568 pixels a side and about 1.15 million in all, then
// encodes a baseline JPEG without chroma subsampling. Quality 50-100.
std::expected<Encoded, std::string> encode_jpeg(const ImageView& picture, int quality);

// ---- The steps, exposed for tests and the benchmark --------------------

// Everything after the grab: masks, scope, text recognition, both pictures.
std::expected<Capture, std::string> compose(Grab grab, std::int32_t x, std::int32_t y,
                                            const std::optional<Box>& keep,
                                            const std::optional<Rect>& boxed,
                                            runtime::Instant start, const std::vector<Box>& masks,
                                            const std::optional<Box>& scope);

// Reads rows [from, to) of a grab's picture into place; false when the
// display could not be read. Called from one thread at a time, top to bottom.
using ReadRows = std::function<bool(std::uint32_t from, std::uint32_t to)>;

// A display and the memory for its picture, not yet read.
struct OpenGrab {
  Grab grab;
  ReadRows read;
};

// compose() while the picture is still being read, a strip at a time: each
// strip is masked and scaled while the next one is read.
std::expected<Capture, std::string> compose_while_reading(
    OpenGrab open, std::int32_t x, std::int32_t y, const std::optional<Box>& keep,
    const std::optional<Rect>& boxed, runtime::Instant start, const std::vector<Box>& masks,
    const std::optional<Box>& scope);

// The display under (x, y), ready to be read (capture_x11.cpp).
std::expected<OpenGrab, std::string> open_display_at(std::int32_t x, std::int32_t y);

// The display under (x, y) and its picture, read whole.
std::expected<Grab, std::string> grab_display_at(std::int32_t x, std::int32_t y);

// The size encode_jpeg sends for a picture of w × h pixels.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height);

struct CropChoice {
  Rect rect;  // clipped to the display
  std::string_view note;
  bool boxed = false;
};
// Which closer view to cut, in points; nothing when it would be under 100
// points either way.
std::optional<CropChoice> choose_crop(std::int32_t x, std::int32_t y,
                                      const std::optional<Box>& keep,
                                      const std::optional<Rect>& boxed, const Rect& display);

// Triangle-filter resize of a 4-byte-pixel picture to exactly w × h; the
// result is tightly packed in the same byte order.
std::vector<std::uint8_t> resize(const ImageView& picture, std::uint32_t width,
                                 std::uint32_t height);

}  // namespace zolt::capture
