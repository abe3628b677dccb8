// Playback sync: units revealed as they start, and the end of a turn with its
// history entry, timings and the clear after the marks' hold.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Feeds playback reports into a turn opened by hand and checks what they reveal, record and
// schedule. A started report reveals its unit and uses up what was stored for it; the finished
// report closes the turn, writes its history and timings, and starts the timer for the clear. That
// timer shows up as an "internal" label among the messages that drain() returns, which the two
// clears helpers look for on either side of a clock step.
class PlaybackTest : public ControllerTest {
 protected:
  // The reference points into the controller's optional turn and is dead once a finished report
  // has closed it, so it is for setting up only.
  TurnState& open_turn(std::uint32_t turn, TurnKind kind = TurnKind::Ask) {
    c().turn_counter = turn;
    c().turn_state = new_turn(turn, kind, 0, clock);
    return *c().turn_state;
  }
  void played(Played p) { c().on_played(p); }
  // Whether the clear timer's Internal::Idle arrives within `ms`, and not before.
  bool clears_after(std::uint64_t ms) {
    // Messages already queued are handled first, so they are not mistaken for the timer's.
    drain();
    // For 4500 nothing may arrive at 4499 ms, and exactly one message at 4500. The subtraction is
    // unsigned, so ms must be at least 1.
    clock.advance(std::chrono::milliseconds(ms - 1));
    auto before = drain();
    if (std::count(before.begin(), before.end(), "internal") != 0) return false;
    clock.advance(1ms);
    auto after = drain();
    return std::count(after.begin(), after.end(), "internal") == 1;
  }
  bool clears_at_all() {
    drain();
    // Longer than the largest hold set in these tests, 30000 ms, so a timer that had been started
    // would have fired.
    clock.advance(60s);
    auto labels = drain();
    return std::count(labels.begin(), labels.end(), "internal") != 0;
  }
};

TEST_F(PlaybackTest, UnitsAreRevealedAsTheyStart) {
  TurnState& state = open_turn(3);
  state.captions = {{0, "Open Settings."}, {1, "Then click General."}};
  state.walk_units[1] = WalkUnit{};
  state.proposals[0] = Proposal{"a.c", json::array(), std::nullopt};
  clock.advance(200ms);
  // With false as its last argument the unit is revealed and sets the phase, but it does not count
  // as first speech.
  played(Played::started(3, 0, false));
  EXPECT_FALSE(c().turn_state->times.first_speech.has_value());
  // The proposal of unit 0 is taken out when that unit starts; the walk unit of unit 1 goes the
  // same way below.
  EXPECT_TRUE(c().turn_state->proposals.empty());
  clock.advance(300ms);
  played(Played::started(3, 1, true));
  clock.advance(300ms);
  played(Played::started(3, 2, true));
  // Unit 1 started at 200 + 300 = 500 ms; the start of unit 2 at 800 ms does not overwrite it.
  EXPECT_EQ(c().turn_state->times.first_speech, 500u);
  EXPECT_TRUE(c().turn_state->walk_units.empty());
  auto got = events();
  EXPECT_EQ(phases(got), (std::vector<std::string>{"speaking", "speaking", "speaking"}));
  EXPECT_EQ(payloads(got, "zolt://reveal"), (std::vector<json>{{{"turn", 3}, {"unit", 0}},
                                                               {{"turn", 3}, {"unit", 1}},
                                                               {{"turn", 3}, {"unit", 2}}}));
  EXPECT_EQ(c().phase->load(), kSpeaking);

  // Reports of another turn change nothing.
  played(Played::started(2, 0, true));
  played(Played::finished(2));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(c().turn_state.has_value());
}

TEST_F(PlaybackTest, AnsweredTurnIsRememberedTimedAndCleared) {
  TurnState& state = open_turn(3);
  state.transcript = "where are the general settings";
  state.front_window = win::imp::FrontWindow{"gnome-control-center", "● • *Notes ●", 9, {}};
  // Unit 1's caption arrived first.
  state.captions[1] = "Then click General.";
  // The history joins the captions by unit number, so the late arrival still comes first.
  state.captions[0] = "Open Settings.";
  state.hold_ms = 4500;
  played(Played::finished(3));
  ASSERT_EQ(fakes.context->history.size(), 1u);
  // The entry holds question, answer and window title, the title without the markers around
  // "Notes".
  EXPECT_EQ(fakes.context->history[0],
            (std::array<std::string, 3>{"where are the general settings",
                                        "Open Settings. Then click General.", "Notes"}));
  auto metrics = c().handle().turn_metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].outcome, "answered");
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_EQ(phases(events()), std::vector<std::string>{"idle"});
  EXPECT_TRUE(clears_after(4500));
}

TEST_F(PlaybackTest, TapTurnsClearSoonAndAreNotRemembered) {
  // The long hold is set to show that a tap ignores it: the clear comes after 1500 ms.
  open_turn(4, TurnKind::Tap).hold_ms = 30000;
  played(Played::finished(4));
  EXPECT_TRUE(fakes.context->history.empty());
  EXPECT_TRUE(clears_after(1500));

  open_turn(5, TurnKind::Dictate);
  played(Played::finished(5));
  EXPECT_TRUE(fakes.context->history.empty());
}

TEST_F(PlaybackTest, AWalkStepKeepsItsMarksUntilItIsDone) {
  open_turn(6, TurnKind::WalkStep);
  c().walk = Walk{};
  // The step still waits for a click, so its marks have to stay and no timer is started.
  c().walk->expect = "click";
  played(Played::finished(6));
  EXPECT_TRUE(c().walk.has_value());
  EXPECT_FALSE(clears_at_all());

  open_turn(7, TurnKind::WalkStep);
  // With "done" nothing is left to wait for, so the end of playback ends the walk as well.
  c().walk->expect = "done";
  played(Played::finished(7));
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_TRUE(clears_after(1500));

  open_turn(8);
  // An open fix card holds back the clear even after an ordinary answer.
  c().fix_card = FixCard{};
  played(Played::finished(8));
  EXPECT_FALSE(clears_at_all());
}

TEST_F(PlaybackTest, AnEndingAnswerRestartsTheDrawingsTimer) {
  open_turn(3);
  c().drawing.panel = Drawing{"Tide chart", 0, 0, 10, 10};
  c().drawing.shown = true;
  c().drawing.since = clock.now();
  clock.advance(10s);
  played(Played::finished(3));
  // The start moves up by the 10 s of the answer, so the drawing's time on screen counts from the
  // end of the speech.
  EXPECT_EQ(c().drawing.since, clock.now());
}

TEST_F(PlaybackTest, TitleOfAWindowlessTurnIsEmpty) {
  // No front window is set on this turn, so there is no title to clean.
  open_turn(3).transcript = "hi";
  played(Played::finished(3));
  ASSERT_EQ(fakes.context->history.size(), 1u);
  EXPECT_EQ(fakes.context->history[0][2], "");
}

}  // namespace
}  // namespace zolt::controller::testing
