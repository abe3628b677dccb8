#pragma once
// The controller's own message records: `Ui` from command bodies and start-up,
// `Internal` from the controller's timers and background work.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/look.h"

namespace zolt::controller {

// A rectangle in global screen points, top-left origin.
struct Region {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  bool operator==(const Region&) const = default;
};

namespace ui {
struct MarkShown {
  std::uint32_t turn = 0;
};
struct FixAction {
  std::optional<std::size_t> index;
  std::string action;
};
struct DragCard {
  double dx = 0;
  double dy = 0;
};
struct TapOpen {
  std::string job;
};
struct DrawingShown {
  std::string title;
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
};
struct SaveDrawingNow {};
struct DrawingSaved {
  std::string path;
};
struct Say {
  std::string text;
};
struct DragDrawing {
  double dx = 0;
  double dy = 0;
};
struct PinDrawing {
  bool pinned = false;
};
struct CloseDrawing {};
struct WhatsNew {
  std::string version;
  std::string notes;
};
}  // namespace ui

using Ui = std::variant<ui::MarkShown, ui::FixAction, ui::DragCard, ui::TapOpen, ui::DrawingShown,
                        ui::SaveDrawingNow, ui::DrawingSaved, ui::Say, ui::DragDrawing,
                        ui::PinDrawing, ui::CloseDrawing, ui::WhatsNew>;

namespace internal {
struct Heard {
  std::optional<std::string> text;
  std::vector<std::int16_t> pcm;  // 16 kHz mono
  std::uint32_t turn = 0;
  bool dictate = false;
};
struct Look {
  std::optional<controller::Look> look;  // none when the capture failed
  std::uint32_t turn = 0;
  bool lasso = false;
};
struct Blocked {
  std::string app;
  std::uint32_t turn = 0;
};
struct Step {
  std::uint32_t turn = 0;
};
struct Act {
  std::uint32_t turn = 0;
};
struct Dictated {
  // 0 typed, 1 password box, 2 no words, 3 the box refused typing
  std::uint8_t result = 0;
};
struct Idle {
  std::uint32_t turn = 0;
};
// Results of a fix task name the card they were started for, so a card that
// replaced it mid-task never takes them as its own.
struct FixResult {
  std::size_t index = 0;
  std::expected<std::string, std::string> result;  // the pasted text, or an error
  bool undo = false;
  std::uint64_t card = 0;
};
struct FixesDone {
  std::uint64_t card = 0;
};
}  // namespace internal

using Internal =
    std::variant<internal::Heard, internal::Look, internal::Blocked, internal::Step, internal::Act,
                 internal::Dictated, internal::Idle, internal::FixResult, internal::FixesDone>;

}  // namespace zolt::controller
