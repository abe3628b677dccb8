// Captions, analytics, metrics and the ways a turn ends early.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Calls the controller's methods directly and compares what reached its fakes: events in the sink,
// JSON messages in the link's outbox, calls on the voice and shell, and the stored turn metrics. A
// typical test plants a turn, walk or card in the controller's public state, makes one call, then
// checks both the changed state and the order of the emitted events. Reading events, sent messages
// or shell calls also empties that record, so a later read sees only what came after it; several
// tests read once just to discard set-up noise. Time stands still until a test advances the manual
// clock.
TEST_F(ControllerTest, CaptionAndTrackPayloads) {
  c().caption("Hello", "notice");
  c().track("talk_pressed", json::object());
  c().track_problem("too_short");
  c().emit("zolt://tour-result", json{{"ok", true}, {"step", nullptr}});
  auto got = events();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].name, "zolt://caption");
  EXPECT_EQ(got[0].payload.dump(), R"({"kind":"notice","text":"Hello"})");
  EXPECT_EQ(got[1].payload.dump(), R"({"event":"talk_pressed","props":{}})");
  EXPECT_EQ(got[2].payload.dump(),
            R"({"event":"question_problem","props":{"reason":"too_short"}})");
  EXPECT_EQ(got[3].name, "zolt://tour-result");
}

TEST_F(ControllerTest, InterruptWithATurnCancelsAndRecordsIt) {
  c().turn_state = new_turn(4, TurnKind::Ask, 300, clock);
  // Keyed by 4, the number of the current turn, so the check for an empty map below shows that
  // interrupting also discards what the turn had gathered.
  c().pending[4] = PendingTurn{Look{}, "q", true, false, false};
  c().fix_card = FixCard{};
  c().card.mode = "fixes";
  c().card.visible = true;
  c().page_watch = PageWatch{};
  c().drawing.panel = Drawing{"plan", 1, 2, 3, 4};
  // Moves the clock away from its starting time, so the check on drawing.since can tell a stamp
  // made by interrupt from one left over from set-up.
  clock.advance(5s);
  c().interrupt();

  EXPECT_EQ(wires.sent(), just(json{{"id", 4}, {"t", "cancel"}}));
  auto metrics = c().handle().turn_metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].turn, 4u);
  EXPECT_EQ(metrics[0].outcome, "interrupted");
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_TRUE(c().pending.empty());
  EXPECT_FALSE(c().fix_card.has_value());
  EXPECT_FALSE(c().page_watch.has_value());
  EXPECT_EQ(c().card.mode, "");
  EXPECT_FALSE(c().card.visible);
  EXPECT_EQ(c().drawing.since, clock.now());
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
  auto got = events();
  // The order matters here: the turn's metrics go out before the overlay is told to clear.
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://metrics", "zolt://clear"}));
  EXPECT_EQ(got[0].payload, json::object());
  EXPECT_EQ(got[1].payload.dump(), R"({"keepDrawing":true})");
}

TEST_F(ControllerTest, InterruptWithoutATurnStillStopsAndClears) {
  wires.link.set_connected(false);
  c().fix_card = FixCard{};
  c().interrupt();
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_TRUE(c().handle().turn_metrics().empty());
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  EXPECT_FALSE(c().fix_card.has_value());
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
  auto got = events();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.dump(), R"({"keepDrawing":true})");
}

// The two modes that survive an interrupt, unlike the "fixes" card above, which is hidden. Both
// passes share one controller, and take() empties the shell's record, so the second pass is judged
// on its own calls.
TEST_F(ControllerTest, InterruptKeepsADrawingOrSavedCard) {
  for (const char* mode : {"drawing", "saved"}) {
    c().card.mode = mode;
    c().card.visible = true;
    c().interrupt();
    EXPECT_EQ(c().card.mode, mode);
    EXPECT_TRUE(c().card.visible);
    EXPECT_TRUE(fakes.shell->take().empty());
  }
}

// With no link there is nobody to send a cancel to, yet the turn must still end and leave one
// metrics record.
TEST_F(ControllerTest, InterruptWhileLinkDownEndsTheTurnLocally) {
  wires.link.set_connected(false);
  c().turn_state = new_turn(4, TurnKind::Ask, 0, clock);
  c().interrupt();
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_EQ(c().handle().turn_metrics().size(), 1u);
}

// The failure names turn 4 while turn 5 is current, as when a late error arrives for a turn
// already replaced. It must leave the turn, walk, phase, voice and metrics alone.
TEST_F(ControllerTest, FailTurnForAnotherTurnChangesNothing) {
  c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
  c().walk = Walk{};
  c().set_phase(kThinking);
  // Discards the events raised by set_phase, so the emptiness check below covers fail_turn alone.
  events();
  c().fail_turn(4, "Something broke.");
  EXPECT_TRUE(events().empty());
  ASSERT_TRUE(c().turn_state.has_value());
  EXPECT_EQ(c().turn_state->turn, 5u);
  EXPECT_TRUE(c().walk.has_value());
  EXPECT_EQ(c().handle().current_phase(), kThinking);
  EXPECT_EQ(fakes.voice->stops.load(), 0);
  EXPECT_TRUE(c().handle().turn_metrics().empty());
}

TEST_F(ControllerTest, FailTurnEndsItsTurnWithAnError) {
  c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
  c().walk = Walk{};
  c().fail_turn(5, "Something broke.");
  EXPECT_EQ(c().handle().turn_metrics().front().outcome, "error");
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  auto got = events();
  // Metrics lead and the phase change comes last, so by the time "idle" is announced the caption
  // and error are already out.
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://metrics", "zolt://caption",
                                                  "zolt://error", "zolt://phase"}));
  EXPECT_EQ(got[1].payload, (json{{"kind", "error"}, {"text", "Something broke."}}));
  EXPECT_EQ(got[3].payload["phase"], "idle");
}

// Looks are planted for two turns, and only the one belonging to the failing turn 6 may go; turn 7
// keeps its own. The outcome is recorded as "silent" even though the user still gets a notice
// caption.
TEST_F(ControllerTest, TurnProblemEndsTheTurnSilently) {
  c().turn_state = new_turn(6, TurnKind::Ask, 0, clock);
  c().pending[6].look = Look{};
  c().pending[7].look = Look{};
  c().turn_problem(6, "too_short", "Short.", false);
  // waiting answers an empty record for a missing entry, so this holds whether the whole entry was
  // erased or just its look was reset.
  EXPECT_FALSE(waiting(6).look);
  EXPECT_TRUE(waiting(7).look);
  EXPECT_EQ(c().handle().turn_metrics().front().outcome, "silent");
  auto got = events();
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://track", "zolt://metrics",
                                                  "zolt://caption", "zolt://phase"}));
  EXPECT_EQ(got[2].payload["kind"], "notice");
}

// Sixty-one turns go in and sixty stay, newest first: turn 61 is at the front, turn 2 at the back,
// and turn 1 has dropped out. The cap applies to the stored list only, since all 61 metrics events
// are still emitted.
TEST_F(ControllerTest, MetricsKeepTheNewestSixty) {
  for (std::uint32_t turn = 1; turn <= 61; ++turn) {
    c().finish_metrics(new_turn(turn, TurnKind::Ask, 0, clock), "answered");
  }
  auto metrics = c().handle().turn_metrics();
  ASSERT_EQ(metrics.size(), 60u);
  EXPECT_EQ(metrics.front().turn, 61u);
  EXPECT_EQ(metrics.back().turn, 2u);
  EXPECT_EQ(payloads(events(), "zolt://metrics").size(), 61u);
}

// The first two flags set up the drawing, the next two are the arguments to clear_marks, and the
// last is the keepDrawing value expected in the emitted event.
struct ClearCase {
  const char* name;
  bool shown;
  bool pinned;
  bool keep_drawing;
  bool keep_marks;
  bool kept;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const ClearCase& k, std::ostream* os) {
  *os << k.name;
}

class ClearMarks : public ControllerTest, public ::testing::WithParamInterface<ClearCase> {};

// A drawing that is both shown and pinned overrides a request to clear it: PinnedShown passes
// keep_drawing as false, yet the event says true. Pinning a hidden drawing has no such effect, so
// PinnedHidden reports false.
TEST_P(ClearMarks, KeepsAPinnedDrawing) {
  const ClearCase& k = GetParam();
  c().drawing.shown = k.shown;
  c().drawing.pinned = k.pinned;
  c().page_watch = PageWatch{};
  c().clear_marks(k.keep_drawing, k.keep_marks);
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", k.kept}, {"keepMarks", k.keep_marks}}));
  EXPECT_EQ(c().drawing.shown, k.shown && k.kept);
  // The page watch follows the marks, not the drawing: of the four cases only ShownNotPinned keeps
  // marks, so only there does it survive, although its drawing is cleared.
  EXPECT_EQ(c().page_watch.has_value(), k.keep_marks);
}

INSTANTIATE_TEST_SUITE_P(
    Controller, ClearMarks,
    ::testing::Values(ClearCase{"PinnedShown", true, true, false, false, true},
                      ClearCase{"ShownNotPinned", true, false, false, true, false},
                      ClearCase{"PinnedHidden", false, true, false, false, false},
                      ClearCase{"AskedToKeep", true, false, true, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, CancelListeningDropsTheSessionAndItsLook) {
  // The token is published before the press so that the press opens a speech session, which the
  // checks at the end inspect.
  c().stt_token.publish("t");
  c().on_chord(hotkey::Chord::Press);
  // The counter stands at 1 in a new controller, so the press belongs to turn 2, and the look is
  // planted under that number.
  c().pending[2].look = Look{};
  events();
  c().cancel_listening();
  auto got = events();
  ASSERT_GE(got.size(), 1u);
  EXPECT_EQ(got[0].name, "zolt://lasso");
  EXPECT_TRUE(got[0].payload.is_null());
  EXPECT_EQ(phases(got), std::vector<std::string>{"idle"});
  EXPECT_EQ(payloads(got, "zolt://caption"), just(json{{"kind", "clear"}, {"text", ""}}));
  EXPECT_FALSE(waiting(2).look);
  SttSession& session = fakes.stt->last();
  EXPECT_TRUE(session.cancelled->load());
  // Closed rather than a value means the sending end was dropped without a finish signal: the
  // session was abandoned, not asked for its transcript.
  EXPECT_EQ(session.finish.try_take().error(), runtime::OneshotError::Closed);
  EXPECT_FALSE(session.result.send(std::string("late")));  // nobody waits for it
  // The microphone is still finished once, since a cancelled session must not leave it armed.
  EXPECT_EQ(fakes.mic->finishes.load(), 1);
}

// With a turn running and nobody listening, only the lasso is withdrawn. A caption clear or an
// "idle" phase here would wipe the running turn's display.
TEST_F(ControllerTest, CancelListeningDuringATurnKeepsItsPhase) {
  c().turn_state = new_turn(3, TurnKind::Ask, 0, clock);
  c().cancel_listening();
  EXPECT_EQ(names(events()), std::vector<std::string>{"zolt://lasso"});
  EXPECT_EQ(fakes.mic->finishes.load(), 0);
}

TEST_F(ControllerTest, SaySpeaksAsATurnOfItsOwn) {
  c().say("Your build is done.");
  // Reading the outbox also empties it, so the check after the second say sees only what that call
  // sent.
  EXPECT_EQ(wires.sent(), just(json{{"id", 2}, {"t", "say"}, {"text", "Your build is done."}}));
  ASSERT_TRUE(c().turn_state.has_value());
  EXPECT_EQ(c().turn_state->kind, TurnKind::Tap);
  EXPECT_EQ(fakes.voice->begun, std::vector<std::uint32_t>{2});
  EXPECT_TRUE(events().empty());

  // While a turn is current it does nothing at all.
  c().say("again");
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_EQ(c().turn_counter, 2u);
}

TEST_F(ControllerTest, SayWhileListeningDoesNothing) {
  c().on_chord(hotkey::Chord::Press);
  wires.sent();
  events();
  c().say("hi");
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_TRUE(events().empty());
}

// When speech cannot be requested, the text falls back to a notice caption and no turn is left
// behind.
TEST_F(ControllerTest, SayWithTheLinkDownShowsTheText) {
  wires.link.set_connected(false);
  c().say("Your build is done.");
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  EXPECT_EQ(payloads(events(), "zolt://caption"),
            just(json{{"kind", "notice"}, {"text", "Your build is done."}}));
}

TEST_F(ControllerTest, GoHomeEndsTheWalkAndSaysSo) {
  c().walk = Walk{};
  c().turn_state = new_turn(3, TurnKind::WalkStep, 0, clock);
  c().go_home("All done.");
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_FALSE(c().turn_state.has_value());
  auto got = events();
  // Two clears go out: one while the running turn is ended, the other after the phase change.
  // Index 3 below is the second one.
  EXPECT_EQ(names(got),
            (std::vector<std::string>{"zolt://metrics", "zolt://clear", "zolt://phase",
                                      "zolt://clear", "zolt://home", "zolt://caption"}));
  EXPECT_EQ(got[3].payload, (json{{"keepDrawing", true}, {"keepMarks", false}}));
  EXPECT_EQ(got[5].payload, (json{{"kind", "notice"}, {"text", "All done."}}));
}

// Covers both refusals: first no walk at all, then a walk whose waiting flag is false. An
// unchanged counter shows that neither used up a turn number.
TEST_F(ControllerTest, ScheduleStepNeedsAWaitingWalk) {
  c().schedule_step(100);
  c().walk = Walk{{"one"}, false};
  c().schedule_step(100);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(c().turn_counter, 1u);
}

// The turn number is taken and the waiting flag dropped at once, while the step itself waits for
// the delay. Eleven steps is the longest history that still allows another.
TEST_F(ControllerTest, ScheduleStepStartsTheNextStepAfterItsDelay) {
  drain();
  c().walk = Walk{std::vector<std::string>(11, "step"), true};
  c().schedule_step(800);
  EXPECT_FALSE(c().walk->waiting);
  EXPECT_EQ(c().turn_counter, 2u);
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", true}, {"keepMarks", false}}));
  // Probes the edge of the 800 ms delay: nothing internal runs at 799 ms, and exactly one run
  // follows at 800 ms.
  clock.advance(799ms);
  auto labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 0);
  clock.advance(1ms);
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
}

// With twelve steps already in the list, the walk ends instead of scheduling: no turn number is
// used, and the drawing is cleared too, where the eleven-step walk kept it.
TEST_F(ControllerTest, TwelfthStepEndsTheWalk) {
  c().walk = Walk{std::vector<std::string>(12, "step"), true};
  c().schedule_step(800);
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_EQ(c().turn_counter, 1u);
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", false}, {"keepMarks", false}}));
}

}  // namespace
}  // namespace zolt::controller::testing
