#pragma once
// The messages the chord and event-tap threads send to the controller.
#include <cstdint>

namespace zolt::hotkey {

// One-byte chord event on the chord queue.
enum class Chord : std::uint8_t {
  Release = 0,
  ReleaseShifted = 1,
  Press = 2,
  ShiftAdded = 3,
  Tap = 5,
  DoubleTap = 6,
};

enum class InputKind : std::int32_t {
  Click = 0,
  Scroll = 1,
  LassoStart = 2,
  LassoMove = 3,
  LassoEnd = 4,
  Enter = 5,
  Escape = 6,
};

// A pointer or key event in global points (top-left origin); Enter and Escape
// carry no position (0, 0).
struct Input {
  InputKind kind = InputKind::Click;
  std::int32_t x = 0;
  std::int32_t y = 0;
};
static_assert(sizeof(Input) == 12);

}  // namespace zolt::hotkey
