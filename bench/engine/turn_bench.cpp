// From the chord's release, with the transcript and a 2880 × 1800 look
// already in, to the turn request's last byte read off the live socket: the
// real controller and link, a local wss:// server in place of the backend.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <thread>

#include "desktop/capture.h"
#include "engine/controller/controller.h"
#include "engine/link.h"
#include "support/allowing_desktop.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace {

using namespace zolt;
using namespace zolt::controller;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// A retina display's worth of busy desktop, captured as the look does.
Look retina_look() {
  constexpr std::uint32_t kW = 2880, kH = 1800;
  // Allocated with new[], so the pointer needs the array deleter. The size is 2880 * 1800 * 4 =
  // 20,736,000 bytes.
  auto pixels = std::shared_ptr<std::uint8_t>(new std::uint8_t[std::size_t(kW) * kH * 4],
                                              std::default_delete<std::uint8_t[]>());
  // A fixed seed gives the same picture, and so the same JPEG work, on every run.
  std::mt19937 random(7);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      std::uint8_t* p = pixels.get() + (std::size_t(y) * kW + x) * 4;
      std::uint8_t r = x * 255 / kW, g = y * 255 / kH, b = (x ^ y) & 0xff;
      // Dark noise laid out like lines of text over the gradient. Of every 72 rows only the first
      // 12 are marked, and of every 63 columns the first 9 stay clear: at y = 0, x = 0 to 8 keeps
      // the gradient and x = 9 to 62 gets values from 0 to 63.
      if ((y / 24) % 3 == 0 && (x / 9) % 7 != 0 && y % 24 < 12) r = g = b = random() & 0x3f;
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  // The picture has 2880 x 1800 pixels but the rectangle beside it spans 1440 x 900, two pixels to
  // a unit each way. The cursor, window and controls below use the smaller units.
  capture::Grab grab{{pixels, kW, kH, std::size_t(kW) * 4, capture::PixelOrder::Rgba},
                     {0, 0, 1440, 900}};
  auto cap = capture::compose(std::move(grab), 700, 400, capture::Box{200, 100, 1200, 800},
                              std::nullopt, Clock::now(), {}, std::nullopt);
  if (!cap) throw std::runtime_error(cap.error());
  Look look;
  look.capture = std::move(*cap);
  // Sixteen controls to a row, ten rows. The last, i = 159, starts at x = 200 + 15 * 60 = 1100 and
  // y = 100 + 9 * 50 = 550.
  for (int i = 0; i < 160; ++i) {
    double x = 200 + (i % 16) * 60, y = 100 + (i / 16) * 50;
    look.elements.push_back({"Control " + std::to_string(i), "button", x, y, x + 50, y + 20});
  }
  look.front_window = {"gedit", "notes.txt", 7, {200, 100, 1200, 800}};
  look.cursor = {700, 400};
  return look;
}

// Answers from inside look_at with the look built beforehand, so no screen is grabbed during a
// turn. The reply carries the order's own turn number, and look_ is kept to serve the next order.
class ReadyLook final : public LookStarter {
 public:
  explicit ReadyLook(Look look) : look_(std::move(look)) {}
  void look_at(LookOrder order, runtime::Sender<Internal> reply) override {
    reply.send(internal::Look{look_, order.turn, false});
  }

 private:
  Look look_;
};

// Sends a fixed transcript before start() returns, which keeps recognition time out of the
// measurement.
class HeardAtOnce final : public SpeechToText {
 public:
  void start(SttSession session) override {
    session.result.send(std::string("what does this button do"));
  }
};

// Hands back 16000 equal samples, one second at 16 kHz, without opening a device. The id from
// arm() is the same each time and finish() ignores it.
class OneSecondMic final : public Microphone {
 public:
  std::uint64_t arm() override { return 1; }
  std::vector<std::int16_t> finish(std::uint64_t) override {
    return std::vector<std::int16_t>(16000, 100);
  }
};

// Reports no stored preference, whichever is asked for, and one session entry.
class SignedIn final : public SettingsReader {
 public:
  json ui_preference(std::string_view) override { return nullptr; }
  std::size_t session_entries() override { return 1; }
};

// Accepts every playback call and does nothing, so no audio device is needed.
class OpenVoice final : public Voice {
 public:
  void begin_turn(std::uint32_t) override {}
  void stop() override {}
  void hold_unit(std::uint32_t, std::uint16_t, std::uint32_t) override {}
  void set_total(std::uint32_t, std::uint16_t) override {}
};

void BM_ReleaseToRequestOnTheSocket(benchmark::State& state) {
  // Notes when each turn request has been read whole.
  testing::TlsServer backend(
      [](std::string_view message) { return message.find(R"("t":"turn")") != message.npos; });
  // Set before the link starts, so that its TLS handshake can verify the local server's
  // certificate.
  testing::ScopedEnv trust("SSL_CERT_FILE", backend.ca_file().string());
  runtime::Executor executor(2, 1);
  auto [server_tx, server_rx] = runtime::channel<json>();
  link::Link link_handle =
      link::start(executor, {backend.url(), "t", {}}, {server_tx, nullptr, nullptr, {}});
  // Connecting is finished here, so the first turn does not pay for the handshake.
  while (!link_handle.connected())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  Neighbours nb;
  nb.voice = std::make_shared<OpenVoice>();
  nb.mic = std::make_shared<OneSecondMic>();
  nb.stt = std::make_shared<HeardAtOnce>();
  nb.looks = std::make_shared<ReadyLook>(retina_look());
  nb.desktop = std::make_shared<testing::AllowingDesktop>(std::pair{700.0, 400.0});
  nb.settings = std::make_shared<SignedIn>();
  auto [chord_tx, chord_rx] = runtime::channel<hotkey::Chord>();
  auto [input_tx, input_rx] = runtime::channel<hotkey::Input>();
  auto [played_tx, played_rx] = runtime::channel<Played>();
  Options options;
  options.start_watchdog = false;
  auto controller = std::make_shared<Controller>(
      std::move(nb), link_handle,
      Queues{std::move(chord_rx), std::move(input_rx), std::move(server_rx), std::move(played_rx)},
      std::move(options));
  // A plain pointer for use in the loop; the shared_ptr here and the copy in the task's lambda
  // keep the controller alive.
  Controller* running = controller.get();
  ControllerTask task("zolt-controller",
                      [controller](std::stop_token stop) { controller->run(stop); });

  // The server's count runs on over the whole repetition, so each turn waits for a total: with two
  // turns done, the third waits until seen.read is at least 3.
  int turns = 0;
  for (auto _ : state) {
    // A cached token keeps the press from waiting for the backend's.
    running->stt_token.publish("token");
    chord_tx.send(hotkey::Chord::Press);
    // The look is stored while the user speaks.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Taken just before the send, so the time the chord spends in its queue is counted.
    Clock::time_point released = Clock::now();
    chord_tx.send(hotkey::Chord::Release);
    auto read = backend.wait([&](const auto& seen) { return seen.read >= turns + 1; },
                             std::chrono::minutes(1));
    if (!read) {
      state.SkipWithError("no turn request reached the backend");
      break;
    }
    ++turns;
    // Ends at the server's own time stamp for the read, so the delay in waking this thread is not
    // counted.
    state.SetIterationTime(std::chrono::duration<double>(read->last - released).count());
  }
  // The controller stops before the executor that its link was started on.
  task.stop();
  executor.shutdown();
}
BENCHMARK(BM_ReleaseToRequestOnTheSocket)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(40)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

}  // namespace
