// The Look arm: which looks wait for their turn request and which are dropped.
#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Hands screen looks to the controller as internal messages and checks whether the pending entry
// of their turn keeps them. A look is kept while its turn is listening for a question or is an
// open ask, and the turn request goes out once the transcript is there too. Looks for dictations,
// taps and finished turns leave no entry behind. The display width serves as a label, 10 for the
// full screen and 50 for a lasso, so a test can tell which look survived.
Look sized_look(double width, bool lasso = false) {
  Look look;
  look.capture.screen = {"screen", {0xFF}, "", {0, 0, width, 10}, 20, 20};
  look.capture.display_width = width;
  look.capture.display_height = 10;
  look.lasso = lasso;
  return look;
}

// An empty look stands for a capture that failed. The lasso flag of the message is separate from
// the one inside the look, so a lasso look sets both.
internal::Look arrived(std::uint32_t turn, std::optional<Look> look, bool lasso = false) {
  return internal::Look{std::move(look), turn, lasso};
}

TEST_F(ControllerTest, LookWhileListeningWaitsForTheTranscript) {
  press();
  std::uint32_t turn = c().hearing->turn;
  clock.advance(300ms);
  c().on_internal(arrived(turn, sized_look(10)));
  EXPECT_TRUE(waiting(turn).look);
  // Discards what the press sent, leaving the turn request as the one message counted below.
  wires.sent();
  c().on_chord(hotkey::Chord::Release);
  clock.advance(200ms);
  // The transcript was the missing half; with the look already waiting, the request goes out at
  // once.
  c().match_spoken_command(turn, "what is this", false);
  auto sent = wires.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["t"], "turn");
  // The look came before the turn record, so it has no screenReady.
  EXPECT_FALSE(c().turn_state->times.screen_ready.has_value());
}

TEST_F(ControllerTest, LookAfterTheReleaseIsTimed) {
  c().turn_counter = 2;
  c().turn_state = new_turn(2, TurnKind::Ask, 0, clock);
  clock.advance(450ms);
  c().on_internal(arrived(2, sized_look(10)));
  EXPECT_EQ(c().turn_state->times.screen_ready, 450u);
  EXPECT_TRUE(waiting(2).look);
}

TEST_F(ControllerTest, TheLassoLookWinsWhateverTheOrder) {
  for (bool lasso_first : {true, false}) {
    SCOPED_TRACE(lasso_first ? "lasso first" : "full screen first");
    // A different turn per round keeps the first round's pending entry out of the second.
    std::uint32_t turn = lasso_first ? 2 : 3;
    c().turn_state = new_turn(turn, TurnKind::Ask, 0, clock);
    // This is the state a lasso release leaves; it tells the controller that a full-screen look is
    // out of date.
    c().pending[turn].relooked = true;
    if (lasso_first) {
      c().on_internal(arrived(turn, sized_look(50, true), true));
      c().on_internal(arrived(turn, sized_look(10)));
    } else {
      c().on_internal(arrived(turn, sized_look(10)));
      c().on_internal(arrived(turn, sized_look(50, true), true));
    }
    std::optional<Look> kept = waiting(turn).look;
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->lasso);
    EXPECT_EQ(kept->capture.display_width, 50);
  }
}

TEST_F(ControllerTest, LooksNobodyWantsAreDropped) {
  // A dictation.
  press();
  std::uint32_t turn = c().hearing->turn;
  // Shift turns the listening into a dictation, which has no use for a look.
  c().on_chord(hotkey::Chord::ShiftAdded);
  c().on_internal(arrived(turn, sized_look(10)));
  EXPECT_TRUE(c().pending.empty());
  // A tap turn, and a turn that is over.
  c().hearing.reset();
  c().turn_state = new_turn(9, TurnKind::Tap, 0, clock);
  c().on_internal(arrived(9, sized_look(10)));
  c().on_internal(arrived(8, sized_look(10)));
  EXPECT_TRUE(c().pending.empty());
}

TEST_F(ControllerTest, AFailedCaptureIsToldOnlyForTheCurrentTurn) {
  const json kCaption = {{"kind", "error"}, {"text", "I couldn't see the screen that time."}};
  c().turn_state = new_turn(4, TurnKind::Ask, 0, clock);
  c().on_internal(arrived(3, std::nullopt));
  EXPECT_TRUE(payloads(events(), "zolt://caption").empty());
  c().on_internal(arrived(4, std::nullopt));
  EXPECT_EQ(payloads(events(), "zolt://caption"), just(kCaption));
  EXPECT_TRUE(c().pending.empty());
  // The failure is told to the user but does not end the turn.
  EXPECT_TRUE(c().turn_state.has_value());
}

}  // namespace
}  // namespace zolt::controller::testing
