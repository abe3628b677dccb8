// What one pulse cycle costs while nothing changes: the pure step, the
// pointer poll that only reads the socket while the pointer rests, and the
// forced read that asks the X server (run with an X display for the last two).
#include <benchmark/benchmark.h>

#include "desktop/win.h"
#include "shell/registry.h"
#include "surface/pulse.h"

namespace zolt::surface {
namespace {

void BM_PulseStepNothingChanged(benchmark::State& state) {
  PulseState pulse;
  const PulseSample still{640, 360, false, 0, std::nullopt, 0.0f};
  for (auto _ : state)
    benchmark::DoNotOptimize(pulse_step(pulse, still));
}
BENCHMARK(BM_PulseStepNothingChanged);

void BM_ChipLookup(benchmark::State& state) {
  for (auto _ : state) {
    shell::NativeWindow chip = shell::window_by_label("jobchip");
    benchmark::DoNotOptimize(win::imp::own_frame(chip));
  }
}
BENCHMARK(BM_ChipLookup);

void BM_PollPointerResting(benchmark::State& state) {
  win::imp::poll_pointer(true);
  for (auto _ : state)
    benchmark::DoNotOptimize(win::imp::poll_pointer(false));
}
BENCHMARK(BM_PollPointerResting);

void BM_PollPointerForced(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(win::imp::poll_pointer(true));
}
BENCHMARK(BM_PollPointerForced);

}  // namespace
}  // namespace zolt::surface
