#pragma once
// "zolt-pulse": about sixty times a second it samples the pointer, the
// assistant's phase and the loudness, and tells the pages only what changed:
// "zolt://pulse" to every window, "zolt://chip-hover" to the job chip, and
// the listen and click earcons on phase changes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/audio/mic.h"
#include "engine/audio/player.h"
#include "runtime/thread.h"
#include "runtime/waker.h"

namespace zolt::surface {

struct PulseState {
  std::int32_t last_x = std::numeric_limits<std::int32_t>::min();
  std::int32_t last_y = std::numeric_limits<std::int32_t>::min();
  float last_level = -1.0f;
  bool last_hover = false;
  int counter = 0;
  std::uint8_t previous_phase = 0;
};

// What one cycle sampled.
struct PulseSample {
  std::int32_t x = 0, y = 0;
  bool hover = false;  // the pointer is inside the visible job chip
  std::uint8_t phase = 0;
  std::optional<float> mic_level;  // none without a microphone
  float player_level = 0;
};

struct Pulse {
  std::int32_t x = 0, y = 0;
  float level = 0;
  bool operator==(const Pulse&) const = default;
};

// What one cycle sends and plays.
struct PulseOut {
  std::optional<bool> hover;  // "zolt://chip-hover" to "jobchip"
  std::optional<player::Earcon> earcon;
  std::optional<Pulse> pulse;  // "zolt://pulse" to every window
};

// The level rounded to a multiple of 1/50 in single precision.
float quantise_level(float level);

// One cycle of the loop, without the sampling and the sending.
PulseOut pulse_step(PulseState& state, const PulseSample& sample);

// Until the pointer moves or the phase changes, cycles after this sample can
// only send the forced pulse, so the thread may sleep until it falls due.
bool pulse_quiet(const PulseSample& sample);
// Cycles from now to the next forced pulse, this one included (1..30).
int cycles_to_forced(const PulseState& state);
// Counts `cycles` that were slept through toward the forced pulse; it stays
// due at the next cycle however many were missed.
void skip_cycles(PulseState& state, int cycles);

// Where the pulse's events go: to every window, or to the one with a label
// (the shell's emit and emit_to).
struct PulseSink {
  std::function<void(std::string_view event, const nlohmann::json& payload)> emit;
  std::function<void(std::string_view label, std::string_view event, const nlohmann::json& payload)>
      emit_to;
};

// Starts "zolt-pulse", which runs until its owner, the answer, stops it; stop
// it before whatever `sink` reaches goes. A thread that cannot be started is
// ignored. `phase_changed` is poked after every change of `phase`; a stop
// request pokes it too.
runtime::OwnedThread start_pulse(PulseSink sink, std::shared_ptr<std::atomic<std::uint8_t>> phase,
                                 std::shared_ptr<runtime::Waker> phase_changed,
                                 std::optional<mic::Mic> mic, player::Player player);

}  // namespace zolt::surface
