// Filling one 10 ms output block (240 samples at 24 kHz) with speech and an
// earcon mixed in: the work of one audio callback.
#include <benchmark/benchmark.h>

#include "engine/audio/player.h"

namespace {

using namespace zolt::player;

void BM_FillBlockSpeechAndEarcon(benchmark::State& state) {
  constexpr std::size_t kBlocksPerRefill = 4000;
  Player player;
  EarconBuffer earcons;
  auto live = player.make_live(earcons);
  const std::vector<std::uint8_t> speech(kBlocksPerRefill * kBlockSamples * 2, 0x21);
  std::vector<float> block(kBlockSamples);
  std::uint32_t turn = 0;
  std::size_t left = 0;
  for (auto _ : state) {
    if (left == 0) {
      state.PauseTiming();
      player.queue().begin_turn(++turn);
      player.queue().push_audio(turn, 0, speech);
      earcons.replace(std::vector<float>(kBlocksPerRefill * kBlockSamples, 0.1f));
      while (live->reports().pop()) {
      }
      left = kBlocksPerRefill;
      state.ResumeTiming();
    }
    live->fill(block);
    benchmark::DoNotOptimize(block.data());
    --left;
  }
}
BENCHMARK(BM_FillBlockSpeechAndEarcon)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
