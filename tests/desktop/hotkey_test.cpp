/*
 * Exercises the chord logic with no display and no threads, from configured text to the events
 * that come out. Text is parsed into shared Cells, key state is reduced to a Sample, and
 * ChordState turns samples over time into Chord events. The fixture joins these: a ChordLoop is
 * ticked by hand with a fake probe, while mouse and key callbacks work on the same Cells. Order
 * matters there, since a callback sees the chord as the last tick left it, and the tests tick
 * again before they read the input queue.
 */
#include "desktop/hotkey.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zolt::hotkey {
namespace {

using input::Key;

Combo combo(std::optional<Key> key, bool control, bool option, bool shift, bool command) {
  Combo c;
  c.key = key;
  c.control = control;
  c.option = option;
  c.shift = shift;
  c.command = command;
  return c;
}

TEST(ParseChord, DefaultTextAmidUnicodeWhiteSpace) {
  auto parsed = read_chord("\u00a0Ctrl+ALT\u3000");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->combo, kDefaultCombo);
  EXPECT_EQ(parsed->label, "");
}

// The accepted rows have two different modifiers, or at least one modifier and a single key. Names
// for the same modifier count once, so cmd+cmd and ctrl+control are rejected just as cmd alone is.
TEST(ParseChord, AcceptedAndRejectedTexts) {
  struct Case {
    const char* text;
    Combo combo;
    // Modifiers come out as Ctrl, Alt, Shift, Super whatever order the text had; the key keeps the
    // spelling it was given, as in K and f5.
    const char* described;
  } cases[] = {
      {"ctrl+alt", kDefaultCombo, "Ctrl + Alt"},
      {"  CTRL+Alt ", kDefaultCombo, "Ctrl + Alt"},
      {"Ctrl+Alt+Shift", combo(std::nullopt, true, true, true, false), "Ctrl + Alt + Shift"},
      {"Cmd + Shift + Space", combo(Key::Space, false, false, true, true), "Shift + Super + Space"},
      {"ctrl+shift+K", combo(Key::K, true, false, true, false), "Ctrl + Shift + K"},
      {"alt+f5", combo(Key::F5, false, true, false, false), "Alt + f5"},
      {"super+return", combo(Key::Return, false, false, false, true), "Super + return"},
      {"opt+command", combo(std::nullopt, false, true, false, true), "Alt + Super"},
      {"rightctrl+win", combo(std::nullopt, true, false, false, true), "Ctrl + Super"},
      // Rejected: the default is installed.
      {"cmd", kDefaultCombo, "Ctrl + Alt"},
      {"k", kDefaultCombo, "Ctrl + Alt"},
      {"cmd+k+j", kDefaultCombo, "Ctrl + Alt"},
      {"cmd+foo", kDefaultCombo, "Ctrl + Alt"},
      {"", kDefaultCombo, "Ctrl + Alt"},
      {"cmd+cmd", kDefaultCombo, "Ctrl + Alt"},
      {"ctrl+control", kDefaultCombo, "Ctrl + Alt"},
      {"ctrl+alt+", kDefaultCombo, "Ctrl + Alt"},
      {"ctrl+alt+A", combo(Key::A, true, true, false, false), "Ctrl + Alt + A"},
  };
  for (const auto& c : cases) {
    imp::Cells cells;
    // Starting from another chord shows that a rejected text installs the default and does not
    // leave the old chord in place, and that a chord without a key clears the old J.
    imp::parse_chord(cells, "cmd+shift+j");  // something else first
    imp::parse_chord(cells, c.text);
    EXPECT_EQ(imp::current_combo(cells), c.combo) << c.text;
    EXPECT_EQ(imp::describe_chord(cells), c.described) << c.text;
    EXPECT_EQ(cells.chord_key.load(), c.combo.key ? static_cast<int>(*c.combo.key) : -1) << c.text;
  }
}

// down needs every required modifier, and the key if there is one; any_down needs just one of
// them, so Ctrl alone sets it for Ctrl+Alt and so does a bare Space for Ctrl+Shift+Space.
// shift_added can be set while the chord is not down.
TEST(SampleChord, RequiredModifiersAndKey) {
  using namespace input;
  Combo space = combo(Key::Space, true, false, true, false);
  struct Case {
    Combo combo;
    Mods held;
    bool key;
    Sample expected;
  } cases[] = {
      {kDefaultCombo, kControl | kOption, false, {true, true, false}},
      // Modifiers the chord does not require are not examined.
      {kDefaultCombo, kControl | kOption | kCommand, false, {true, true, false}},
      {kDefaultCombo, kControl, false, {false, true, false}},
      {kDefaultCombo, kCommand, false, {false, false, false}},
      {kDefaultCombo, kControl | kOption | kShift, false, {true, true, true}},
      {kDefaultCombo, kShift, false, {false, false, true}},
      // A chord that contains Shift never reports it added.
      {space, kControl | kShift, true, {true, true, false}},
      {space, kControl | kShift, false, {false, true, false}},
      {space, 0, true, {false, true, false}},
  };
  for (const auto& c : cases) {
    Sample s = sample_chord(c.combo, c.held, c.key);
    EXPECT_EQ(s.down, c.expected.down) << int(c.held);
    EXPECT_EQ(s.any_down, c.expected.any_down) << int(c.held);
    EXPECT_EQ(s.shift_added, c.expected.shift_added) << int(c.held);
  }
}

// The chord machine over a timeline, one step per millisecond: the chord is
// down during `down`, some part of it during `partly`, Shift is held during
// `shift`, and another key goes down at each time in `other` (the flag is
// cleared the way the chord thread clears it).
struct Span {
  // With the end left out, {0, 180} is down on steps 0 to 179 and first up at 180, a hold of
  // exactly 180 ms.
  std::uint64_t from, to;  // [from, to)
};
struct Timeline {
  const char* name;
  std::vector<Span> down;
  std::vector<Span> shift;
  std::vector<std::uint64_t> other;
  std::vector<Span> partly;
  std::vector<std::pair<std::uint64_t, Chord>> expected;
};

bool in(const std::vector<Span>& spans, std::uint64_t t) {
  for (auto s : spans) {
    if (t >= s.from && t < s.to) return true;
  }
  return false;
}

std::vector<std::pair<std::uint64_t, Chord>> run(const Timeline& line) {
  ChordState state;
  bool other = false;
  std::vector<std::pair<std::uint64_t, Chord>> got;
  // The last expected event is at 840, so running on to 2000 also catches events that come late or
  // once too often.
  for (std::uint64_t t = 0; t < 2000; ++t) {
    bool down = in(line.down, t);
    bool any = down || in(line.partly, t);
    // Cleared before this step's key is looked at, and only with the chord up and no hold running.
    // A key at 50 is gone by 51 and cannot block a press at 100, while a key at 100, the chord's
    // first step, stays set and blocks it.
    if (!state.held() && !down) other = false;
    for (auto o : line.other)
      other = other || o == t;
    // One step can return two events: a chord pressed with Shift already held gives Press and
    // ShiftAdded at 0.
    for (Chord c : state.step(down, any, in(line.shift, t), other, t))
      got.emplace_back(t, c);
  }
  return got;
}

// A lift ends the hold only after 40 ms, but the length is measured up to the lift itself. Down
// until 179 is reported at 219 and is still a Tap, though 219 is past the 180 ms limit; down until
// 180 is reported at 220 as Release.
TEST(ChordState, Timelines) {
  using enum Chord;
  // The double tap window runs from the first lift to the second press: 550 - 100 = 450 still
  // pairs, 551 does not. A DoubleTap uses up its pair, so a press at 600 after a lift at 400 ends
  // in a plain Tap. Another key ends the hold at once, without the 40 ms wait, and the Tap it
  // causes is no first half: the press at 400 ends in Tap again.
  const Timeline lines[] = {
      {"hold", {{0, 300}}, {}, {}, {}, {{0, Press}, {340, Release}}},
      {"tap", {{0, 100}}, {}, {}, {}, {{0, Press}, {140, Tap}}},
      {"hold of exactly 180 ms", {{0, 180}}, {}, {}, {}, {{0, Press}, {220, Release}}},
      {"hold of 179 ms", {{0, 179}}, {}, {}, {}, {{0, Press}, {219, Tap}}},
      {"double tap",
       {{0, 100}, {400, 500}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {400, Press}, {540, DoubleTap}}},
      {"two taps 600 ms apart",
       {{0, 100}, {700, 800}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {700, Press}, {840, Tap}}},
      {"double tap at the 450 ms limit",
       {{0, 100}, {550, 600}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {550, Press}, {640, DoubleTap}}},
      {"451 ms is too late",
       {{0, 100}, {551, 600}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {551, Press}, {640, Tap}}},
      {"third quick press starts a new pair",
       {{0, 100}, {300, 400}, {600, 700}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {300, Press}, {440, DoubleTap}, {600, Press}, {740, Tap}}},
      {"20 ms lift continues the hold from the first press",
       {{0, 100}, {120, 300}},
       {},
       {},
       {},
       {{0, Press}, {340, Release}}},
      {"a 40 ms lift still continues the hold",
       {{0, 100}, {140, 300}},
       {},
       {},
       {},
       {{0, Press}, {340, Release}}},
      {"a 41 ms lift is a tap, and the next press its second half",
       {{0, 100}, {141, 300}},
       {},
       {},
       {},
       {{0, Press}, {140, Tap}, {141, Press}, {340, DoubleTap}}},
      {"Shift added once, twice pressed",
       {{0, 400}},
       {{100, 150}, {200, 250}},
       {},
       {},
       {{0, Press}, {100, ShiftAdded}, {440, ReleaseShifted}}},
      {"Shift let go before the chord",
       {{0, 400}},
       {{100, 390}},
       {},
       {},
       {{0, Press}, {100, ShiftAdded}, {440, ReleaseShifted}}},
      {"chord pressed with Shift",
       {{0, 300}},
       {{0, 300}},
       {},
       {},
       {{0, Press}, {0, ShiftAdded}, {340, ReleaseShifted}}},
      {"another key blocks the hold until every chord key is up",
       {{0, 300}, {400, 500}},
       {},
       {100},
       {},
       {{0, Press}, {100, Tap}, {400, Press}, {540, Tap}}},
      {"blocked while part of the chord stays down",
       {{0, 300}, {400, 500}},
       {},
       {100},
       {{0, 600}},
       {{0, Press}, {100, Tap}}},
      {"another key with the chord's first tick never presses", {{100, 200}}, {}, {100}, {}, {}},
      {"a key between holds is forgotten",
       {{100, 400}},
       {},
       {50},
       {},
       {{100, Press}, {440, Release}}},
  };
  for (const auto& line : lines)
    EXPECT_EQ(run(line), line.expected) << line.name;
}

// Answers with whatever the test stored last and ignores the combo, so parsing another chord
// changes which key counts as the chord's own but not what the loop samples.
class FakeProbe final : public imp::ChordProbe {
 public:
  Sample sample(const Combo&) override { return next; }
  Point pointer() override { return at; }
  Sample next;
  // No callback in these tests uses this point, so an event at 7, -9 must have taken its position
  // from the pointer.
  Point at{7, -9};
};

struct ChordLoopTest : ::testing::Test {
  ChordLoopTest() {
    auto [csend, crecv] = runtime::channel<Chord>();
    auto [isend, irecv] = runtime::channel<Input>();
    chords.emplace(std::move(crecv));
    inputs.emplace(std::move(irecv));
    cells.input_sender = std::move(isend);
    loop.emplace(cells, std::move(csend));
  }

  std::vector<Chord> chord_events() {
    std::vector<Chord> out;
    while (auto c = chords->try_recv())
      out.push_back(*c);
    return out;
  }
  std::vector<Input> input_events() {
    std::vector<Input> out;
    while (auto i = inputs->try_recv())
      out.push_back(*i);
    return out;
  }
  // Holds the chord down from `from` for `ms`, one tick every 6 ms.
  void ticks(std::uint64_t from, std::uint64_t ms, bool down) {
    // The sample stays in the probe afterwards, so a direct tick() sees it until a test stores
    // another. From 0 for 60 ms, the ticks fall at 0, 6 and so on to 54.
    probe.next = {down, down, false};
    for (std::uint64_t t = from; t < from + ms; t += 6)
      ASSERT_TRUE(loop->tick(probe, t));
  }

  // Shared by the loop and the callbacks, which reach each other through it. It is declared before
  // the loop and so is destroyed after it.
  imp::Cells cells;
  FakeProbe probe;
  std::optional<runtime::Receiver<Chord>> chords;
  std::optional<runtime::Receiver<Input>> inputs;
  std::optional<imp::ChordLoop> loop;
};

bool same(const Input& a, InputKind kind, int x, int y) {
  return a.kind == kind && a.x == x && a.y == y;
}

// The button closes the lasso here, so the end of the chord adds no second LassoEnd. The lift at
// 60 is settled by the tick at 102, the first at least 40 ms later, and a 60 ms hold is a Tap.
TEST_F(ChordLoopTest, LassoWhileHeldIsSwallowedAndEndsOnce) {
  ticks(0, 60, true);
  EXPECT_TRUE(cells.chord_held.load());
  EXPECT_EQ(imp::on_left_down(cells, {10, 20}, false), imp::Verdict::Swallow);
  imp::on_left_dragged(cells, {15, 25}, false);
  EXPECT_EQ(imp::on_left_up(cells, {30, 40}, false), imp::Verdict::Swallow);
  // The next click, chord still held, is a click only once it starts a lasso.
  EXPECT_EQ(imp::on_left_up(cells, {31, 41}, false), imp::Verdict::Pass);
  ticks(60, 60, false);
  auto in = input_events();
  ASSERT_EQ(in.size(), 4u);
  EXPECT_TRUE(same(in[0], InputKind::LassoStart, 10, 20));
  EXPECT_TRUE(same(in[1], InputKind::LassoMove, 15, 25));
  EXPECT_TRUE(same(in[2], InputKind::LassoEnd, 30, 40));
  EXPECT_TRUE(same(in[3], InputKind::Click, 31, 41));
  EXPECT_EQ(chord_events(), (std::vector<Chord>{Chord::Press, Chord::Tap}));
}

// No button event arrives when the chord ends, so the loop has to close the lasso itself: the tick
// at 342 settles the lift at 300 and sends LassoEnd with the probe's pointer position.
TEST_F(ChordLoopTest, ChordLetGoBeforeTheButtonEndsTheLassoAtThePointer) {
  ticks(0, 300, true);
  EXPECT_EQ(imp::on_left_down(cells, {1, 2}, false), imp::Verdict::Swallow);
  ticks(300, 60, false);
  EXPECT_FALSE(cells.chord_held.load());
  // The mouse up that follows is an ordinary click.
  EXPECT_EQ(imp::on_left_up(cells, {3, 4}, false), imp::Verdict::Pass);
  ticks(360, 12, false);
  auto in = input_events();
  ASSERT_EQ(in.size(), 3u);
  EXPECT_TRUE(same(in[0], InputKind::LassoStart, 1, 2));
  EXPECT_TRUE(same(in[1], InputKind::LassoEnd, 7, -9));
  EXPECT_TRUE(same(in[2], InputKind::Click, 3, 4));
  EXPECT_EQ(chord_events(), (std::vector<Chord>{Chord::Press, Chord::Release}));
}

// A click is reported when the button goes up, so the button down that passes leaves nothing in
// the queue. The last argument marks the program's own events; with it set, no input, flag or
// lasso results even during a hold.
TEST_F(ChordLoopTest, ButtonDownWithoutTheChordPassesAndOwnEventsAreIgnored) {
  EXPECT_EQ(imp::on_left_down(cells, {1, 1}, false), imp::Verdict::Pass);
  ticks(0, 60, true);
  // The program's own click while the chord is held is left alone.
  EXPECT_EQ(imp::on_left_down(cells, {2, 2}, true), imp::Verdict::Pass);
  EXPECT_EQ(imp::on_left_up(cells, {2, 2}, true), imp::Verdict::Pass);
  imp::on_scroll(cells, {3, 3}, true);
  imp::on_key_down(cells, imp::KeyRole::Enter, static_cast<int>(Key::Return), true);
  imp::on_flags(cells, input::kControl, true);
  EXPECT_FALSE(cells.lasso_open.load());
  EXPECT_FALSE(cells.other_key.load());
  EXPECT_EQ(cells.last_flags.load(), 0u);
  imp::on_scroll(cells, {4, 5}, false);
  ticks(60, 6, true);
  auto in = input_events();
  ASSERT_EQ(in.size(), 1u);
  EXPECT_TRUE(same(in[0], InputKind::Scroll, 4, 5));
}

// Blocking and reporting are separate: Return is part of the chord and does not block, yet it
// still yields an Enter input. Escape blocks, so the tick at 30 ends the hold as a Tap, and
// lifting the chord clears the flag.
TEST_F(ChordLoopTest, KeysDuringAHoldBlockItUnlessTheyAreTheChordsOwn) {
  imp::parse_chord(cells, "ctrl+return");
  ticks(0, 30, true);
  imp::on_key_down(cells, imp::KeyRole::Modifier, -1, false);
  imp::on_key_down(cells, imp::KeyRole::Enter, static_cast<int>(Key::Return), false);
  EXPECT_FALSE(cells.other_key.load());
  imp::on_key_down(cells, imp::KeyRole::Escape, static_cast<int>(Key::Escape), false);
  EXPECT_TRUE(cells.other_key.load());
  ticks(30, 30, true);
  ticks(60, 60, false);
  EXPECT_FALSE(cells.other_key.load());
  auto in = input_events();
  ASSERT_EQ(in.size(), 2u);
  EXPECT_TRUE(same(in[0], InputKind::Enter, 0, 0));
  EXPECT_TRUE(same(in[1], InputKind::Escape, 0, 0));
  EXPECT_EQ(chord_events(), (std::vector<Chord>{Chord::Press, Chord::Tap}));
}

// Which key presses during a hold block the chord. A key the keyboard map has
// no input::Key for arrives as -1, the same value the chord's key slot holds
// when the chord has none.
TEST_F(ChordLoopTest, WhichKeysBlockAHold) {
  struct Case {
    const char* chord;
    imp::KeyRole role;
    int key;
    bool blocks;
  };
  const int ret = static_cast<int>(Key::Return);
  const Case cases[] = {
      {"ctrl+alt", imp::KeyRole::Other, -1, true},  // Delete, minus
      {"ctrl+alt", imp::KeyRole::Enter, -1, true},  // keypad Enter
      {"ctrl+alt", imp::KeyRole::Other, static_cast<int>(Key::K), true},
      {"ctrl+alt", imp::KeyRole::Modifier, -1, false},
      {"ctrl+return", imp::KeyRole::Enter, ret, false},
      {"ctrl+return", imp::KeyRole::Enter, -1, true},  // keypad Enter
      {"ctrl+return", imp::KeyRole::Other, -1, true},
  };
  std::uint64_t t = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.chord) + " key " + std::to_string(c.key));
    imp::parse_chord(cells, c.chord);
    ticks(t, 30, true);
    imp::on_key_down(cells, c.role, c.key, false);
    EXPECT_EQ(cells.other_key.load(), c.blocks);
    // The hold lasts 330 ms in all, past the 180 ms limit, so an unblocked one ends as Release and
    // cannot be mistaken for a blocked one's Tap.
    ticks(t + 30, 300, true);
    ticks(t + 330, 60, false);
    // The lift at t + 330 and the next press at t + 1000 are 670 ms apart, outside the 450 ms
    // window, so cases cannot pair into a DoubleTap.
    t += 1000;
    auto got = chord_events();
    if (c.blocks) {
      EXPECT_EQ(got, (std::vector<Chord>{Chord::Press, Chord::Tap}));
    } else {
      EXPECT_EQ(got, (std::vector<Chord>{Chord::Press, Chord::Release}));
    }
    input_events();
  }
}

// The chord thread sleeps only while a tick could change nothing: a partly
// held chord, a hold still being debounced or a blocked hold keeps it sampling.
TEST_F(ChordLoopTest, QuietOnlyWhileNothingIsHeldOrOpen) {
  ticks(0, 12, false);
  EXPECT_TRUE(loop->quiet());

  probe.next = {false, true, false};  // one of the chord's keys
  ASSERT_TRUE(loop->tick(probe, 12));
  EXPECT_FALSE(loop->quiet());

  ticks(18, 30, true);
  EXPECT_FALSE(loop->quiet());
  EXPECT_EQ(imp::on_left_down(cells, {1, 1}, false), imp::Verdict::Swallow);
  probe.next = {false, false, false};
  ASSERT_TRUE(loop->tick(probe, 48));  // released, still debounced
  EXPECT_FALSE(loop->quiet());
  // The lift was first seen at 48, so the tick at 90 settles it and also closes the lasso opened
  // above.
  ticks(54, 60, false);
  EXPECT_TRUE(loop->quiet());

  ticks(114, 12, true);
  imp::on_key_down(cells, imp::KeyRole::Other, static_cast<int>(Key::Escape), false);
  ticks(126, 12, true);  // blocked until every key is up
  EXPECT_FALSE(loop->quiet());
  // A blocked hold has already ended, so 12 ms with every key up is enough; there is no 40 ms wait
  // left.
  ticks(138, 12, false);
  EXPECT_TRUE(loop->quiet());
}

TEST_F(ChordLoopTest, EndsWhenTheChordQueueIsGone) {
  ticks(0, 12, false);
  chords.reset();
  // No chord event is due at this tick, so the lost receiver must be noticed even when there is
  // nothing to send.
  EXPECT_FALSE(loop->tick(probe, 12));
}

TEST(InputRing, KeepsOrderAndDropsWhenFull) {
  imp::InputRing ring;
  for (std::size_t i = 0; i < imp::InputRing::kCapacity; ++i)
    ASSERT_TRUE(ring.push({InputKind::Scroll, static_cast<int>(i), 0}));
  // A full ring refuses the newest input and keeps the older ones, which the pops below show by
  // returning 0 to kCapacity - 1.
  EXPECT_FALSE(ring.push({InputKind::Click, 0, 0}));
  for (std::size_t i = 0; i < imp::InputRing::kCapacity; ++i) {
    auto got = ring.pop();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->x, static_cast<int>(i));
  }
  EXPECT_FALSE(ring.pop());
  EXPECT_TRUE(ring.push({InputKind::Click, 1, 1}));
}

}  // namespace
}  // namespace zolt::hotkey
