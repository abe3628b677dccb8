// A turn request carrying a 300 KB JPEG (base64 in JSON): building and
// serialising it, queueing it on the live link, and the link writing it over
// TLS until a local wss:// server has read the whole message.
#include <openssl/rand.h>

#include <benchmark/benchmark.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "engine/link.h"
#include "foundation/text.h"
#include "net/link_socket.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace {

using nlohmann::json;

// Only there to keep a broken link from hanging the benchmark.
constexpr std::chrono::minutes kPatience(1);

void BM_TurnRequestOnTheSocket(benchmark::State& state) {
  std::string jpeg(300 * 1024, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  // Counts every message it reads.
  zolt::testing::TlsServer sink;
  zolt::testing::ScopedEnv trust("SSL_CERT_FILE", sink.ca_file().string());
  auto read = [&sink](int count) {
    return sink.wait([count](const auto& seen) { return seen.read >= count; }, kPatience);
  };
  zolt::runtime::Executor executor(2, 1);
  auto [tx, rx] = zolt::runtime::channel<json>();
  auto link =
      zolt::link::start(executor, {sink.url(), "t", {}}, {std::move(tx), nullptr, nullptr, {}});
  auto greeted = read(2);  // the greeting and the token request
  while (greeted && !link.connected())
    std::this_thread::yield();
  if (!greeted) state.SkipWithError("the link did not connect");
  int sent = greeted ? greeted->read : 0;
  for (auto _ : state) {
    json request = {{"t", "turn"},
                    {"id", sent},
                    {"transcript", "what is this button for"},
                    {"images", json::array({{{"name", "screen"},
                                             {"jpeg", zolt::text::base64(jpeg)},
                                             {"width", 1440},
                                             {"height", 900}}})}};
    if (!link.send_json(request) || !read(++sent)) {
      state.SkipWithError("link down");
      break;
    }
  }
  executor.shutdown();
}
BENCHMARK(BM_TurnRequestOnTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor under the one above: the same request, already serialised, written
// as one raw text frame on a socket of its own over TLS, until the server has
// read it whole. No JSON, no link, no queue.
void BM_RawWriteOnTheSocket(benchmark::State& state) {
  std::string jpeg(300 * 1024, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  const std::string message = json{{"t", "turn"},
                                   {"id", 1},
                                   {"transcript", "what is this button for"},
                                   {"images", json::array({{{"name", "screen"},
                                                            {"jpeg", zolt::text::base64(jpeg)},
                                                            {"width", 1440},
                                                            {"height", 900}}})}}
                                  .dump();
  zolt::testing::TlsServer sink;
  zolt::testing::ScopedEnv trust("SSL_CERT_FILE", sink.ca_file().string());
  zolt::runtime::Executor executor(2, 1);
  auto strand = boost::asio::make_strand(executor.io());
  auto on_strand = [&strand](auto task) {
    return boost::asio::co_spawn(strand, std::move(task), boost::asio::use_future).get();
  };
  auto url = "wss://127.0.0.1:" + std::to_string(sink.port()) + "/v1/live";
  auto socket = on_strand(zolt::net::Socket::open(strand, url, {}));
  if (!socket) {
    state.SkipWithError("the socket did not connect");
    executor.shutdown();
    return;
  }
  int sent = 0;
  for (auto _ : state) {
    ++sent;
    if (!on_strand(socket->send_text(message)) ||
        !sink.wait([sent](const auto& seen) { return seen.read >= sent; }, kPatience)) {
      state.SkipWithError("socket down");
      break;
    }
  }
  socket->shut();
  state.counters["bytes"] = static_cast<double>(message.size());
  executor.shutdown();
}
BENCHMARK(BM_RawWriteOnTheSocket)->Unit(benchmark::kMillisecond)->UseRealTime();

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
