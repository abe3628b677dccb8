#pragma once
// What start-up keeps of the controller: the cells it shares with command
// bodies and the pulse thread, and the one way commands reach it.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

#include "engine/controller/controller_messages.h"
#include "engine/controller/controller_turn.h"
#include "runtime/channel.h"
#include "runtime/waker.h"

namespace zolt::controller {

enum Phase : std::uint8_t {
  kIdle = 0,
  kListening = 1,
  kThinking = 2,
  kSpeaking = 3,
  kDictating = 4,
};

// "idle", "listening", "thinking", "speaking" or "dictating"; any other value
// reads as idle.
const char* phase_word(std::uint8_t phase);

struct ControllerHandle {
  // Written only by the controller's set_phase, which then pokes
  // `phase_changed`.
  std::shared_ptr<std::atomic<std::uint8_t>> phase;
  std::shared_ptr<runtime::Waker> phase_changed;
  std::shared_ptr<Metrics> metrics;
  runtime::Sender<Ui> ui;
  std::shared_ptr<std::atomic<bool>> signed_in;
  // While set, a chord press does nothing.
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> show_in_recordings;

  std::uint8_t current_phase() const { return phase->load(); }
  std::deque<TurnTimes> turn_metrics() const { return metrics->copy(); }
};

}  // namespace zolt::controller
