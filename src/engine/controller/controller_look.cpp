// The Look arm: a look at the screen arrives from the blocking pool and waits
// in the turn's pending record for its turn request.
#include "engine/controller/controller.h"

namespace zolt::controller {

void Controller::on_look(internal::Look message) {
  std::uint32_t turn = message.turn;
  // A look of the lassoed region is on its way and replaces this one.
  auto waiting = pending.find(turn);
  if (!message.lasso && waiting != pending.end() && waiting->second.relooked) return;
  bool current = turn_state && turn_state->turn == turn;
  bool listening = hearing && hearing->turn == turn;
  if (!message.look) {
    if (current || listening) caption("I couldn't see the screen that time.", "error");
    return;
  }
  bool wanted =
      (listening && !hearing->dictate) ||
      (current && (turn_state->kind == TurnKind::Ask || turn_state->kind == TurnKind::WalkStep));
  if (!wanted) return;
  if (current) turn_state->times.screen_ready = elapsed_ms(turn_state->started, clock.now());
  pending[turn].look = std::move(*message.look);
  ask(turn);
}

}  // namespace zolt::controller
