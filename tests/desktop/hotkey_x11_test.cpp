// The chord and tap threads against a real X server, driven by xdotool as a
// user would (its events come from the XTest device, like the program's own,
// which is what makes the own-event checks meaningful).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "desktop/hotkey.h"
#include "desktop/input.h"
#include "desktop/x11_fixture.h"
#include "runtime/channel.h"

namespace zolt::hotkey {

void PrintTo(const Input& in, std::ostream* os) {
  *os << "{kind " << static_cast<int>(in.kind) << ", " << in.x << ", " << in.y << "}";
}

namespace {

using zolt::testing::xdotool;

struct Queues {
  runtime::Receiver<Chord> chords;
  runtime::Receiver<Input> inputs;
  runtime::ThreadGroup threads;
};

// The threads run for the life of the process, as in the program.
Queues& queues() {
  static Queues* q = [] {
    auto [csend, crecv] = runtime::channel<Chord>();
    auto [isend, irecv] = runtime::channel<Input>();
    auto threads = imp::start(std::move(csend), std::move(isend));
    return new Queues{std::move(crecv), std::move(irecv), std::move(threads)};
  }();
  return *q;
}

template <class T>
std::optional<T> next(runtime::Receiver<T>& r) {
  auto& clock = runtime::SystemClock::instance();
  auto got = r.recv_until(clock, clock.now() + std::chrono::seconds(5));
  if (!got) return std::nullopt;
  return *got;
}

std::string name(std::optional<Chord> c) {
  if (!c) return "nothing";
  return std::to_string(static_cast<int>(*c));
}

class HotkeyX11Test : public zolt::testing::FixtureWindowSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window.ok());
    queues();
    // Give the tap time to come up, then start from empty queues.
    xdotool("sleep 0.3");
    while (queues().chords.try_recv()) {
    }
    while (queues().inputs.try_recv()) {
    }
    window.clear();
  }

  void expect_chords(const std::vector<Chord>& expected) {
    for (Chord c : expected) {
      auto got = next(queues().chords);
      EXPECT_EQ(got, c) << "expected " << name(c) << ", got " << name(got);
    }
  }

  Input next_input() {
    auto got = next(queues().inputs);
    EXPECT_TRUE(got) << "no input";
    return got.value_or(Input{InputKind::Click, -1, -1});
  }
};

MATCHER_P3(IsInput, kind, x, y, "") {
  return arg.kind == kind && arg.x == x && arg.y == y;
}

TEST_F(HotkeyX11Test, HoldTapAndDoubleTap) {
  xdotool("keydown Control_L Alt_L sleep 0.3 keyup Alt_L Control_L");
  expect_chords({Chord::Press, Chord::Release});
  xdotool(
      "keydown Control_L Alt_L sleep 0.05 keyup Alt_L Control_L sleep 0.2 "
      "keydown Control_L Alt_L sleep 0.05 keyup Alt_L Control_L");
  expect_chords({Chord::Press, Chord::Tap, Chord::Press, Chord::DoubleTap});
}

TEST_F(HotkeyX11Test, ShiftAddedAndAnotherKeyDuringAHold) {
  xdotool(
      "keydown Control_L Alt_L sleep 0.1 keydown Shift_L sleep 0.2 keyup Shift_L Alt_L Control_L");
  expect_chords({Chord::Press, Chord::ShiftAdded, Chord::ReleaseShifted});
  // Another key turns the hold into a tap and no release follows: the next
  // event is the next hold's press.
  xdotool("keydown Control_L Alt_L sleep 0.1 key k sleep 0.2 keyup Alt_L Control_L sleep 0.5");
  xdotool("keydown Control_L Alt_L sleep 0.3 keyup Alt_L Control_L");
  expect_chords({Chord::Press, Chord::Tap, Chord::Press, Chord::Release});
}

// Keys the program has no name for (Delete, minus, keypad Enter) block a hold
// like any other key.
TEST_F(HotkeyX11Test, UnnamedKeysBlockAHold) {
  for (const char* key : {"Delete", "minus", "KP_Enter"}) {
    SCOPED_TRACE(key);
    xdotool(std::string("keydown Control_L Alt_L sleep 0.1 key ") + key +
            " sleep 0.3 keyup Alt_L Control_L sleep 0.3");
    expect_chords({Chord::Press, Chord::Tap});
  }
  xdotool("keydown Control_L Alt_L sleep 0.3 keyup Alt_L Control_L");
  expect_chords({Chord::Press, Chord::Release});
  while (queues().inputs.try_recv()) {
  }
}

TEST_F(HotkeyX11Test, ConfiguredChordWithAKey) {
  parse_chord("ctrl+shift+space");
  xdotool(
      "keydown Control_L Shift_L sleep 0.1 keydown space sleep 0.3 keyup space Shift_L Control_L");
  expect_chords({Chord::Press, Chord::Release});
  parse_chord("ctrl+alt");
}

TEST_F(HotkeyX11Test, LassoIsSwallowedAndEndsOnce) {
  auto [ox, oy] = window.origin();
  int x = ox + 100, y = oy + 100;
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
          " keydown Control_L Alt_L sleep 0.15 mousedown 1 sleep 0.05 mousemove " +
          std::to_string(x + 50) + " " + std::to_string(y + 40) + " sleep 0.05 mousemove " +
          std::to_string(x + 100) + " " + std::to_string(y + 80) +
          " sleep 0.05 mouseup 1 sleep 0.05 keyup Alt_L Control_L");
  EXPECT_THAT(next_input(), IsInput(InputKind::LassoStart, x, y));
  Input in = next_input();
  int moves = 0;
  for (; in.kind == InputKind::LassoMove; in = next_input())
    ++moves;
  EXPECT_GE(moves, 1);
  EXPECT_THAT(in, IsInput(InputKind::LassoEnd, x + 100, y + 80));
  // A plain click comes next: the lasso ended once, and the application
  // under the pointer saw neither half of the lasso's button.
  xdotool("sleep 0.1 click 1");
  EXPECT_THAT(next_input(), IsInput(InputKind::Click, x + 100, y + 80));
  ASSERT_TRUE(window.wait_for([&] { return window.buttons.size() >= 2; }));
  ASSERT_EQ(window.buttons.size(), 2u);
  EXPECT_EQ(window.buttons[0].type, ButtonPress);
  EXPECT_EQ(window.buttons[0].x, 200);
  EXPECT_EQ(window.buttons[0].y, 180);
}

TEST_F(HotkeyX11Test, ChordLetGoBeforeTheButton) {
  auto [ox, oy] = window.origin();
  int x = ox + 50, y = oy + 60;
  xdotool("mousemove " + std::to_string(x) + " " + std::to_string(y) +
          " keydown Control_L Alt_L sleep 0.15 mousedown 1 sleep 0.05 keyup Alt_L Control_L "
          "sleep 0.2 mouseup 1");
  EXPECT_THAT(next_input(), IsInput(InputKind::LassoStart, x, y));
  EXPECT_THAT(next_input(), IsInput(InputKind::LassoEnd, x, y));
  EXPECT_THAT(next_input(), IsInput(InputKind::Click, x, y));
}

TEST_F(HotkeyX11Test, ClicksKeysAndScrolls) {
  auto [ox, oy] = window.origin();
  xdotool("mousemove " + std::to_string(ox + 10) + " " + std::to_string(oy + 20) +
          " click 1 key Return key KP_Enter key Escape click 4 key Escape");
  EXPECT_THAT(next_input(), IsInput(InputKind::Click, ox + 10, oy + 20));
  EXPECT_THAT(next_input(), IsInput(InputKind::Enter, 0, 0));
  EXPECT_THAT(next_input(), IsInput(InputKind::Enter, 0, 0));
  EXPECT_THAT(next_input(), IsInput(InputKind::Escape, 0, 0));
  EXPECT_THAT(next_input(), IsInput(InputKind::Scroll, ox + 10, oy + 20));
  // One wheel step is one scroll.
  EXPECT_THAT(next_input(), IsInput(InputKind::Escape, 0, 0));
  ASSERT_TRUE(window.wait_for([&] { return window.buttons.size() >= 2; }));
  EXPECT_EQ(window.buttons[0].type, ButtonPress);
}

TEST_F(HotkeyX11Test, TheProgramsOwnEventsAreNotTheUsers) {
  auto [ox, oy] = window.origin();
  input::click_at(ox + 300, oy + 200);
  input::press_keys("return");
  // Control + Alt + x, posted by the program, is not the chord.
  input::press_keys("cmd+alt+x");
  EXPECT_TRUE(input::type_text("hi"));
  ASSERT_TRUE(window.wait_for([&] { return window.buttons.size() >= 2; }));
  EXPECT_EQ(window.buttons[0].x, 300);
  // What the user does next is what comes first.
  xdotool("sleep 0.4 key Escape keydown Control_L Alt_L sleep 0.05 keyup Alt_L Control_L");
  EXPECT_THAT(next_input(), IsInput(InputKind::Escape, 0, 0));
  expect_chords({Chord::Press, Chord::Tap});
}

}  // namespace
}  // namespace zolt::hotkey
