// Every transcript of a push-to-talk turn passes here before it is asked:
// dictation, then stop, undo and save-drawing, in that order.
#include <chrono>

#include "engine/controller/controller.h"
#include "engine/spoken.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {
constexpr auto kDrawingSaveWindow = std::chrono::seconds(600);
}  // namespace

void Controller::match_spoken_command(std::uint32_t turn, std::string text, bool dictate) {
  if (turn_state && turn_state->turn == turn) {
    turn_state->times.transcript_final = elapsed_ms(turn_state->started, clock.now());
    turn_state->transcript = text;
  }
  if (dictate) {
    drop_look(turn);
    start_dictation(std::move(text));
    return;
  }
  // Ends the turn with its outcome; the command itself answers the user.
  auto end_turn = [&](std::string_view outcome) {
    drop_look(turn);
    if (turn_state) finish_metrics(*std::exchange(turn_state, std::nullopt), outcome);
  };
  if (is_stop_request(text)) {
    end_turn("stopped");
    go_home("Okay, I've stopped.");
    return;
  }
  if (fix_card && !fix_card->applied.empty() && is_undo_request(text)) {
    end_turn("undid a fix");
    set_phase(kIdle);
    on_ui(ui::FixAction{std::nullopt, "undo"});
    caption("Putting that back.", "notice");
    return;
  }
  if (drawing.panel && clock.now() - drawing.since < kDrawingSaveWindow &&
      is_save_drawing_request(text)) {
    end_turn("saved drawing");
    set_phase(kIdle);
    drawing.save_requested = true;
    emit(protocol::event::save_drawing, nlohmann::json::object());
    return;
  }
  pending[turn].transcript = std::move(text);
  ask(turn);
}

}  // namespace zolt::controller
