// The pulse loop's cycle as a pure step: when pulses go out, the quantised
// level, the chip-hover changes and the earcons of phase changes.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "surface/pulse.h"

namespace zolt::surface {
namespace {

using player::Earcon;

TEST(PulseStep, StillPointerPulsesOnceEveryThirtyCycles) {
  PulseState state;
  std::vector<int> sent;
  for (int cycle = 1; cycle <= 90; ++cycle) {
    auto out = pulse_step(state, {640, 360, false, 0, std::nullopt, 0.24f});
    if (out.pulse) {
      sent.push_back(cycle);
      EXPECT_EQ(*out.pulse, (Pulse{640, 360, 0.24f}));
    }
    EXPECT_FALSE(out.hover);
    EXPECT_FALSE(out.earcon);
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 30, 60, 90}));
}

// The thread sleeps through quiet cycles (to the forced pulse, or until a
// move wakes it); the forced pulses keep their schedule all the same.
TEST(PulseStep, SleepingThroughQuietCyclesKeepsTheForcedPulseOnSchedule) {
  PulseState state;
  std::vector<int> sent;
  auto run = [&](int cycle, const PulseSample& sample) {
    if (pulse_step(state, sample).pulse) sent.push_back(cycle);
  };
  const PulseSample still{640, 360, false, 0, std::nullopt, 0};
  int cycle = 1;
  while (cycle <= 90) {
    run(cycle, still);
    int slept = cycles_to_forced(state);
    skip_cycles(state, slept - 1);
    cycle += slept;
  }
  EXPECT_EQ(sent, (std::vector<int>{1, 30, 60, 90}));

  // A move wakes it five cycles on; the next forced pulse stays at 120.
  skip_cycles(state, 4);
  run(95, {641, 360, false, 0, std::nullopt, 0});
  skip_cycles(state, cycles_to_forced(state) - 2);
  run(119, {641, 360, false, 0, std::nullopt, 0});
  run(120, {641, 360, false, 0, std::nullopt, 0});
  EXPECT_EQ(sent, (std::vector<int>{1, 30, 60, 90, 95, 120}));

  // A sleep that overran still leaves the forced pulse due next.
  skip_cycles(state, 400);
  EXPECT_EQ(cycles_to_forced(state), 1);
  run(600, {641, 360, false, 0, std::nullopt, 0});
  EXPECT_EQ(sent.back(), 600);
}

TEST(PulseStep, QuietOnlyWhenIdleOffTheChipAndSilent) {
  struct Case {
    PulseSample sample;
    bool quiet;
  } cases[] = {
      {{1, 1, false, 0, std::nullopt, 0.0f}, true},
      {{1, 1, false, 0, 0.5f, 0.009f}, true},  // shows as level 0
      {{1, 1, false, 1, std::nullopt, 0.0f}, false},
      {{1, 1, false, 3, std::nullopt, 0.0f}, false},
      {{1, 1, true, 0, std::nullopt, 0.0f}, false},
      {{1, 1, false, 0, std::nullopt, 0.3f}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pulse_quiet(c.sample), c.quiet)
        << int(c.sample.phase) << " " << c.sample.hover << " " << c.sample.player_level;
  }
}

TEST(PulseStep, MovesAndLevelChangesGoOutAtOnce) {
  PulseState state;
  ASSERT_TRUE(pulse_step(state, {10, 10, false, 3, std::nullopt, 0.5f}).pulse);
  EXPECT_FALSE(pulse_step(state, {10, 10, false, 3, std::nullopt, 0.505f}).pulse);  // same 1/50
  EXPECT_TRUE(pulse_step(state, {10, 10, false, 3, std::nullopt, 0.52f}).pulse);
  auto moved = pulse_step(state, {-1900, 10, false, 3, std::nullopt, 0.52f});
  ASSERT_TRUE(moved.pulse);
  EXPECT_EQ(moved.pulse->x, -1900);  // a display left of the main one
}

TEST(PulseStep, EarconsFollowPhaseChanges) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> phases;
    std::vector<std::pair<int, Earcon>> want;
  } cases[] = {
      {"question", {0, 1, 4, 2, 3, 0}, {{1, Earcon::Listen}, {5, Earcon::Click}}},
      {"cancelled", {0, 1, 0}, {{1, Earcon::Listen}}},
      {"double tap", {0, 4, 0}, {{1, Earcon::Listen}}},
      {"interrupting an answer",
       {0, 1, 2, 3, 1, 2, 0},
       {{1, Earcon::Listen}, {4, Earcon::Listen}, {6, Earcon::Click}}},
      {"resting", {0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    PulseState state;
    std::vector<std::pair<int, Earcon>> got;
    for (int i = 0; i < static_cast<int>(c.phases.size()); ++i)
      if (auto e = pulse_step(state, {0, 0, false, c.phases[i], 0.1f, 0}).earcon)
        got.emplace_back(i, *e);
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST(PulseStep, LevelBySourceAndQuantised) {
  struct Case {
    std::uint8_t phase;
    std::optional<float> mic;
    float player;
    float want;
  } cases[] = {
      {1, 0.05f, 0.9f, 0.3f},  {1, 0.2f, 0.9f, 1.0f},  // capped
      {4, 0.05f, 0.9f, 0.3f},  {1, std::nullopt, 0.9f, 0.0f}, {3, 0.5f, 0.333f, 0.34f},
      {3, 0.5f, 0.009f, 0.0f}, {0, 0.5f, 0.7f, 0.7f},
  };
  for (const auto& c : cases) {
    PulseState state;
    auto out = pulse_step(state, {0, 0, false, c.phase, c.mic, c.player});
    ASSERT_TRUE(out.pulse);
    EXPECT_FLOAT_EQ(out.pulse->level, c.want) << int(c.phase) << " " << c.player;
  }
  // Single precision written at double precision.
  EXPECT_EQ(nlohmann::json(static_cast<double>(quantise_level(0.2f))).dump(),
            "0.20000000298023224");
}

TEST(PulseStep, HoverIsSentOnlyWhenItChanges) {
  PulseState state;
  std::vector<std::optional<bool>> got;
  for (bool hover : {false, false, true, true, true, false, false, true})
    got.push_back(pulse_step(state, {5, 5, hover, 0, std::nullopt, 0}).hover);
  EXPECT_EQ(got, (std::vector<std::optional<bool>>{std::nullopt, std::nullopt, true, std::nullopt,
                                                   std::nullopt, false, std::nullopt, true}));
}

// The pulse's owner stops it while it sleeps through idle cycles. Once stop()
// has returned the pulse reaches nothing more, so what it emits to (the
// shell, in the program) may go.
TEST(PulseThread, StopsBeforeWhatItEmitsToGoes) {
  struct Pages {
    std::atomic<int> events{0};
  };
  auto pages = std::make_unique<Pages>();
  Pages* reached = pages.get();
  auto phase = std::make_shared<std::atomic<std::uint8_t>>(0);
  runtime::OwnedThread pulse = start_pulse(
      {[reached](std::string_view, const nlohmann::json&) { ++reached->events; },
       [reached](std::string_view, std::string_view, const nlohmann::json&) { ++reached->events; }},
      phase, std::make_shared<runtime::Waker>(), std::nullopt, player::Player());
  ASSERT_TRUE(pulse.running());
  // The first cycle always pulses; the idle ones after it sleep.
  while (reached->events.load() == 0)
    std::this_thread::yield();
  pulse.stop();
  EXPECT_FALSE(pulse.running());
  pages.reset();
}

}  // namespace
}  // namespace zolt::surface
