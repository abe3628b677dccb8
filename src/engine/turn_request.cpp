/*
 * Builds the JSON turn request from a question, a look at the screen and the user's settings.
 * Positions arrive as global points, and turn_request maps them through to_pixels, so element
 * boxes and the cursor share the screen image's pixel grid. Elements are filtered by display
 * before they get ids, and optional extras are added last.
 */
#include "engine/turn_request.h"

#include <cmath>

#include "foundation/settings.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using nlohmann::json;

std::string base64(const std::vector<std::uint8_t>& bytes) {
  return text::base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

json image(const capture::Jpeg& jpeg, bool with_note) {
  json out = {{"height", jpeg.height},
              {"id", jpeg.name},
              {"jpeg", base64(jpeg.jpeg)},
              {"width", jpeg.width}};
  if (with_note) out["note"] = jpeg.note;
  return out;
}

bool on_display(double v, double origin, double size) {
  return origin <= v && v <= origin + size;
}

}  // namespace

// Shifts to the display's origin, then scales: point 500 on a display that starts at 100 and is
// 800 points wide, in a 1600 pixel image, gives 400 * 1600 / 800 = 800. A zero size divides to
// infinity or NaN, which the finite check turns into 0. Points outside the display are not
// clamped.
double to_pixels(double point, double origin, double size_points, std::uint32_t pixels) {
  double v = std::round((point - origin) * static_cast<double>(pixels) / size_points);
  return std::isfinite(v) ? v : 0.0;
}

json turn_request(std::uint32_t turn, std::string_view transcript, const Look& look,
                  const RequestExtras& extras) {
  const capture::Capture& cap = look.capture;
  auto px = [&](double x) {
    return to_pixels(x, cap.display_x, cap.display_width, cap.screen.width);
  };
  auto py = [&](double y) {
    return to_pixels(y, cap.display_y, cap.display_height, cap.screen.height);
  };

  json elements = json::array();
  for (const uia::imp::Element& e : look.elements) {
    double cx = (e.left + e.right) / 2;
    double cy = (e.top + e.bottom) / 2;
    // The centre decides, edges included, so an element across the border can stay, and its box
    // may then reach outside the image.
    if (!on_display(cx, cap.display_x, cap.display_width) ||
        !on_display(cy, cap.display_y, cap.display_height)) {
      continue;
    }
    // Ids are numbered after filtering and have no gaps: if the second of three elements is
    // skipped, the third becomes "e2".
    elements.push_back({{"box", {px(e.left), py(e.top), px(e.right), py(e.bottom)}},
                        {"id", "e" + std::to_string(elements.size() + 1)},
                        {"name", e.name},
                        {"role", e.role}});
  }

  json images = json::array({image(cap.screen, false)});
  if (cap.zoom) images.push_back(image(*cap.zoom, true));

  json request = {
      {"t", protocol::link_kind::turn},
      {"id", turn},
      {"transcript", transcript},
      {"images", std::move(images)},
      {"elements", std::move(elements)},
      {"cursor", {{"x", px(look.cursor.x)}, {"y", py(look.cursor.y)}}},
      {"app", {{"process", look.front_window.owner}, {"title", look.front_window.title}}},
      {"lasso", look.lasso},
      {"abilities",
       {{"act", settings::ui::allow_actions(extras.ui)},
        {"code", settings::ui::allow_code_edits(extras.ui)},
        {"files", settings::ui::allow_files(extras.ui)}}},
      {"analytics", settings::ui::analytics_mode(extras.ui)},
  };
  // An extra that is unset leaves its key out instead of sending null.
  if (extras.tour) request["tour"] = *extras.tour;
  if (extras.walk) request["walk"] = *extras.walk;
  if (!extras.library.empty()) {
    json titles = json::array();
    // Titles come newest first, so the limit drops the oldest: of 25 titles the first 20 are sent.
    for (std::size_t i = 0; i < extras.library.size() && i < kRequestDrawings; ++i) {
      titles.push_back(extras.library[i]);
    }
    request["library"] = std::move(titles);
  }
  if (extras.drawing) request["drawing"] = {{"title", *extras.drawing}};
  return request;
}

}  // namespace zolt::controller
