#pragma once
// The turn request {"t":"turn",...}: the question, the look at the screen in
// the screen image's pixels, and what the user allows. Built in one go on the
// controller's thread; nothing here reads files or waits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/look.h"

namespace zolt::controller {

inline constexpr std::size_t kRequestDrawings = 20;

// What the request carries besides the question and the look.
struct RequestExtras {
  nlohmann::json ui;                   // the preference map as stored now
  std::optional<std::string> tour;     // the onboarding-tour step last reported
  std::vector<std::string> library;    // saved drawings' titles, newest first
  std::optional<std::string> drawing;  // the title of the drawing on screen
  std::optional<nlohmann::json> walk;  // where a walkthrough stands
};

// A global point on one axis in the screen image's pixels, rounded half away
// from zero; 0 when the display has no size.
double to_pixels(double point, double origin, double size_points, std::uint32_t pixels);

nlohmann::json turn_request(std::uint32_t turn, std::string_view transcript, const Look& look,
                            const RequestExtras& extras);

}  // namespace zolt::controller
