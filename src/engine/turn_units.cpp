/*
 * Turns unit objects received as JSON into hold times, screen rectangles, actions and tidy titles.
 * look_target goes the opposite way from to_pixels in the turn request: it scales a box in image
 * pixels back to global points, the space snap_to_words and union_rect also work in. The functions
 * share no state, and malformed JSON yields a default or an empty optional instead of an
 * exception.
 */
#include "engine/turn_units.h"
#include "zolt/protocol.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/text.h"

namespace zolt::controller {

namespace {

using nlohmann::json;

constexpr double kMinTargetSide = 2;

// A value of the wrong type counts as missing, so get never throws on it.
std::string text_or(const json& unit, const char* key, std::string fallback) {
  auto it = unit.find(key);
  return it != unit.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

}  // namespace

std::uint64_t unit_hold_ms(std::string_view kind) {
  if (kind == protocol::unit_kind::show) return 4500;
  if (kind == protocol::unit_kind::point) return 2250;
  if (kind == protocol::unit_kind::diagram || kind == protocol::unit_kind::illustration)
    return 30000;
  return kDefaultHoldMs;
}

// Up to 20 characters give the 1200 ms floor, 50 give 3000 ms, and 100 or more give 6000 ms.
// Limiting the count first keeps the product small for any caption length.
std::uint32_t reading_ms(std::string_view caption) {
  std::size_t n = std::min<std::size_t>(text::count_chars(caption), 100);
  return static_cast<std::uint32_t>(std::clamp<std::size_t>(60 * n, 1200, 6000));
}

std::uint16_t read_u16(const json& value) {
  // is_number_integer is also true for unsigned values, so this test comes first and leaves just
  // signed storage to the next one. Truncation keeps the low 16 bits: 65541 becomes 5.
  if (value.is_number_unsigned()) return static_cast<std::uint16_t>(value.get<std::uint64_t>());
  if (value.is_number_integer()) {
    std::int64_t v = value.get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint16_t>(v);
  }
  return 0;
}

json rect_json(const capture::Rect& r) {
  return {{"h", r.h}, {"w", r.w}, {"x", r.x}, {"y", r.y}};
}

std::optional<capture::Rect> look_target(const capture::Capture& capture, const json& target) {
  if (!target.is_object()) return std::nullopt;
  auto image = target.find("image");
  // A zoom target falls back to the screen image when the capture has no zoom.
  bool zoom = image != target.end() && image->is_string() && *image == "zoom" && capture.zoom;
  const capture::Jpeg& jpeg = zoom ? *capture.zoom : capture.screen;
  auto box = target.find("box");
  if (box == target.end() || !box->is_array()) return std::nullopt;
  std::vector<double> v;
  for (const json& n : *box) {
    if (n.is_number()) v.push_back(n.get<double>());
  }
  if (v.size() != 4 || jpeg.width == 0 || jpeg.height == 0) return std::nullopt;
  // Points per image pixel: a rect 1000 points wide in a 2000 pixel image gives 0.5, so pixel 200
  // lies 100 points right of the rect's left edge.
  double sx = jpeg.rect.w / jpeg.width;
  double sy = jpeg.rect.h / jpeg.height;
  double x1 = jpeg.rect.x + v[0] * sx;
  double y1 = jpeg.rect.y + v[1] * sy;
  double x2 = jpeg.rect.x + v[2] * sx;
  double y2 = jpeg.rect.y + v[3] * sy;
  // Corners may come in either order, and a box without width or height still gets a side of
  // kMinTargetSide points.
  return capture::Rect{std::min(x1, x2), std::min(y1, y2),
                       std::max(std::abs(x2 - x1), kMinTargetSide),
                       std::max(std::abs(y2 - y1), kMinTargetSide)};
}

// The result is the padded bounding box of the matching words, not a union with the mark, so a
// loose mark can also shrink. The mark comes back unchanged when it has no area, no word matches,
// or the matches spread too far vertically.
capture::Rect snap_to_words(const capture::Rect& r, const std::vector<ocr::Word>& words) {
  if (words.empty() || !(r.w > 0) || !(r.h > 0)) return r;
  double left = std::numeric_limits<double>::infinity();
  double top = left;
  double right = -left;
  double bottom = -left;
  double tallest = 0;
  bool any = false;
  for (const ocr::Word& w : words) {
    // The word's vertical centre may lie outside the mark by 45% of the word's height, at least 4
    // points: a 20 point word gets 9.
    double tol = std::max(0.45 * w.h, 4.0);
    double centre = w.y + w.h / 2;
    if (centre < r.y - tol || centre > r.y + r.h + tol) continue;
    // More than half the word's width must fall within the mark widened by 10 on each side. For a
    // mark from 100 to 200, a word from 195 to 235 overlaps by 15 of 40 and is left out.
    double overlap = std::min(w.x + w.w, r.x + r.w + 10) - std::max(w.x, r.x - 10);
    if (!(overlap > w.w / 2)) continue;
    any = true;
    tallest = std::max(tallest, w.h);
    left = std::min(left, w.x);
    top = std::min(top, w.y);
    right = std::max(right, w.x + w.w);
    bottom = std::max(bottom, w.y + w.h);
  }
  if (!any) return r;
  double m = std::max(1.0, tallest);
  // Words much taller together than the mark suggest it caught neighbouring lines. With a mark 20
  // high and a tallest word of 16, the limit is 20 + 40 = 60.
  if (bottom - top > r.h + 2.5 * m) return r;
  double pad_x = std::clamp(0.25 * m, 2.0, 8.0);
  double pad_y = std::clamp(0.18 * m, 2.0, 6.0);
  return {left - pad_x, top - pad_y, right - left + 2 * pad_x, bottom - top + 2 * pad_y};
}

std::optional<capture::Rect> union_rect(const std::vector<json>& rects) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double left = kInf, top = kInf, right = -kInf, bottom = -kInf;
  auto num = [](const json& r, const char* key) -> std::optional<double> {
    auto it = r.find(key);
    if (it == r.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  for (const json& r : rects) {
    if (!r.is_object()) continue;
    auto x = num(r, "x"), y = num(r, "y"), w = num(r, "w"), h = num(r, "h");
    if (x) left = std::min(left, *x);
    if (y) top = std::min(top, *y);
    if (x && w) right = std::max(right, *x + *w);
    if (y && h) bottom = std::max(bottom, *y + *h);
  }
  // An edge still at infinity never received a number, so there is no complete box. Edges are
  // collected separately, so an object lacking "w" can still set the left edge.
  if (left == kInf || top == kInf || right == -kInf || bottom == -kInf) return std::nullopt;
  return capture::Rect{left, top, right - left, bottom - top};
}

Action read_action(const json& unit) {
  Action a;
  if (!unit.is_object()) return a;
  a.action = text_or(unit, "action", "done");
  a.url = text_or(unit, "url", "");
  a.text = text_or(unit, "text", "");
  // The wire form is one chord text; a list of key words is joined into one.
  auto keys = unit.find("keys");
  if (keys != unit.end() && keys->is_string()) {
    a.keys = keys->get<std::string>();
  } else if (keys != unit.end() && keys->is_array()) {
    // Entries that are not strings are skipped: ["ctrl", 5, "s"] becomes "ctrl+s".
    for (const json& k : *keys) {
      if (!k.is_string()) continue;
      if (!a.keys.empty()) a.keys.push_back('+');
      a.keys += k.get<std::string>();
    }
  }
  return a;
}

std::string clean_title(std::string_view title) {
  static constexpr std::string_view kBullet = "\u2022";
  static constexpr std::string_view kCircle = "\u25CF";
  std::string_view rest = title;
  // Spaces and markers can alternate in any order, so stripping repeats until neither leads the
  // title.
  for (;;) {
    if (!rest.empty() && (rest.front() == ' ' || rest.front() == '*')) {
      rest.remove_prefix(1);
    } else if (rest.starts_with(kBullet)) {
      rest.remove_prefix(kBullet.size());
    } else if (rest.starts_with(kCircle)) {
      rest.remove_prefix(kCircle.size());
    } else {
      break;
    }
  }
  std::string out(rest);
  const std::string marker = " " + std::string(kCircle);
  // The search resumes at the erased position, so adjacent markers are all removed, also in
  // mid-title: "a ● ● b" becomes "a b".
  for (std::size_t at = 0; (at = out.find(marker, at)) != std::string::npos;) {
    out.erase(at, marker.size());
  }
  return text::trim_unicode(out);
}

}  // namespace zolt::controller
