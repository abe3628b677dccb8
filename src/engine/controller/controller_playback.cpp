// Playback sync: each unit is revealed as its speech starts, and the turn ends
// when its last unit has played.
#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

constexpr std::uint64_t kTapHoldMs = 1500;

std::string joined_captions(const std::map<std::uint16_t, std::string>& captions) {
  std::string out;
  bool first = true;
  // The map runs in ascending unit order, so the captions join in that order whenever they
  // arrived.
  for (const auto& [index, text] : captions) {
    if (!first) out.push_back(' ');
    first = false;
    out += text;
  }
  return out;
}

}  // namespace

void Controller::on_played(Played played) {
  if (played.kind == Played::Kind::Finished) {
    if (!turn_state) return;
    // A late report of an interrupted turn leaves the current one alone.
    if (turn_state->turn != played.turn) return;
    TurnState state = std::move(*turn_state);
    // A moved-from optional still counts as set, so it is reset to leave no turn open for the
    // steps below.
    turn_state.reset();
    std::uint64_t hold = state.kind == TurnKind::Tap ? kTapHoldMs : state.hold_ms;
    // Only these two kinds enter the history; tap and dictation turns leave no exchange behind.
    if ((state.kind == TurnKind::Ask || state.kind == TurnKind::WalkStep) && nb.context) {
      std::string app = state.front_window ? clean_title(state.front_window->title) : "";
      nb.context->record_history(state.transcript, joined_captions(state.captions), app);
    }
    // Copied because state is moved away on the next line.
    std::uint32_t turn = state.turn;
    finish_metrics(std::move(state), "answered");
    set_phase(kIdle);
    if (drawing.shown && drawing.panel) drawing.since = clock.now();
    // Ended before the next test, so a finished walk does not hold back the timer that clears its
    // marks.
    if (walk && walk->expect == "done") walk.reset();
    if (!walk && !fix_card) clear_timer(turn, hold);
    deliver_taps();
    return;
  }

  if (!turn_state || turn_state->turn != played.turn) return;
  TurnState& state = *turn_state;
  if (played.voiced && !state.first_speech_seen) {
    state.first_speech_seen = true;
    state.times.first_speech = elapsed_ms(state.started, clock.now());
  }
  auto caption_of = state.captions.find(played.unit);
  std::string caption_copy = caption_of == state.captions.end() ? "" : caption_of->second;
  std::optional<WalkUnit> step;
  if (auto it = state.walk_units.find(played.unit); it != state.walk_units.end()) {
    // Taken out and erased so a repeated report of this unit cannot start the step twice, and done
    // before the calls below, after which state is not touched again.
    step = std::move(it->second);
    state.walk_units.erase(it);
  }
  std::optional<Proposal> proposal;
  if (auto it = state.proposals.find(played.unit); it != state.proposals.end()) {
    proposal = std::move(it->second);
    state.proposals.erase(it);
  }
  set_phase(kSpeaking);
  emit(protocol::event::reveal, {{"turn", played.turn}, {"unit", played.unit}});
  if (step) start_walk_step(std::move(*step), std::move(caption_copy));
  if (proposal && proposal->edits.is_array()) open_fix_card(std::move(*proposal));
}

}  // namespace zolt::controller
