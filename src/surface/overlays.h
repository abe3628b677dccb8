#pragma once
// One click-through overlay per display, and who decides whether the
// overlays may appear in screen captures.
//
// X11 cannot keep a mapped window out of a grab of the screen, so the
// program's own captures stop the overlays painting for the length of the
// capture. One owner, on the main thread, holds the show-in-recordings
// preference and the number of running captures and applies both; a
// capturing worker asks it and waits for the acknowledgement before it
// grabs, so no capture of the program's can contain an overlay pixel, and a
// preference change never waits for a capture.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace zolt::runtime {
class MainThread;
}

namespace zolt::surface {

// One display as the display list gives it; a value that cannot be read
// takes its fallback (0, 0, 1920, 1080).
struct OverlayDisplay {
  std::optional<std::int64_t> x, y, w, h;
};

// "index.html?view=overlay&ox=..&oy=..&w=..&h=..&scale=1&nw=..&nh=..&mac=true"
std::string overlay_url(const OverlayDisplay& display, std::int32_t notch_w, std::int32_t notch_h);

// Builds "overlay-<n>" for every display, framed to it, passive, shown.
std::expected<void, std::string> build_overlays(shell::Shell& app);

// Stores `show` into the flag and makes the overlays capturable in recordings
// (or not) through the main-thread owner. Any thread; never waits for a
// capture.
void set_show_in_recordings(runtime::MainThread& main, std::shared_ptr<std::atomic<bool>> flag,
                            bool show);

// Process-wide: held by one AnalysisCapture at a time.
std::mutex& capture_lock();

// Held around one of the program's own screen captures: while it lives, no
// overlay paints and none counts as capturable.
class AnalysisCapture {
 public:
  explicit AnalysisCapture(runtime::MainThread& main);
  ~AnalysisCapture();
  AnalysisCapture(const AnalysisCapture&) = delete;
  AnalysisCapture& operator=(const AnalysisCapture&) = delete;

  // False when the main loop had ended and could not acknowledge.
  bool acknowledged() const { return acknowledged_; }

 private:
  runtime::MainThread& main_;
  std::unique_lock<std::mutex> lock_;
  bool acknowledged_ = false;
};

// The owner's state, main thread only: what the overlays' capture
// visibility is now, for tests.
struct CaptureVisibility {
  bool show = false;        // the preference
  int capturing = 0;        // running AnalysisCaptures
  bool painted = true;      // the overlays draw on screen
  bool capturable = false;  // shown = preference and not capturing
};
CaptureVisibility capture_visibility();

// ---- Platform layer (overlays_x11.cpp) -----------------------------------

// The X displays for the overlays, the primary first.
std::expected<std::vector<OverlayDisplay>, std::string> overlay_displays();
// Starts or stops a window painting: an empty bounding shape leaves what lies
// beneath it on screen. Waits until the X server has applied it. Main thread.
void set_overlay_painted(shell::NativeWindow window, bool painted);

}  // namespace zolt::surface
