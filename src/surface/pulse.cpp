/*
 * Runs a thread that samples pointer, phase and loudness, and sends events and earcons when
 * something changes. A cycle fills a PulseSample, gives it to pulse_step, which compares it with
 * the PulseState and answers a PulseOut, and then delivers that through the sink and the player.
 * After a quiet sample the thread waits for motion, a poke or the forced pulse, and credits the
 * cycles it slept through to the counter. The state lives on the thread's stack, so it needs no
 * lock.
 */
#include "surface/pulse.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "desktop/win.h"
#include "runtime/thread.h"
#include "shell/registry.h"
#include "zolt/protocol.h"

namespace zolt::surface {

namespace {

// At 16 ms a cycle, 30 cycles put a forced pulse about every 480 ms.
constexpr int kForcedEvery = 30;
constexpr auto kPeriod = std::chrono::milliseconds(16);

// Phases 1 and 4 count as one state: moving between them plays no second Listen earcon, and both
// take the microphone's level.
bool listening(std::uint8_t phase) {
  return phase == 1 || phase == 4;
}

// The pointer is inside the job chip while the chip is shown.
bool chip_hover(std::int32_t x, std::int32_t y) {
  shell::NativeWindow chip = shell::window_by_label("jobchip");
  if (chip == nullptr) return false;
  auto own = win::imp::own_frame(chip);
  if (!own || !own->visible) return false;
  // Widened to 64 bits so that adding the size to the origin cannot overflow. The right and bottom
  // edges lie outside: with x 10 and w 5, 14 is in and 15 is out.
  auto px = std::int64_t{x}, py = std::int64_t{y};
  return own->x <= px && px < std::int64_t{own->x} + own->w && own->y <= py &&
         py < std::int64_t{own->y} + own->h;
}

}  // namespace

// Coarse steps keep tiny changes from sending pulses: 0.333 becomes 16.65, rounds to 17 and gives
// 0.34.
float quantise_level(float level) {
  return std::round(level * 50.0f) / 50.0f;
}

PulseOut pulse_step(PulseState& s, const PulseSample& in) {
  PulseOut out;
  // Forgetting the last values makes the comparison below see a change, so a pulse goes out though
  // nothing moved. Hover is not reset and is sent on a change alone.
  if (++s.counter >= kForcedEvery) {
    s.counter = 0;
    s.last_x = s.last_y = std::numeric_limits<std::int32_t>::min();
    s.last_level = -1.0f;
  }
  if (in.hover != s.last_hover) {
    out.hover = in.hover;
    s.last_hover = in.hover;
  }
  float level = in.player_level;
  if (in.phase == 0) {
    // previous_phase is the last sampled phase, so a drop from 1 or 4 straight to 0 makes no
    // click.
    if (s.previous_phase == 2 || s.previous_phase == 3) out.earcon = player::Earcon::Click;
  } else if (listening(in.phase)) {
    if (!listening(s.previous_phase)) out.earcon = player::Earcon::Listen;
    // A microphone level of 0.1 becomes 0.6, and from about 0.17 up it is capped at 1. Without a
    // microphone the level is 0, not the player's.
    level = in.mic_level ? std::min(*in.mic_level * 6.0f, 1.0f) : 0.0f;
  }
  level = quantise_level(level);
  // A level that is not a number never equals the last one.
  if (in.x != s.last_x || in.y != s.last_y || !(level == s.last_level)) {
    out.pulse = Pulse{in.x, in.y, level};
    s.last_x = in.x;
    s.last_y = in.y;
    s.last_level = level;
  }
  s.previous_phase = in.phase;
  return out;
}

// Uses the rounding of pulse_step, so a player level of 0.005, which rounds to 0, does not keep
// the thread awake.
bool pulse_quiet(const PulseSample& sample) {
  return sample.phase == 0 && !sample.hover && quantise_level(sample.player_level) == 0.0f;
}

// Counter 0 gives 30; counter 29 gives 1, since the next pulse_step raises it to 30 and forces.
int cycles_to_forced(const PulseState& state) {
  return kForcedEvery - std::clamp(state.counter, 0, kForcedEvery - 1);
}

void skip_cycles(PulseState& state, int cycles) {
  state.counter = std::clamp(state.counter + std::max(cycles, 0), 0, kForcedEvery - 1);
}

runtime::OwnedThread start_pulse(PulseSink sink, std::shared_ptr<std::atomic<std::uint8_t>> phase,
                                 std::shared_ptr<runtime::Waker> phase_changed,
                                 std::optional<mic::Mic> mic, player::Player player) {
  return runtime::OwnedThread(
      "zolt-pulse",
      [sink = std::move(sink), phase = std::move(phase), phase_changed = std::move(phase_changed),
       mic = std::move(mic), player = std::move(player)](std::stop_token stop) {
        // The long sleep below waits on the phase wake-up, so a stop pokes it.
        std::stop_callback on_stop(stop, [&phase_changed] { phase_changed->poke(); });
        using Clock = std::chrono::steady_clock;
        PulseState state;
        while (!stop.stop_requested()) {
          auto cycle_start = Clock::now();
          PulseSample sample;
          // A pointer moved without a device (a warp) is seen within a forced pulse.
          std::tie(sample.x, sample.y) = win::imp::poll_pointer(cycles_to_forced(state) == 1);
          sample.hover = chip_hover(sample.x, sample.y);
          sample.phase = phase->load();
          if (mic) sample.mic_level = mic->level();
          sample.player_level = player.level();
          PulseOut out = pulse_step(state, sample);
          if (out.hover) sink.emit_to("jobchip", protocol::event::chip_hover, *out.hover);
          if (out.earcon) player::play_earcon(*out.earcon);
          if (out.pulse)
            sink.emit(protocol::event::pulse,
                      nlohmann::json{{"x", out.pulse->x},
                                     {"y", out.pulse->y},
                                     {"level", static_cast<double>(out.pulse->level)}});
          if (!pulse_quiet(sample)) {
            std::this_thread::sleep_for(kPeriod);
            continue;
          }
          // A change after this drain still wakes the wait; one between the sample
          // and the drain is seen here, and so is a stop.
          phase_changed->drain();
          if (phase->load() == sample.phase && !stop.stop_requested()) {
            // Measured from the start of the cycle: right after a forced pulse the counter is 0,
            // so the deadline is 30 * 16 = 480 ms on.
            auto forced_at = cycle_start + kPeriod * cycles_to_forced(state);
            // Rounded up so the wait does not end just short of the deadline; one already past
            // becomes zero.
            auto timeout = std::chrono::ceil<std::chrono::milliseconds>(forced_at - Clock::now());
            win::imp::wait_for_motion(phase_changed->fd(), std::max(timeout, {}));
          }
          if (stop.stop_requested()) return;
          // Woken early or not, cycles keep their period.
          std::this_thread::sleep_until(cycle_start + kPeriod);
          // pulse_step has counted this cycle itself, hence the minus one: 480 ms slept from
          // counter 0 adds 29, and the next step forces.
          skip_cycles(state, static_cast<int>((Clock::now() - cycle_start) / kPeriod) - 1);
        }
      });
}

}  // namespace zolt::surface
