#pragma once
// What one look at the screen saw: the capture, the accessibility elements of
// the front window near the point, which window was in front, and the point.
// Kept per turn until the turn request takes it.
#include <cstdint>
#include <vector>

#include "desktop/capture.h"
#include "desktop/uia.h"
#include "desktop/win.h"

namespace zolt::controller {

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const Point&) const = default;
};

struct Look {
  capture::Capture capture;
  std::vector<uia::imp::Element> elements;  // at most 160, nearest first
  win::imp::FrontWindow front_window;       // empty texts and number 0 when none
  Point cursor;                             // the pointer, or the region's centre
  bool lasso = false;                       // taken of a lassoed region
};

}  // namespace zolt::controller
