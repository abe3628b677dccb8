// Resampling 48 kHz stereo microphone input to 16 kHz mono in 10 ms chunks.
// The "realtime" counter is seconds of audio handled per second of work.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/audio/mic.h"

namespace {

void BM_Resample48kStereoTo16kMono(benchmark::State& state) {
  constexpr std::size_t kFrames = 480;
  zolt::mic::Resampler resampler(2, 48000);
  std::vector<float> chunk(kFrames * 2);
  for (std::size_t i = 0; i < chunk.size(); ++i)
    chunk[i] = std::sin(0.01f * i);
  std::vector<std::int16_t> out;
  out.reserve(kFrames);
  for (auto _ : state) {
    resampler.push(chunk, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFrames / 48000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Resample48kStereoTo16kMono)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
