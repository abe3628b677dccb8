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
  if (turn_state && turn_state->turn == turn && turn_state->kind == TurnKind::WalkStep) {
    auto found = looks.find(turn);
    if (found == looks.end()) return;
    Look look = std::move(found->second);
    looks.erase(found);
    if (!walk) return;
    send_turn(turn, walk->goal, std::move(look), walk_object(*walk));
    return;
  }
  auto text = transcripts.find(turn);
  auto look = looks.find(turn);
  if (text == transcripts.end() || look == looks.end()) return;
  std::string transcript = std::move(text->second);
  Look taken = std::move(look->second);
  transcripts.erase(text);
  looks.erase(look);
  send_turn(turn, std::move(transcript), std::move(taken), std::nullopt);
}

void Controller::send_turn(std::uint32_t turn, std::string transcript, Look look,
                           std::optional<nlohmann::json> walk_state) {
  relooked.erase(turn);
  RequestExtras extras;
  extras.walk = std::move(walk_state);
  if (nb.context) {
    extras.ui = nb.context->ui_settings();
    extras.tour = nb.context->tour_step();
    extras.library = nb.context->drawing_titles();
  }
  if (drawing_shown && drawing) extras.drawing = drawing->title;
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
