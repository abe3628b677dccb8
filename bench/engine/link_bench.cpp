// A turn request carrying a 300 KB JPEG (base64 in JSON): building and
// serialising it, queueing it on the live link, and the link writing it until
// a local WebSocket server has read the whole message.
#include <openssl/rand.h>

#include <benchmark/benchmark.h>

#include <thread>

#include "engine/link.h"
#include "foundation/text.h"
#include "support/local_backend.h"

namespace {

using nlohmann::json;

void BM_TurnRequestOnTheSocket(benchmark::State& state) {
  std::string jpeg(300 * 1024, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  // Counts every message it reads.
  zolt::bench::LocalBackend sink;
  zolt::runtime::Executor executor(2, 1);
  auto [tx, rx] = zolt::runtime::channel<json>();
  auto link =
      zolt::link::start(executor, {"http://127.0.0.1:" + std::to_string(sink.port()), "t", {}},
                        {std::move(tx), nullptr, nullptr, {}});
  sink.wait_for(2);  // the greeting and the token request
  while (!link.connected())
    std::this_thread::yield();
  int sent = sink.count();
  for (auto _ : state) {
    json request = {{"t", "turn"},
                    {"id", sent},
                    {"transcript", "what is this button for"},
                    {"images", json::array({{{"name", "screen"},
                                             {"jpeg", zolt::text::base64(jpeg)},
                                             {"width", 1440},
                                             {"height", 900}}})}};
    if (!link.send_json(request)) state.SkipWithError("link down");
    sink.wait_for(++sent);
  }
  executor.shutdown();
}
BENCHMARK(BM_TurnRequestOnTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

namespace {
// The same request built and serialised only, to tell the JSON work from the socket's.
void BM_TurnRequestSerialised(benchmark::State& state) {
  std::string jpeg(300 * 1024, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  for (auto _ : state) {
    json image = {{"name", "screen"}, {"width", 1440}, {"height", 900}};
    image["jpeg"] = zolt::text::base64(jpeg);
    json request = {{"t", "turn"}, {"id", 1}, {"transcript", "what is this button for"}};
    request["images"] = json::array({std::move(image)});
    benchmark::DoNotOptimize(request.dump(-1, ' ', false, json::error_handler_t::replace).size());
  }
}
BENCHMARK(BM_TurnRequestSerialised)->Unit(benchmark::kMillisecond);
}  // namespace
