// The real PortAudio paths against a PulseAudio server of the test's own: a
// sine source stands in for the microphone and a null sink for the speakers,
// whose monitor the test records.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include "engine/audio/mic.h"
#include "engine/audio/player.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zolt {
namespace {

using namespace std::chrono_literals;

// ALSA's ffmpeg-based plugins, which PortAudio loads while listing devices,
// pull in libgomp; it leaks a few bytes when loaded and is unloaded again
// before the leak check. Pinned, its leak keeps a name that tests/lsan.supp
// can match.
[[maybe_unused]] const bool kGompPinned =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;

// Frequency of a tone: the median time between rising zero crossings (each
// placed between its two samples), so gaps from a busy machine do not count.
double frequency(std::span<const float> samples, double rate) {
  std::vector<double> rises;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    float a = samples[i - 1], b = samples[i];
    if (a < 0.0f && b >= 0.0f) rises.push_back(static_cast<double>(i - 1) + a / (a - b));
  }
  std::vector<double> periods;
  for (std::size_t i = 1; i < rises.size(); ++i)
    periods.push_back(rises[i] - rises[i - 1]);
  if (periods.empty()) return 0.0;
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  return rate / periods[periods.size() / 2];
}

class PulseAudio : public ::testing::Test {
 protected:
  static constexpr double kMicTone = 440.0;

  void SetUp() override {
    if (!testing::on_path("pulseaudio") || !testing::on_path("pactl") ||
        !testing::on_path("parec")) {
      GTEST_SKIP() << "PulseAudio is not installed";
    }
    socket_ = (dir_ / "native").string();
    server_ = testing::spawn({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                              "--use-pid-file=no", "--disable-shm=yes",
                              "--log-target=file:" + (dir_ / "pulse.log").string(), "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
                              "-L", "module-null-sink sink_name=speakers rate=48000", "-L",
                              "module-sine-source source_name=tone rate=48000 frequency=440"});
    for (int i = 0; i < 100 && !pactl("info"); ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(pactl("info")) << "the test's PulseAudio did not start";
    ASSERT_TRUE(pactl("set-default-sink speakers"));
    ASSERT_TRUE(pactl("set-default-source tone"));
  }

  bool pactl(const std::string& command) {
    return std::system(("PULSE_SERVER=unix:" + socket_ + " pactl " + command + " >/dev/null 2>&1")
                           .c_str()) == 0;
  }

  testing::TempDir dir_;
  std::string socket_;
  // Runtime and state files of the server, and the server address for
  // PortAudio's ALSA pulse plugin, all private to this test.
  testing::ScopedEnv home_{"HOME", dir_.path().string()};
  testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", dir_.path().string()};
  testing::ScopedEnv server_env_{"PULSE_SERVER", "unix:" + (dir_ / "native").string()};
  // Every server on one session bus wants the same bus name and the second one
  // quits, so this one gets a bus address that leads nowhere.
  testing::ScopedEnv bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string()};
  testing::Process server_;
};

TEST_F(PulseAudio, MicRecordsTheSourcesToneAt16k) {
  // An unknown name falls back to the default device without an error.
  for (const std::string name : {"default", "no such device"}) {
    auto opened = mic::Mic::open(name);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    mic::Mic* mic = &opened->mic;
    mic->arm();
    // Wait for a full second of audio however slowly a loaded machine starts the stream.
    float loudest = 0.0f;
    for (int i = 0; i < 300 && mic->read_from(0).size() < 16000; ++i) {
      std::this_thread::sleep_for(100ms);
      loudest = std::max(loudest, mic->level());
    }
    loudest = std::max(loudest, mic->level());
    auto samples = mic->finish();
    ASSERT_GT(samples.size(), 8000u) << name;
    EXPECT_GT(loudest, 0.01f);
    std::vector<float> tail;
    for (std::size_t i = samples.size() / 3; i < samples.size(); ++i) {
      tail.push_back(samples[i] / 32768.0f);
    }
    EXPECT_NEAR(frequency(tail, mic::kOutputRate), kMicTone, 5.0) << name;
  }
}

// The sound server keeps recording while the stream is stopped and hands the
// backlog over when it starts again; none of it may reach the recording, which
// can then hold no more audio than the time it was armed.
TEST_F(PulseAudio, MicRecordsNothingFromBeforeTheArm) {
  auto opened = mic::Mic::open("default");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  mic::Mic* mic = &opened->mic;
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(1s);  // the server records meanwhile
    auto armed = std::chrono::steady_clock::now();
    mic->arm();
    for (int i = 0; i < 300 && mic->read_from(0).size() < 8000; ++i)
      std::this_thread::sleep_for(20ms);
    auto samples = mic->finish();
    auto elapsed = std::chrono::steady_clock::now() - armed;
    auto most = std::chrono::duration<double>(elapsed).count() * mic::kOutputRate;
    ASSERT_GE(samples.size(), 8000u) << "round " << round;
    EXPECT_LE(static_cast<double>(samples.size()), most) << "round " << round;
  }
}

TEST_F(PulseAudio, SpeechReachesTheSinksMonitor) {
  constexpr double kSpeechTone = 880.0;
  const auto recording = dir_ / "monitor.raw";
  testing::Process recorder = testing::spawn(
      {"parec", "--server=unix:" + socket_, "-d", "speakers.monitor", "--raw", "--format=float32le",
       "--rate=24000", "--channels=1", "--latency-msec=20", recording.string()});

  player::Player player;
  auto live = player.make_live();
  auto [tx, rx] = runtime::channel<Played>();
  std::jthread voice([&, tx = std::move(tx)](std::stop_token stop) {
    player::voice_loop(live, tx, 1.0f, runtime::SystemClock::instance(),
                       player::open_default_output, stop);
  });

  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < player::kSampleRate; ++i) {
    auto s = static_cast<std::int16_t>(
        16000 * std::sin(2 * std::numbers::pi * kSpeechTone * i / player::kSampleRate));
    pcm.push_back(static_cast<std::uint8_t>(s & 0xFF));
    pcm.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  player.queue().begin_turn(1);
  player.queue().push_audio(1, 0, pcm);
  player.queue().hold_unit(1, 0, 0);
  player.queue().set_total(1, 1);

  auto& clock = runtime::SystemClock::instance();
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 10s), Played::started(1, 0, true));
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 10s), Played::finished(1));
  std::this_thread::sleep_for(500ms);
  voice.request_stop();
  voice.join();
  ASSERT_TRUE(recorder.running());

  std::ifstream in(recording, std::ios::binary);
  std::vector<float> heard;
  float value;
  while (in.read(reinterpret_cast<char*>(&value), sizeof value))
    heard.push_back(value);
  // The stretch of the recording that carries the speech.
  std::vector<float> loud;
  for (float x : heard) {
    if (std::fabs(x) > 0.05f || !loud.empty()) loud.push_back(x);
  }
  while (!loud.empty() && std::fabs(loud.back()) < 0.05f)
    loud.pop_back();
  ASSERT_GT(loud.size(), player::kSampleRate / 2u) << heard.size() << " samples recorded";
  EXPECT_NEAR(frequency(loud, player::kSampleRate), kSpeechTone, 5.0);
}

// No sound server and no sound card: the microphone says so in a sentence
// and the voice output still reports on time.
TEST(NoAudioDevice, MicSaysSoAndTurnsStillFinish) {
  std::ifstream cards("/proc/asound/cards");
  std::string first_line;
  if (cards && std::getline(cards, first_line) &&
      first_line.find("no soundcards") == std::string::npos) {
    GTEST_SKIP() << "this machine has a sound card";
  }
  testing::TempDir dir;
  testing::ScopedEnv pulse("PULSE_SERVER", "unix:" + (dir / "nothing").string());

  // The audio libraries' probing stays off the terminal: the sentence is
  // the one line the program prints.
  ::testing::internal::CaptureStderr();
  auto mic = mic::Mic::open("default");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(mic.has_value());
  EXPECT_EQ(mic.error(), mic::kNoMicrophone);

  auto [tx, rx] = runtime::channel<Played>();
  auto [player, voice] = player::Player::start(std::move(tx), 1.0f);
  player.queue().begin_turn(3);
  player.queue().hold_unit(3, 0, 300);
  player.queue().set_total(3, 1);
  auto& clock = runtime::SystemClock::instance();
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 10s), Played::started(3, 0, false));
  EXPECT_EQ(rx.recv_until(clock, clock.now() + 10s), Played::finished(3));
}

}  // namespace
}  // namespace zolt
