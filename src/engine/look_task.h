#pragma once
// The screen look: on the blocking pool, the front window is checked against
// the blocked list, the display under the point is captured with sensitive
// windows blacked out while the overlays stay out of the picture, and the
// accessibility elements of the front window are read at the same time. The
// result goes back to the controller as Internal::Look or Internal::Blocked.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/controller/controller_seams.h"
#include "engine/look.h"
#include "runtime/channel.h"
#include "runtime/clock.h"

namespace zolt::controller {

// Held around one of the program's own captures; releasing it makes the
// overlays capturable again and frees the capture lock.
class CaptureHold {
 public:
  virtual ~CaptureHold() = default;
};

// The windows' capture guard (AnalysisCapture).
class AnalysisCaptures {
 public:
  virtual ~AnalysisCaptures() = default;
  // Waits for the capture lock; hides the overlays from capture when the
  // show-in-recordings preference is set. Never fails.
  virtual std::unique_ptr<CaptureHold> hold(bool show_in_recordings) = 0;
};

using capture::Box;

// What a look reads from the desktop.
class LookDesk {
 public:
  virtual ~LookDesk() = default;
  // The pointer in global points; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
  virtual win::imp::FrontWindow front_window() = 0;
  // The preference map as settings.json holds it now.
  virtual nlohmann::json ui_settings() = 0;
  // Bounds of the windows to paint black.
  virtual std::vector<Box> masked_windows(const nlohmann::json& ui) = 0;
  // The front window's labelled controls near the point, at most `limit`.
  virtual std::vector<uia::imp::Element> elements(std::int64_t window, std::int32_t x,
                                                  std::int32_t y, std::size_t limit) = 0;
  virtual std::expected<capture::Capture, std::string> capture(
      std::int32_t x, std::int32_t y, const std::optional<Box>& keep,
      const std::optional<capture::Rect>& region, runtime::Instant started_at,
      const std::vector<Box>& masks, const std::optional<Box>& scope) = 0;
};

// The point a look is taken around: a region's centre with the fraction
// dropped, else the pointer rounded; (0, 0) without one.
Point look_point(const std::optional<Region>& region,
                 const std::optional<std::pair<double, double>>& pointer);

// One look, start to end, on the calling thread.
// The desk is shared with the snapshot thread, which may outlive the task.
void look_task(const LookOrder& order, const std::shared_ptr<LookDesk>& desk,
               AnalysisCaptures& captures, runtime::Clock& clock,
               const runtime::Sender<Internal>& reply);

// The LookStarter start-up plugs in: each look runs on the blocking pool.
class ScreenLook final : public LookStarter {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  ScreenLook(Spawn spawn_blocking, std::shared_ptr<LookDesk> desk,
             std::shared_ptr<AnalysisCaptures> captures, runtime::Clock& clock);
  void look_at(LookOrder order, runtime::Sender<Internal> reply) override;

 private:
  Spawn spawn_;
  std::shared_ptr<LookDesk> desk_;
  std::shared_ptr<AnalysisCaptures> captures_;
  runtime::Clock& clock_;
};

// The desktop as it is: window list, sensitive-window rules, accessibility and
// the screen grab. The pointer comes from whoever reads it on this platform.
class LiveLookDesk final : public LookDesk {
 public:
  explicit LiveLookDesk(std::function<std::optional<std::pair<double, double>>()> pointer);
  std::optional<std::pair<double, double>> pointer() override;
  win::imp::FrontWindow front_window() override;
  nlohmann::json ui_settings() override;
  std::vector<Box> masked_windows(const nlohmann::json& ui) override;
  std::vector<uia::imp::Element> elements(std::int64_t window, std::int32_t x, std::int32_t y,
                                          std::size_t limit) override;
  std::expected<capture::Capture, std::string> capture(std::int32_t x, std::int32_t y,
                                                       const std::optional<Box>& keep,
                                                       const std::optional<capture::Rect>& region,
                                                       runtime::Instant started_at,
                                                       const std::vector<Box>& masks,
                                                       const std::optional<Box>& scope) override;

 private:
  std::function<std::optional<std::pair<double, double>>()> pointer_;
};

}  // namespace zolt::controller
