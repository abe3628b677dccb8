#pragma once
// Controller desktops for tests and benchmarks that need a desktop which says
// yes and does nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/win.h"
#include "engine/controller/controller_seams.h"

namespace zolt::testing {

// Every permission granted; no front window, no window under any point, the
// pointer where it is told (nowhere by default); actions go nowhere.
class AllowingDesktop : public controller::Desktop {
 public:
  explicit AllowingDesktop(std::optional<std::pair<double, double>> pointer = std::nullopt)
      : pointer_(pointer) {}
  bool screen_capture_works() override { return true; }
  bool accessibility_trusted() override { return true; }
  controller::MicAccess microphone_access() override { return controller::MicAccess::Authorized; }
  std::optional<std::string> blocked_front_app() override { return std::nullopt; }
  std::optional<std::pair<double, double>> pointer() override { return pointer_; }
  void order_overlays_front() override {}
  win::imp::FrontWindow front_window() override { return {}; }
  std::int64_t window_at(std::int32_t, std::int32_t) override { return 0; }
  std::string label_at(std::int32_t, std::int32_t) override { return ""; }
  bool focus_is_secure() override { return false; }
  void click_at(std::int32_t, std::int32_t) override {}
  void type_text(std::string_view) override {}
  void press_keys(std::string_view) override {}
  void open_url(std::string_view) override {}
  std::optional<win::imp::Screen> screen_at(std::int32_t, std::int32_t) override {
    return std::nullopt;
  }
  edit::FixOutcome apply_fix(unsigned, unsigned, std::string_view, std::string_view) override {
    return {};
  }
  std::uint8_t dictate(std::string_view) override { return 3; }

 private:
  std::optional<std::pair<double, double>> pointer_;
};

// Answers the window questions from the X server's real window list: for the
// page watch under Xvfb.
class WindowListDesktop final : public AllowingDesktop {
 public:
  win::imp::FrontWindow front_window() override { return win::imp::front_window(); }
  std::int64_t window_at(std::int32_t x, std::int32_t y) override {
    return win::imp::window_at(x, y);
  }
};

}  // namespace zolt::testing
