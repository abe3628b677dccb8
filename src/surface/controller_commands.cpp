/*
 * Turns bridge calls into controller messages. Each registered body packs its typed arguments into
 * one message and hands it to a shared helper that queues it, so a null answer says nothing about
 * what the controller did with it. Spoken text is cut and checked for content first.
 */
#include "surface/controller_commands.h"

#include "foundation/text.h"
#include "surface/app_state.h"
#include "surface/commands.h"

namespace zolt::surface {

std::optional<std::string> say_text(std::string_view text) {
  std::string valid = text::to_utf8(text);
  // The cut comes before the blank test, so 300 spaces followed by a word yield nothing, while 400
  // letters yield the first 300. Conversion to UTF-8 comes first, so the cut works on converted
  // text.
  std::string cut(text::cut_chars(valid, kSayLimit));
  if (text::trim_unicode_view(cut).empty()) return std::nullopt;
  return cut;
}

void register_controller_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  namespace ui = controller::ui;
  // It captures nothing, and the bodies below hold it by copy because the table keeps them after
  // this function returns.
  auto push = [](AppState& s, controller::Ui message) -> Result {
    (void)s.controller.ui.send(std::move(message));  // dropped once the controller has ended
    return nullptr;
  };
  commands::register_body<command::mark_shown>(
      table, state,
      [push](AppState& s, std::uint32_t turn) { return push(s, ui::MarkShown{turn}); });
  commands::register_body<command::fix_action>(
      table, state,
      [push](AppState& s, std::optional<std::uint64_t> index, const std::string& action) {
        // An absent index stays distinct from index 0.
        std::optional<std::size_t> at;
        if (index) at = static_cast<std::size_t>(*index);
        return push(s, ui::FixAction{at, action});
      });
  commands::register_body<command::drag_card>(table, state,
                                              [push](AppState& s, double dx, double dy) {
                                                return push(s, ui::DragCard{dx, dy});
                                              });
  commands::register_body<command::tap_open>(
      table, state,
      [push](AppState& s, const std::string& job) { return push(s, ui::TapOpen{job}); });
  // The compile-time check compares types only: x, y, w and h are all doubles, so swapping two of
  // them would still build.
  commands::register_body<command::drawing_shown>(
      table, state,
      [push](AppState& s, const std::string& title, double x, double y, double w, double h) {
        return push(s, ui::DrawingShown{title, x, y, w, h});
      });
  commands::register_body<command::save_drawing_now>(
      table, state, [push](AppState& s) { return push(s, ui::SaveDrawingNow{}); });
  commands::register_body<command::drag_drawing>(table, state,
                                                 [push](AppState& s, double dx, double dy) {
                                                   return push(s, ui::DragDrawing{dx, dy});
                                                 });
  commands::register_body<command::pin_drawing>(
      table, state, [push](AppState& s, bool pinned) { return push(s, ui::PinDrawing{pinned}); });
  commands::register_body<command::close_drawing>(
      table, state, [push](AppState& s) { return push(s, ui::CloseDrawing{}); });
  commands::register_body<command::zolt_say>(
      table, state, [push](AppState& s, const std::string& text) -> Result {
        if (auto said = say_text(text)) return push(s, ui::Say{std::move(*said)});
        // Blank text queues no message, yet the caller gets the same null answer as for spoken
        // text.
        return nullptr;
      });
  commands::register_body<command::preview_voice>(
      table, state, [push](AppState& s) { return push(s, ui::Say{std::string(kVoicePreview)}); });
}

}  // namespace zolt::surface
