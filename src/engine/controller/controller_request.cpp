// The turn request: sent once both the transcript and the look of a turn are
// in, whichever comes last.
#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "engine/turn_request.h"

namespace zolt::controller {

namespace {

nlohmann::json walk_object(const Walk& walk) {
  return {{"clickedOnTarget", walk.clicked_on_target},
          {"doing", walk.doing},
          {"goal", walk.step_goal},
          {"handedOver", walk.handed_over},
          {"lastAction", walk.last_action},
          {"lastExpect", walk.expect == "type" ? "type" : "click"},
          {"steps", walk.steps}};
}

}  // namespace

void Controller::ask(std::uint32_t turn) {
  auto found = pending.find(turn);
  if (found == pending.end()) return;
  PendingTurn& waiting = found->second;
  // A turn still listening asks as a question once it has been heard.
  TurnKind kind = turn_state && turn_state->turn == turn ? turn_state->kind : TurnKind::Ask;
  if (!waiting.ready(kind)) return;
  Look look = std::move(*waiting.look);
  waiting.look.reset();
  if (kind == TurnKind::WalkStep) {
    if (!walk) {
      if (waiting.empty()) pending.erase(found);
      return;
    }
    send_turn(turn, walk->goal, std::move(look), walk_object(*walk));
    return;
  }
  std::string transcript = std::move(*waiting.transcript);
  waiting.transcript.reset();
  send_turn(turn, std::move(transcript), std::move(look), std::nullopt);
}

void Controller::send_turn(std::uint32_t turn, std::string transcript, Look look,
                           std::optional<nlohmann::json> walk_state) {
  if (auto found = pending.find(turn); found != pending.end()) {
    found->second.relooked = false;
    if (found->second.empty()) pending.erase(found);
  }
  RequestExtras extras;
  extras.walk = std::move(walk_state);
  if (nb.context) {
    extras.ui = nb.context->ui_settings();
    extras.tour = nb.context->tour_step();
    extras.library = nb.context->drawing_titles();
  }
  if (drawing.shown && drawing.panel) extras.drawing = drawing.panel->title;
  nlohmann::json request = turn_request(turn, transcript, look, extras);

  // Opened before the request leaves, so no audio of the answer can arrive
  // for a closed queue.
  if (nb.voice) nb.voice->begin_turn(turn);
  if (turn_state && turn_state->turn == turn) {
    turn_state->look_geometry = std::move(look.capture);
    turn_state->front_window = std::move(look.front_window);
  }
  if (link.send_json(request)) {
    if (turn_state && turn_state->turn == turn) turn_state->awaiting_answer = true;
    return;
  }
  track_problem("server_unreachable");
  fail_turn(turn, "Can't reach the ZOLT server.");
}

}  // namespace zolt::controller
