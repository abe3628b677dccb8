// The controller's run loop, step guard, chord dispatch, phase and timers.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>

#include "engine/controller/controller_fakes.h"
#include "engine/controller/controller_neighbours.h"
#include "foundation/crashlog.h"
#include "support/temp_dir.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using hotkey::Chord;

// The starting states a row can ask for. ActsByPhase reaches them by sending chords instead of
// setting fields, so the state is one the controller built itself: Idle sends nothing, and
// Thinking is a Press followed by a Release.
enum class Before { Idle, Listening, TapDictation, Thinking };

// One row of the dispatch table. The fields from phases down describe what holds after the single
// chord under test. The phase list is compared exactly, so order and repeats count, and an empty
// list demands that no phase is sent.
struct ChordCase {
  const char* name;
  Before before;
  Chord chord;
  std::vector<std::string> phases;  // "zolt://phase" words emitted
  bool hearing;                     // a session exists afterwards
  std::optional<TurnKind> turn;     // kind of the turn state afterwards
  // Separate from the "dictating" phase: Shift added to a held chord emits that phase but leaves
  // this false, since the dictation still ends with the release.
  bool tap_dictation;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ChordCase. Without it a failing row is printed as raw bytes.
void PrintTo(const ChordCase& k, std::ostream* os) {
  *os << k.name;
}

// Joins the controller fixture with a table row. GoogleTest builds a new fixture object for each
// row, so a row can't inherit the session or turn of the one before.
class ChordDispatch : public ControllerTest, public ::testing::WithParamInterface<ChordCase> {};

TEST_P(ChordDispatch, ActsByPhase) {
  const ChordCase& k = GetParam();
  switch (k.before) {
    case Before::Idle:
      break;
    case Before::Listening:
      c().on_chord(Chord::Press);
      break;
    case Before::TapDictation:
      c().on_chord(Chord::DoubleTap);
      // Stops the row when the setup itself fails, so a broken double tap isn't reported as a
      // fault of the chord under test.
      ASSERT_TRUE(c().dictating_by_tap);
      break;
    case Before::Thinking:
      c().on_chord(Chord::Press);
      c().on_chord(Chord::Release);
      break;
  }
  // Reading the events also empties them. This discards what the setup emitted, so the phases
  // compared below come from k.chord alone.
  events();
  c().on_chord(k.chord);
  EXPECT_EQ(phases(events()), k.phases);
  EXPECT_EQ(c().hearing.has_value(), k.hearing);
  // An assert, because the dereference below relies on it: once both sides agree on presence, a
  // row that names a turn kind guarantees that turn_state holds a value.
  ASSERT_EQ(c().turn_state.has_value(), k.turn.has_value());
  if (k.turn) {
    EXPECT_EQ(c().turn_state->kind, *k.turn);
  }
  EXPECT_EQ(c().dictating_by_tap, k.tap_dictation);
}

const std::vector<std::string> kNone;
const std::vector<std::string> kListening{"listening"};

// A Press while already listening emits "listening" again, and a Press while thinking drops the
// running turn, but a Tap while thinking leaves it alone. In tap dictation, Press and ShiftAdded
// do nothing, while Tap, Release and DoubleTap each end the session and leave a Dictate turn. The
// lambda at the end makes the row name part of the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Controller, ChordDispatch,
    ::testing::Values(
        ChordCase{"IdlePress", Before::Idle, Chord::Press, kListening, true, {}, false},
        ChordCase{"IdleRelease", Before::Idle, Chord::Release, kNone, false, {}, false},
        ChordCase{"IdleShiftAdded", Before::Idle, Chord::ShiftAdded, kNone, false, {}, false},
        ChordCase{"IdleTap", Before::Idle, Chord::Tap, {"idle"}, false, {}, false},
        ChordCase{"IdleDoubleTap",
                  Before::Idle,
                  Chord::DoubleTap,
                  {"listening", "dictating"},
                  true,
                  {},
                  true},
        ChordCase{"ListeningRelease",
                  Before::Listening,
                  Chord::Release,
                  {"thinking"},
                  false,
                  TurnKind::Ask,
                  false},
        ChordCase{"ListeningReleaseShifted",
                  Before::Listening,
                  Chord::ReleaseShifted,
                  {"dictating"},
                  false,
                  TurnKind::Dictate,
                  false},
        ChordCase{"ListeningShiftAdded",
                  Before::Listening,
                  Chord::ShiftAdded,
                  {"dictating"},
                  true,
                  {},
                  false},
        ChordCase{"ListeningTap", Before::Listening, Chord::Tap, {"idle"}, false, {}, false},
        ChordCase{"ListeningDoubleTap",
                  Before::Listening,
                  Chord::DoubleTap,
                  {"dictating"},
                  true,
                  {},
                  true},
        ChordCase{"ListeningPress", Before::Listening, Chord::Press, kListening, true, {}, false},
        ChordCase{"ThinkingPress", Before::Thinking, Chord::Press, {"listening"}, true, {}, false},
        ChordCase{"ThinkingTap", Before::Thinking, Chord::Tap, kNone, false, TurnKind::Ask, false},
        ChordCase{"TapDictationPress", Before::TapDictation, Chord::Press, kNone, true, {}, true},
        ChordCase{"TapDictationShiftAdded",
                  Before::TapDictation,
                  Chord::ShiftAdded,
                  kNone,
                  true,
                  {},
                  true},
        ChordCase{"TapDictationTap",
                  Before::TapDictation,
                  Chord::Tap,
                  {"dictating"},
                  false,
                  TurnKind::Dictate,
                  false},
        ChordCase{"TapDictationRelease",
                  Before::TapDictation,
                  Chord::Release,
                  {"dictating"},
                  false,
                  TurnKind::Dictate,
                  false},
        ChordCase{"TapDictationDoubleTap",
                  Before::TapDictation,
                  Chord::DoubleTap,
                  {"dictating"},
                  false,
                  TurnKind::Dictate,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, DoubleTapNamesTheConfiguredChordAndDropsTheLook) {
  c().on_chord(Chord::Press);
  // Planted by hand under 2, the number the first turn gets, so there is a look for the double tap
  // to drop.
  c().pending[2].look = Look{};
  events();
  c().on_chord(Chord::DoubleTap);
  auto captions = payloads(events(), "zolt://caption");
  ASSERT_EQ(captions.size(), 1u);
  EXPECT_EQ(captions[0],
            (json{{"kind", "working"},
                  {"text", "Dictating. Tap Ctrl + Alt when you're done, or Esc to cancel."}}));
  EXPECT_TRUE(c().hearing->dictate);
  EXPECT_FALSE(waiting(2).look);
}

TEST_F(ControllerTest, TapDictationEndsWithAClearCaptionBeforeTheRelease) {
  c().on_chord(Chord::DoubleTap);
  events();
  c().on_chord(Chord::Tap);
  auto got = events();
  // Guards the two index reads below. The whole event list is used here, not one event name,
  // because the order between caption and phase is the point.
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].name, "zolt://caption");
  EXPECT_EQ(got[0].payload, (json{{"kind", "clear"}, {"text", ""}}));
  EXPECT_EQ(got[1].name, "zolt://phase");
}

// While paused, the press that a double tap begins with starts nothing. The double tap must stop
// there too, or dictating_by_tap would be set with no session behind it.
TEST_F(ControllerTest, DoubleTapRefusedPressDoesNothingMore) {
  c().paused->store(true);
  c().on_chord(Chord::DoubleTap);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(c().dictating_by_tap);
}

TEST_F(ControllerTest, FirstTurnIsNumberTwoAndNumbersGrow) {
  c().on_chord(Chord::Press);
  EXPECT_EQ(c().hearing->turn, 2u);
  c().on_chord(Chord::Release);
  // This press arrives while turn 2 is still thinking, and it takes a fresh number instead of
  // reusing 2.
  c().on_chord(Chord::Press);
  EXPECT_EQ(c().hearing->turn, 3u);
}

// Setting the same phase twice sends two events: repeats are not filtered out. Each payload also
// carries the pointer position taken from the desktop fake.
TEST_F(ControllerTest, SetPhaseEmitsEveryCallWithThePointer) {
  c().set_phase(kThinking);
  c().set_phase(kThinking);
  auto got = payloads(events(), "zolt://phase");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], got[1]);
  EXPECT_EQ(got[0], (json{{"phase", "thinking"}, {"x", 10}, {"y", 20}}));
  EXPECT_EQ(c().handle().current_phase(), kThinking);
}

struct PointerCase {
  std::optional<std::pair<double, double>> at;
  std::int32_t x;
  std::int32_t y;
};

TEST_F(ControllerTest, PhasePointerRoundsHalfAwayAndSaturates) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Halves go away from zero, so 2.5 gives 3 and -2.5 gives -3, while -0.4 gives 0. NaN becomes 0
  // without disturbing the other coordinate, and 1e12 is clamped to the 32-bit limits, since a
  // plain cast of either would be undefined behaviour. No pointer at all reads as 0, 0.
  const PointerCase cases[] = {
      {std::pair{2.5, -2.5}, 3, -3},
      {std::pair{2.49, -0.4}, 2, 0},
      {std::pair{nan, 7.0}, 0, 7},
      {std::pair{1e12, -1e12}, std::numeric_limits<std::int32_t>::max(),
       std::numeric_limits<std::int32_t>::min()},
      {std::nullopt, 0, 0},
  };
  for (const auto& k : cases) {
    // The pointer is read anew on each set_phase, so changing the fake between calls is enough.
    fakes.desktop->at = k.at;
    c().set_phase(9);  // any unknown value reads as idle
    auto got = payloads(events(), "zolt://phase");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (json{{"phase", "idle"}, {"x", k.x}, {"y", k.y}}));
  }
}

TEST_F(ControllerTest, HandleStartsFromStoredPreferences) {
  // The preferences are filled in before the test first calls c(), because the handle's flags take
  // their starting values from them.
  fakes.settings->ui["paused"] = true;
  fakes.settings->ui["showInRecordings"] = "yes";  // not a bool: false
  fakes.settings->entries = 0;
  ControllerHandle h = c().handle();
  EXPECT_TRUE(h.paused->load());
  EXPECT_FALSE(h.show_in_recordings->load());
  EXPECT_FALSE(h.signed_in->load());
  EXPECT_EQ(h.current_phase(), kIdle);
  EXPECT_TRUE(h.turn_metrics().empty());
}

TEST_F(ControllerTest, StoredSettingsGiveTheStartingFlags) {
  // Here the flags come from a real settings.json beside the crash log, read through
  // StoredSettings. The 1 is a JSON number, not a bool, so it counts as false.
  zolt::testing::write_file(crash_log().parent_path() / "settings.json",
                            R"({"ui":{"paused":true,"showInRecordings":1}})");
  fakes.settings = nullptr;
  Neighbours nb = fakes.neighbours();
  nb.settings = std::make_shared<StoredSettings>();
  Options options;
  options.clock = &clock;
  options.start_watchdog = false;
  // The temporary Wires supplies separate queues, so this second controller doesn't take the ones
  // in the fixture's wires.
  Controller stored(nb, wires.link, Wires().queues(), std::move(options));
  EXPECT_TRUE(stored.paused->load());
  EXPECT_FALSE(stored.show_in_recordings->load());  // not a bool
  EXPECT_FALSE(stored.signed_in->load());           // no session file
}

// A handler that throws while listening: the crash log gets the branch's line,
// the turn-level state is dropped, the session can send nothing more, and the
// loop goes on in idle.
TEST_F(ControllerTest, PanickingStepIsLoggedAndRecovers) {
  drain();                         // the intervals' first ticks
  fakes.looks->throw_next = true;  // the press fails after it started listening
  wires.chord.first.send(Chord::Press);
  // The chord is still waiting in its queue at this point. Clearing the events now leaves only
  // what the failing step and its recovery emit.
  events();
  // The step's label is returned even though its handler threw, so the exception never leaves the
  // loop.
  EXPECT_EQ(drain(), std::vector<std::string>{"chord"});

  std::string log = zolt::testing::read_file(crash_log());
  EXPECT_NE(log.find(" controller step chord panicked; recovered\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("interrupt panicked"), std::string::npos);
  EXPECT_FALSE(c().hearing.has_value());
  ASSERT_EQ(fakes.stt->count(), 1u);
  EXPECT_TRUE(fakes.stt->last().cancelled->load());
  EXPECT_EQ(fakes.mic->finishes.load(), 1);
  // Only the last phase is checked, because the press had already started listening before it
  // threw.
  EXPECT_EQ(phases(events()).back(), "idle");
  EXPECT_EQ(c().handle().current_phase(), kIdle);
  // The mark is cleared on the throwing path as well, not just after a normal return.
  EXPECT_STREQ(crashlog::step_mark().label, "");

  // The finish signal's sender is gone: the session ends its own way.
  auto finish = fakes.stt->last().finish.try_take();
  ASSERT_FALSE(finish.has_value());
  EXPECT_EQ(finish.error(), runtime::OneshotError::Closed);

  // The fake throws once, so this press succeeds and shows that the loop still accepts work after
  // recovery.
  wires.chord.first.send(Chord::Press);
  EXPECT_EQ(drain(), std::vector<std::string>{"chord"});
  EXPECT_EQ(phases(events()), std::vector<std::string>{"listening"});
}

// Recovery is limited to the turn: turn_state and walk are cleared and the voice is stopped, while
// pending looks and the card survive. The state is set by hand, without a session, so the
// microphone must not be finished.
TEST_F(ControllerTest, RecoveryDropsTheTurnButKeepsLooksAndCard) {
  c().turn_state = new_turn(4, TurnKind::Ask, 0, clock);
  c().walk = Walk{};
  c().pending[4].look = Look{};
  c().card.mode = "fixes";
  c().run_step("server", [] { throw std::runtime_error("bad unit"); });
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_TRUE(waiting(4).look);
  EXPECT_EQ(c().card.mode, "fixes");
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  EXPECT_EQ(fakes.mic->finishes.load(), 0);  // nothing was listening
  EXPECT_EQ(phases(events()), std::vector<std::string>{"idle"});
  std::string log = zolt::testing::read_file(crash_log());
  EXPECT_NE(log.find(" controller step server panicked; recovered\n"), std::string::npos) << log;
}

// The label is copied inside the handler because it is gone once run_step returns. An empty since
// afterwards means no step is marked as running.
TEST_F(ControllerTest, StepMarkHoldsTheLabelWhileTheHandlerRuns) {
  std::string seen;
  c().run_step("ui", [&] { seen = crashlog::step_mark().label; });
  EXPECT_EQ(seen, "ui");
  EXPECT_FALSE(crashlog::step_mark().since.has_value());
}

TEST_F(ControllerTest, EveryQueueAndIntervalIsABranch) {
  // Both intervals fire at once on the first drain. Tests that count labels therefore drain once
  // before they begin.
  std::vector<std::string> first = drain();
  // Compared as multisets because the order between branches is not part of the check, while a
  // label that appears twice would still fail.
  EXPECT_EQ(std::multiset<std::string>(first.begin(), first.end()),
            (std::multiset<std::string>{"page", "tick"}));

  wires.chord.first.send(Chord::Tap);
  wires.input.first.send(hotkey::Input{hotkey::InputKind::Click, 1, 2});
  wires.server.first.send(json{{"t", "noop"}});
  wires.played.first.send(Played::finished(1));
  c().handle().ui.send(ui::CloseDrawing{});
  c().internal_tx.send(internal::FixesDone{});
  std::vector<std::string> labels = drain();
  EXPECT_EQ(std::multiset<std::string>(labels.begin(), labels.end()),
            (std::multiset<std::string>{"chord", "input", "server", "played", "ui", "internal"}));
}

// Moving a sender into a scoped local destroys it at the closing brace, which closes that queue. A
// closed queue must not count as ready work, so the next drain finds nothing, and the open queues
// are still served.
TEST_F(ControllerTest, ClosedQueuesAreSkippedAndTheLoopGoesOn) {
  drain();
  { auto gone = std::move(wires.chord.first); }
  { auto gone = std::move(wires.server.first); }
  EXPECT_TRUE(drain().empty());
  wires.played.first.send(Played::finished(1));
  EXPECT_EQ(drain(), std::vector<std::string>{"played"});
}

TEST_F(ControllerTest, IntervalsSkipPageTicksAndCatchUpHousekeeping) {
  drain();
  clock.advance(1s);
  EXPECT_EQ(drain(), std::vector<std::string>{"page"});
  clock.advance(2s);  // 3 s: one tick due
  std::vector<std::string> labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "tick"), 1);
  // From 3 s to 13 s, housekeeping falls due at 6, 9 and 12 s and all three ticks are delivered.
  // The page interval also missed several turns but delivers a single one.
  clock.advance(10s);
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "tick"), 3);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "page"), 1);
}

// Each timer sends its message once its own delay has passed.
TEST_F(ControllerTest, TimersSendAfterTheirDelays) {
  drain();
  // The five timers run side by side from the same instant, so the advances below add up: 0.7,
  // 1.2, 1.5, 14 and 26 s. The step and clear delays are passed in as milliseconds; the others
  // take no delay argument.
  c().act_timer(4);
  c().step_timer(5, 1200);
  c().card_timeout_timer("job-1");
  c().clear_timer(6, 1500);
  c().idle_timer(7);
  events();
  // One millisecond short of the first delay, to show that nothing fires early. Only "internal"
  // labels are counted, since page and tick steps also run as time moves on.
  clock.advance(699ms);
  auto labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 0);
  clock.advance(1ms);  // 0.7 s: act
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
  clock.advance(500ms);  // 1.2 s: step
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
  clock.advance(300ms);  // 1.5 s: clear
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
  EXPECT_TRUE(payloads(events(), "zolt://card-timeout").empty());
  clock.advance(12500ms);  // 14 s: the card timeout
  drain();
  EXPECT_EQ(payloads(events(), "zolt://card-timeout"), just(json{{"job", "job-1"}}));
  clock.advance(12s);  // 26 s: idle
  labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
}

// The dump is compared as one string, which pins the key order as well as the values. Times not
// reached yet are written as null, not left out, and screen_ready is set so that both forms
// appear.
TEST(TurnTimesTest, SerialisesInDeclaredOrderWithNulls) {
  runtime::ManualClock clock(1'700'000'123'456);
  TurnState state = new_turn(7, TurnKind::WalkStep, 250, clock);
  state.times.screen_ready = 42;
  EXPECT_EQ(to_json(state.times).dump(),
            R"({"turn":7,"at":1700000123456,"kind":"walk step","tier":"","intent":"",)"
            R"("heldMs":250,"transcriptFinal":null,"screenReady":42,"requestSent":null,)"
            R"("firstText":null,"firstSpeech":null,"firstMark":null,"recovered":false,)"
            R"("outcome":""})");
  // The 250 passed in lands in heldMs; hold_ms is a separate value that new_turn leaves at 1500.
  EXPECT_EQ(state.hold_ms, 1500u);
  // A clock reading before the epoch gives 0. Converting -5 straight to an unsigned value would
  // wrap to a huge timestamp.
  runtime::ManualClock early(-5);
  EXPECT_EQ(new_turn(1, TurnKind::Ask, 0, early).times.at, 0u);
}

// 1999 microseconds count as 1 ms, not 2. An end before the start gives 0 instead of a negative or
// wrapped result.
TEST(TurnTimesTest, ElapsedIsWholeMillisecondsTruncated) {
  runtime::Instant t0{};
  EXPECT_EQ(elapsed_ms(t0, t0 + 1999us), 1u);
  EXPECT_EQ(elapsed_ms(t0 + 5ms, t0), 0u);
}

}  // namespace
}  // namespace zolt::controller::testing
