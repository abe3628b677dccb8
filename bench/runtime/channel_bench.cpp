// Throughput of the controller's queues: one message through a channel, and
// one selection over eight branches of which one is ready.
#include <benchmark/benchmark.h>

#include "runtime/channel.h"
#include "runtime/selector.h"

namespace zolt::runtime {
namespace {

// Measures the queues on one thread, so no wake-up of another thread is included. One benchmark
// sends a number and takes it straight back; the other sends to one of six channels and has a
// selector find and run its handler.
void BM_ChannelSendRecv(benchmark::State& state) {
  auto [tx, rx] = channel<std::uint64_t>();
  std::uint64_t n = 0;
  for (auto _ : state) {
    tx.send(n++);
    benchmark::DoNotOptimize(rx.try_recv());
  }
}
BENCHMARK(BM_ChannelSendRecv);

void BM_SelectorOneReadyOfEight(benchmark::State& state) {
  SystemClock& clock = SystemClock::instance();
  std::size_t start = 0;
  // Moves the starting branch on by one per call: for n = 8 it gives 0 to 7, then 0 again.
  Selector selector(clock, [&start](std::size_t n) { return start++ % n; });
  std::vector<Sender<int>> senders;
  std::vector<std::unique_ptr<Receiver<int>>> receivers;
  for (int i = 0; i < 6; ++i) {
    auto [tx, rx] = channel<int>();
    senders.push_back(std::move(tx));
    // Held by pointer, so the reference given to the selector stays valid when the vector grows.
    receivers.push_back(std::make_unique<Receiver<int>>(std::move(rx)));
    selector.add_channel<int>("q", *receivers.back(), [](int v) { benchmark::DoNotOptimize(v); });
  }
  selector.add_interval("page", std::chrono::hours(1), MissedTicks::Skip, [] {});
  selector.add_interval("tick", std::chrono::hours(1), MissedTicks::Burst, [] {});
  (void)selector.poll();
  (void)selector.poll();
  for (auto _ : state) {
    senders[3].send(1);
    auto got = selector.poll();
    (*got)->run();
  }
}
BENCHMARK(BM_SelectorOneReadyOfEight);

}  // namespace
}  // namespace zolt::runtime
