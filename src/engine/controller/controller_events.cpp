// Everything the user sees of a turn is a "zolt://" event; these operations emit
// them and are the only ways a turn ends early (interrupt, fail, problem, home).
#include <utility>

#include "engine/controller/controller.h"
#include "foundation/crashlog.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {
constexpr std::size_t kMaxWalkSteps = 12;

bool card_keeps_through_interrupt(const std::string& mode) {
  return mode == "drawing" || mode == "saved";
}
}  // namespace

void Controller::emit(std::string_view event, const nlohmann::json& payload) {
  if (!nb.events) return;
  try {
    nb.events->emit_all(event, payload);
  } catch (...) {
    // A failure to emit is ignored everywhere.
  }
}

void Controller::caption(std::string_view text, std::string_view kind) {
  emit(protocol::event::caption, {{"kind", kind}, {"text", text}});
}

void Controller::track(std::string_view event, nlohmann::json props) {
  emit(protocol::event::track, {{"event", event}, {"props", std::move(props)}});
}

void Controller::track_problem(std::string_view reason) {
  track(protocol::analytics_event::question_problem, {{"reason", reason}});
}

void Controller::clear_marks(bool keep_drawing, bool keep_marks) {
  // A pinned drawing that is showing survives even when the caller asks for it to go. The event
  // carries this result, not the argument, so the listeners agree with drawing.shown.
  bool kept = keep_drawing || (drawing.shown && drawing.pinned);
  if (!kept) drawing.shown = false;
  if (!keep_marks) page_watch.reset();
  emit(protocol::event::clear, {{"keepDrawing", kept}, {"keepMarks", keep_marks}});
}

void Controller::cancel_listening() {
  emit(protocol::event::lasso, nullptr);
  if (auto turn = abandon_hearing()) drop_look(*turn);
  // A turn already released may still be thinking or speaking, so its phase and caption are left
  // alone.
  if (!turn_state) {
    set_phase(kIdle);
    caption("", "clear");
  }
}

void Controller::finish_metrics(TurnState state, std::string_view outcome) {
  state.times.outcome = std::string(outcome);
  // The times are added before the event goes out, so a listener that then reads the metrics finds
  // this turn.
  metrics->add(std::move(state.times));
  emit(protocol::event::metrics, nlohmann::json::object());
}

void Controller::say(std::string text) {
  if (turn_state || hearing) return;
  std::uint32_t id = ++turn_counter;
  turn_state = new_turn(id, TurnKind::Tap, 0, clock);
  if (nb.voice) nb.voice->begin_turn(id);
  // The turn is opened before the send. If the link refuses, it is undone here and the text
  // appears as a caption instead.
  if (link.send_json({{"id", id}, {"t", protocol::link_kind::say}, {"text", text}})) return;
  turn_state.reset();
  if (nb.voice) nb.voice->stop();
  caption(text, "notice");
}

void Controller::fail_turn(std::uint32_t turn, std::string_view message) {
  if (turn_state) {
    // A report for another turn changes nothing. With no turn open the rest still runs, so the
    // message is shown.
    if (turn_state->turn != turn) return;
    finish_metrics(*std::exchange(turn_state, std::nullopt), "error");
  }
  walk.reset();
  if (nb.voice) nb.voice->stop();
  caption(message, "error");
  emit(protocol::event::error, nlohmann::json::object());
  set_phase(kIdle);
}

void Controller::turn_problem(std::uint32_t turn, std::string_view reason, std::string_view message,
                              bool is_error) {
  track_problem(reason);
  drop_look(turn);
  // This ends whichever turn is open without comparing numbers, so the caller checks first, as
  // on_heard does.
  if (turn_state) finish_metrics(*std::exchange(turn_state, std::nullopt), "silent");
  caption(message, is_error ? "error" : "notice");
  set_phase(kIdle);
}

void Controller::interrupt() {
  crashlog::mark_alive("interrupt", clock.now());
  if (turn_state) {
    TurnState ended = *std::exchange(turn_state, std::nullopt);
    // Not retried when the link is down: the turn still ends here.
    link.send_json({{"id", ended.turn}, {"t", protocol::link_kind::cancel}});
    finish_metrics(std::move(ended), "interrupted");
  }
  pending.clear();
  if (nb.voice) nb.voice->stop();
  fix_card.reset();
  if (!card_keeps_through_interrupt(card.mode)) hide_card();
  // The drawing's auto-clear counts from now.
  if (drawing.panel) drawing.since = clock.now();
  page_watch.reset();
  emit(protocol::event::clear, {{"keepDrawing", true}});
}

void Controller::go_home(std::optional<std::string> message) {
  // interrupt leaves a walk standing, so it is ended separately.
  walk.reset();
  interrupt();
  set_phase(kIdle);
  clear_marks(true, false);
  emit(protocol::event::home, nlohmann::json::object());
  if (message) caption(*message, "notice");
}

void Controller::schedule_step(std::uint64_t delay_ms) {
  if (!walk || !walk->waiting) return;
  // Once this is cleared, a second call returns at the check above until something sets waiting
  // again.
  walk->waiting = false;
  // With 12 steps recorded the walk ends here, and a thirteenth is not scheduled.
  if (walk->steps.size() >= kMaxWalkSteps) {
    walk.reset();
    clear_marks(false, false);
    return;
  }
  clear_marks(true, false);
  // The new number also makes idle timers set for earlier turns stale, because on_idle compares
  // theirs with turn_counter.
  step_timer(++turn_counter, delay_ms);
}

}  // namespace zolt::controller
