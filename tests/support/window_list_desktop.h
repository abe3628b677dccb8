/*
 * Answers the controller's desktop calls with fixed values, except for front_window and window_at,
 * which go to win::imp. Permissions read as granted and nothing is blocked, so those answers do
 * not hold up a watch. Calls that would click, type, press keys or open an address do nothing, so
 * the windows change only by the test's own hand.
 */
#pragma once
// A controller desktop that answers the window questions from the X server's
// real window list and nothing else: for the page watch under Xvfb.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/win.h"
#include "engine/controller/controller_seams.h"

namespace zolt::testing {

class WindowListDesktop final : public controller::Desktop {
 public:
  bool screen_capture_works() override { return true; }
  bool accessibility_trusted() override { return true; }
  controller::MicAccess microphone_access() override { return controller::MicAccess::Authorized; }
  std::optional<std::string> blocked_front_app() override { return std::nullopt; }
  std::optional<std::pair<double, double>> pointer() override { return std::nullopt; }
  void order_overlays_front() override {}
  // Asked anew at each call and not cached, so a window opened or raised in between can show up in
  // the next answer.
  win::imp::FrontWindow front_window() override { return win::imp::front_window(); }
  std::int64_t window_at(std::int32_t x, std::int32_t y) override {
    return win::imp::window_at(x, y);
  }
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
};

}  // namespace zolt::testing
