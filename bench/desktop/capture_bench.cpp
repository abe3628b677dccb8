// The whole screen look on a 2880 x 1800 display (grab, masks, scaling, both
// JPEGs, recognition started) beside the encoder alone on the already-scaled
// picture, which is the floor: the look reads, masks and scales while the
// encoder works.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "desktop/capture.h"
#include "desktop/privacy.h"
#include "support/x_server.h"

namespace {

using namespace zolt;

struct Desktop {
  testing::PrivateX server{2880, 1800};
  std::unique_ptr<testing::TestWindow> wallpaper, vault;
  std::vector<capture::Box> masks;
  Desktop() {
    if (!server.ready()) return;
    wallpaper = std::make_unique<testing::TestWindow>(
        testing::WindowOptions{"Editor", "Editor", 9001, 0, 0, 2880, 1800, 0});
    testing::paint_busy_desktop(wallpaper->id(), 2880, 1800);
    vault = std::make_unique<testing::TestWindow>(testing::WindowOptions{
        "Bitwarden - Vault", "Firefox", 9002, 1800, 300, 700, 500, 0xff0000});
    masks = privacy::masked_windows(nlohmann::json::object());
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_WholeLook(benchmark::State& state) {
  auto& d = desktop();
  if (!d.server.ready()) return state.SkipWithError("no X server");
  for (auto _ : state) {
    auto capture =
        capture::capture_screen(1440, 900, {}, {}, std::chrono::steady_clock::now(), d.masks, {});
    if (!capture || !capture->zoom) return state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(capture->screen.jpeg.data());
    // Looks come seconds apart: text recognition is done with the picture
    // (and the grabber back for the next look) long before the next one.
    state.PauseTiming();
    while (!capture->words->get())
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    state.ResumeTiming();
  }
}

void BM_EncodeOnly(benchmark::State& state) {
  auto& d = desktop();
  if (!d.server.ready()) return state.SkipWithError("no X server");
  auto grab = capture::grab_display_at(1440, 900);
  if (!grab) return state.SkipWithError("grab failed");
  const auto& image = grab->image;
  auto [w, h] = capture::scaled_size(image.width, image.height);
  auto scaled = capture::resize(
      {image.pixels.get(), image.width, image.height, image.stride, image.order}, w, h);
  capture::ImageView view{scaled.data(), w, h, std::size_t{w} * 4, image.order};
  for (auto _ : state) {
    auto encoded = capture::encode_jpeg(view, 80);
    benchmark::DoNotOptimize(encoded->jpeg.data());
  }
}

void BM_GrabOnly(benchmark::State& state) {
  if (!desktop().server.ready()) return state.SkipWithError("no X server");
  for (auto _ : state)
    benchmark::DoNotOptimize(capture::grab_display_at(1440, 900));
}

void BM_ResizeOnly(benchmark::State& state) {
  if (!desktop().server.ready()) return state.SkipWithError("no X server");
  auto grab = capture::grab_display_at(1440, 900);
  const auto& image = grab->image;
  for (auto _ : state) {
    benchmark::DoNotOptimize(capture::resize(
        {image.pixels.get(), image.width, image.height, image.stride, image.order}, 1356, 847));
  }
}

}  // namespace

BENCHMARK(BM_WholeLook)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_EncodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_GrabOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
BENCHMARK(BM_ResizeOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);
