// One page-watch tick against the real window list of a private X server with
// 30 client windows: the front window is read and compared each 200 ms while
// marks are kept on a page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "desktop/win.h"
#include "engine/controller/controller.h"
#include "runtime/channel.h"
#include "support/allowing_desktop.h"
#include "support/x_server.h"

namespace zolt::controller {
namespace {

class Silent final : public EventSink {
 public:
  void emit_all(std::string_view, const nlohmann::json&) override {}
  void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

void BM_PageWatchTickWith30Windows(benchmark::State& state) {
  zolt::testing::PrivateX server(1600, 1000);
  if (!server.ready()) {
    state.SkipWithError("no private X server");
    return;
  }
  std::vector<std::unique_ptr<zolt::testing::TestWindow>> windows;
  for (int i = 0; i < 30; ++i) {
    windows.push_back(std::make_unique<zolt::testing::TestWindow>(zolt::testing::WindowOptions{
        "Window " + std::to_string(i), "app" + std::to_string(i), 5000 + i, 20 * i, 15 * i, 400,
        300, 0x404040u + static_cast<unsigned>(i)}));
  }
  windows.back()->activate();

  runtime::ManualClock clock;
  auto chord = runtime::channel<hotkey::Chord>();
  auto input = runtime::channel<hotkey::Input>();
  auto server_rx = runtime::channel<nlohmann::json>();
  auto played = runtime::channel<Played>();
  auto outbox = runtime::channel<std::string>();
  Neighbours nb;
  nb.events = std::make_shared<Silent>();
  nb.desktop = std::make_shared<zolt::testing::WindowListDesktop>();
  Options options;
  options.clock = &clock;
  options.start_watchdog = false;
  Controller controller(std::move(nb), link::Link{outbox.first},
                        Queues{std::move(chord.second), std::move(input.second),
                               std::move(server_rx.second), std::move(played.second)},
                        std::move(options));
  controller.start_page_watch(win::imp::front_window());
  // Busy, so the watch's own 10 s limit does not end it mid-run.
  controller.walk = Walk{};
  for (auto _ : state) {
    clock.advance(std::chrono::milliseconds(200));
    controller.watch_page();
    if (!controller.page_watch) {
      state.SkipWithError("the watch ended");
      return;
    }
  }
}
BENCHMARK(BM_PageWatchTickWith30Windows)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace zolt::controller
