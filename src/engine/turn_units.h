#pragma once
// The answer's units as the controller keeps them until they play, and the
// pure rules that turn the backend's unit objects into screen geometry and
// hold times.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/capture.h"
#include "desktop/ocr.h"

namespace zolt::controller {

// What the assistant does itself for a walkthrough step.
struct Action {
  std::string action = "done";
  std::string url;
  std::string text;
  std::string keys;  // one chord text, "ctrl+s"
  bool operator==(const Action&) const = default;
};

// One walkthrough step, kept until its unit starts playing.
struct WalkUnit {
  std::optional<capture::Rect> rect;
  std::string goal;
  std::string expect = "click";
  std::optional<Action> action;
  bool operator==(const WalkUnit&) const = default;
};

// One code-fix proposal, kept until its unit starts playing.
struct Proposal {
  std::string file;
  nlohmann::json edits;  // null when the unit had none
  std::optional<capture::Rect> rect;
};

inline constexpr std::uint64_t kDefaultHoldMs = 1500;
inline constexpr std::uint32_t kSilentUnitMs = 900;

// How long marks of a unit kind stay after the answer.
std::uint64_t unit_hold_ms(std::string_view kind);
// How long an unvoiced unit stays up: 60 ms a character, 1.2 s to 6 s.
std::uint32_t reading_ms(std::string_view caption);

// A non-negative JSON integer truncated to 16 bits; anything else is 0.
std::uint16_t read_u16(const nlohmann::json& value);

// {"h","w","x","y"}.
nlohmann::json rect_json(const capture::Rect& rect);

// A target {"image","box"} from image pixels to global points; none when the
// box is not exactly four numbers.
std::optional<capture::Rect> look_target(const capture::Capture& capture,
                                         const nlohmann::json& target);

// A mark's rectangle grown to the recognised words it covers, when they
// agree with it; unchanged otherwise.
capture::Rect snap_to_words(const capture::Rect& mark, const std::vector<ocr::Word>& words);

// Bounding box of {"x","y","w","h"} objects; values that are not numbers are
// skipped. None when nothing contributes.
std::optional<capture::Rect> union_rect(const std::vector<nlohmann::json>& rects);

Action read_action(const nlohmann::json& unit);

// A window title without the unsaved-change markers editors put around it.
std::string clean_title(std::string_view title);

}  // namespace zolt::controller
