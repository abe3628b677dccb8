/*
 * Checks microphone capture from the bottom up: resampling to 16 kHz mono, the input callback that
 * fills a shared buffer, the command loop that starts and pauses a stream, and the handle whose
 * loop runs on its own thread. Audio enters when a test calls a fake stream's sink, which writes
 * to the same Buf and Level that the loop or the handle works on. The loop tests run without a
 * thread and pass in every time as an offset from one start, so no test waits for the 35 s limit.
 * The handle tests share one backend for the whole process, so they find their stream by counting
 * what has been opened.
 */
#include "engine/audio/mic.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace zolt::mic {
namespace {

using namespace std::chrono_literals;
using Samples = std::vector<std::int16_t>;

// ---- resampling ----

struct ResampleCase {
  const char* name;
  int channels;
  double rate;
  std::vector<std::vector<float>> chunks;
  Samples expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResampleCase. Failures then show the case name.
void PrintTo(const ResampleCase& c, std::ostream* os) {
  *os << c.name;
}

class Resampling : public ::testing::TestWithParam<ResampleCase> {};

TEST_P(Resampling, BoxAveragesTo16kMono) {
  const auto& c = GetParam();
  Resampler resampler(c.channels, c.rate);
  Samples all, out;
  for (const auto& chunk : c.chunks) {
    // The test relies on push leaving only this call's samples in out. If it appended instead, the
    // 327 from the first 44.1 kHz chunk would be counted again after the second.
    resampler.push(chunk, out);
    all.insert(all.end(), out.begin(), out.end());
  }
  EXPECT_EQ(all, c.expected);
}

// Frames 0..14 holding i/100, as a 44.1 kHz device would deliver them.
std::vector<float> ramp(int from, int to) {
  std::vector<float> v;
  // The end is exclusive, so ramp(0, 4), ramp(4, 8) and ramp(8, 15) join up to exactly ramp(0,
  // 15).
  for (int i = from; i < to; ++i)
    v.push_back(static_cast<float>(i) / 100.0f);
  return v;
}

// At 44.1 kHz the second window runs from 2.75625 to 5.5125, which widens to frames 2 to 5. Their
// mean is 0.035, and 0.035 * 32767 = 1146.8 is cut to 1146. Frame 14 gives no output because its
// window would end at 16.54. Clipping to -1 makes the lowest sample -32767, not -32768.
INSTANTIATE_TEST_SUITE_P(
    Cases, Resampling,
    ::testing::Values(
        // Step 1: each sample passes, scaled by 32767 and truncated toward zero.
        ResampleCase{"PassThroughAt16k",
                     1,
                     16000,
                     {{0.5f, -0.25f, 1.0f, 0.00003f}},
                     {16383, -8191, 32767, 0}},
        ResampleCase{"StereoChannelsCancel", 2, 16000, {{1.0f, -1.0f, 1.0f, -1.0f}}, {0, 0}},
        ResampleCase{"At48kThreeFramesMake1",
                     1,
                     48000,
                     {{0.25f, 0.5f, 0.75f, 0.0f, 0.0f, 0.75f}},
                     {16383, 8191}},
        ResampleCase{"At48kStereo", 2, 48000, {{0.5f, 0.0f, 0.5f, 0.0f, 0.5f, 0.0f}}, {8191}},
        // Step 2.75625: windows [0,3), [2,6), [5,9), [8,12), [11,14) overlap
        // by one frame where the position is not whole.
        ResampleCase{"At44_1kWindowsOfThreeOrFourFrames",
                     1,
                     44100,
                     {ramp(0, 15)},
                     {327, 1146, 2129, 3112, 3932}},
        ResampleCase{"At44_1kAcrossChunks",
                     1,
                     44100,
                     {ramp(0, 4), ramp(4, 8), ramp(8, 15)},
                     {327, 1146, 2129, 3112, 3932}},
        ResampleCase{
            "ClipsInsteadOfWrapping", 1, 16000, {{1.5f, -1.5f, 7.0f}}, {32767, -32767, 32767}},
        ResampleCase{"ShortChunkWaitsForTheNext", 1, 48000, {{0.25f, 0.5f}, {}, {0.75f}}, {16383}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the input callback ----

class Input : public ::testing::Test {
 protected:
  // Level holds the bit pattern of a float in an atomic integer, so the value is reinterpreted,
  // not converted.
  float level() const { return std::bit_cast<float>(level_->load()); }

  std::shared_ptr<Buf> buf_ = std::make_shared<Buf>();
  std::shared_ptr<Level> level_ = std::make_shared<Level>(0);
  // Declared after buf_ and level_ because members are initialised in declaration order and the
  // sink takes both.
  InputSink sink_{1, 16000, buf_, level_};
};

// The level comes from the 16-bit samples: 16383 and -16383 have an RMS of 16383. At 48 kHz two
// frames are fewer than the three needed for one output sample, so the silent chunk must not pull
// the level to 0.
TEST_F(Input, LevelIsTheChunksRmsAndAShortChunkLeavesIt) {
  sink_.on_input(std::vector<float>{0.5f, -0.5f});
  EXPECT_FLOAT_EQ(level(), 16383.0f / 32768.0f);

  InputSink slow(1, 48000, buf_, level_);
  slow.on_input(std::vector<float>{0.0f, 0.0f});
  EXPECT_FLOAT_EQ(level(), 16383.0f / 32768.0f);
}

// The cap is tested before a chunk is added, not after. A buffer holding exactly kMaxAppendAt
// samples still takes one chunk, so it can end up longer than the cap by that chunk.
TEST_F(Input, AppendsOnlyWhileArmedAndUnderTheCap) {
  sink_.on_input(std::vector<float>{0.5f});
  EXPECT_TRUE(buf_->samples.empty());

  buf_->armed = true;
  buf_->samples.assign(kMaxAppendAt, 0);
  sink_.on_input(std::vector<float>{0.5f, 0.5f, 0.5f});
  EXPECT_EQ(buf_->samples.size(), kMaxAppendAt + 3);  // the last chunk goes in whole
  sink_.on_input(std::vector<float>{0.5f});
  EXPECT_EQ(buf_->samples.size(), kMaxAppendAt + 3);
}

// Dividing by 32768 gives 0.5 and -1.0, and the usual scaling by 32767 then gives 16383 and
// -32767.
TEST_F(Input, SignedSixteenBitInputIsScaledFirst) {
  buf_->armed = true;
  sink_.on_input(std::vector<std::int16_t>{16384, -32768});
  EXPECT_EQ(buf_->samples, (Samples{16383, -32767}));
}

// ---- the command thread ----

// A stream that records what was done to it and feeds the shared buffer
// through a real InputSink.
struct FakeStreamState {
  std::string name;
  InputSink sink;
  // Atomic because a microphone's own thread changes these while the test thread polls them.
  std::atomic<int> starts{0};
  std::atomic<int> pauses{0};
  std::atomic<bool> running{false};
};

// The state is shared with the backend, so a test can still inspect a stream after the loop has
// replaced it.
class FakeStream final : public Stream {
 public:
  explicit FakeStream(std::shared_ptr<FakeStreamState> s) : state_(std::move(s)) {}
  // The attempt is counted and running is set even for "stalls", so running alone does not prove
  // that a start succeeded.
  bool start() override {
    ++state_->starts;
    state_->running = true;
    return state_->name != "stalls";
  }
  void pause() override {
    ++state_->pauses;
    state_->running = false;
  }

 private:
  std::shared_ptr<FakeStreamState> state_;
};

// The device name picks the outcome. Names that fail return or throw before a stream is stored, so
// opened() counts successful opens only. The mutex is needed because streams may be opened on a
// microphone's thread while a test looks them up.
class FakeBackend final : public Backend {
 public:
  std::expected<std::unique_ptr<Stream>, std::string> open_stream(
      const std::string& name, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level) override {
    if (name == "missing") return std::unexpected(std::string(kNoMicrophone));
    if (name == "broken") return std::unexpected(std::string(kWouldNotStart));
    if (name == "crashes") throw std::runtime_error("backend fault");
    auto state = std::make_shared<FakeStreamState>(name, InputSink(1, 16000, buf, level));
    std::lock_guard lock(mutex_);
    streams_.push_back(state);
    return std::make_unique<FakeStream>(state);
  }
  std::shared_ptr<FakeStreamState> stream(std::size_t i) {
    std::lock_guard lock(mutex_);
    return i < streams_.size() ? streams_[i] : nullptr;
  }
  std::size_t opened() {
    std::lock_guard lock(mutex_);
    return streams_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<FakeStreamState>> streams_;
};

class Capture : public ::testing::Test {
 protected:
  // The timeout test calls this again for each row. The loop is replaced, but the backend keeps
  // its earlier streams and the buffer is reused. The result is used unchecked because "default"
  // always opens here.
  void SetUp() override {
    auto stream = backend_.open_stream("default", buf_, level_);
    loop_.emplace(backend_, buf_, level_, std::move(*stream));
  }
  // Sets the flag first and then sends the command. The lock is released before handle runs, which
  // leaves the loop free to take the same mutex.
  void arm(runtime::Instant at) {
    {
      std::lock_guard lock(buf_->mutex);
      buf_->armed = true;
    }
    loop_->handle(Arm{}, at);
  }

  FakeBackend backend_;
  std::shared_ptr<Buf> buf_ = std::make_shared<Buf>();
  std::shared_ptr<Level> level_ = std::make_shared<Level>(0);
  // Declared after the backend so that it is destroyed first, since it was built on a reference to
  // it.
  std::optional<CaptureLoop> loop_;
  runtime::Instant t0_ = runtime::ManualClock().now();
};

TEST_F(Capture, PausesOnlyOnceMoreThan35sHavePassed) {
  struct Row {
    runtime::Duration after;
    bool paused;
  };
  const Row rows[] = {{0s, false},       {34900ms, false}, {35s, false},
                      {35s + 1ns, true}, {35100ms, true},  {40s, true}};
  for (const auto& row : rows) {
    SetUp();
    arm(t0_);
    buf_->samples.assign(5, 1);
    loop_->on_timeout(t0_ + row.after);
    // The newest stream belongs to this row. SetUp has already run once for the fixture, so the
    // first row uses index 1.
    auto stream = backend_.stream(backend_.opened() - 1);
    EXPECT_EQ(stream->pauses.load(), row.paused ? 1 : 0) << row.after.count();
    EXPECT_EQ(loop_->capturing(), !row.paused);
    EXPECT_EQ(buf_->armed, !row.paused);
    EXPECT_EQ(buf_->samples.size(), 5u);  // kept for finish either way
  }
}

// Had the second arm restarted the count, the limit would fall at 55 s and the loop would still be
// capturing at 35.001 s.
TEST_F(Capture, SecondArmDoesNotRestartTheCount) {
  arm(t0_);
  arm(t0_ + 20s);
  EXPECT_EQ(backend_.stream(0)->starts.load(), 1);
  loop_->on_timeout(t0_ + 35s + 1ms);
  EXPECT_FALSE(loop_->capturing());
}

TEST_F(Capture, FinishPausesOnlyARunningStream) {
  loop_->handle(Finish{}, t0_);
  EXPECT_EQ(backend_.stream(0)->pauses.load(), 0);
  arm(t0_);
  loop_->handle(Finish{}, t0_ + 1s);
  EXPECT_EQ(backend_.stream(0)->pauses.load(), 1);
  EXPECT_FALSE(loop_->capturing());
}

// Opening "stalls" succeeds and only its start() returns false, so the failure has to be noticed
// when arming.
TEST_F(Capture, StartFailureLeavesTheLoopUnarmed) {
  loop_->handle(SetDevice{"stalls"}, t0_);
  arm(t0_);
  EXPECT_FALSE(loop_->capturing());
}

TEST_F(Capture, SetDeviceWhileCapturingKeepsTheSamplesTaken) {
  arm(t0_);
  backend_.stream(0)->sink.on_input(std::vector<float>{0.5f, 0.5f});
  loop_->handle(SetDevice{"usb"}, t0_ + 1s);
  auto old_stream = backend_.stream(0);
  auto new_stream = backend_.stream(1);
  EXPECT_FALSE(old_stream->running);
  EXPECT_TRUE(new_stream->running);
  // The new sink writes to the same buffer, so its sample lands behind the two from the old
  // device.
  new_stream->sink.on_input(std::vector<float>{-0.5f});
  EXPECT_EQ(buf_->samples, (Samples{16383, 16383, -16383}));
  // The 35 s still count from the first arm.
  loop_->on_timeout(t0_ + 35s + 1ms);
  EXPECT_EQ(new_stream->pauses.load(), 1);
}

// A new device that will not start while a recording is armed ends the
// arming: nothing appends any more, and what was taken stays for finish.
TEST_F(Capture, SwitchToADeviceThatWillNotStartDisarms) {
  arm(t0_);
  backend_.stream(0)->sink.on_input(std::vector<float>{0.5f});
  loop_->handle(SetDevice{"stalls"}, t0_ + 1s);
  EXPECT_FALSE(loop_->capturing());
  EXPECT_FALSE(buf_->armed);
  // The fake's sink accepts input whatever state its stream is in, so only the cleared armed flag
  // can keep this sample out.
  backend_.stream(1)->sink.on_input(std::vector<float>{0.5f});
  EXPECT_EQ(buf_->samples, Samples{16383});
}

TEST_F(Capture, FailedSwitchKeepsTheOldStream) {
  arm(t0_);
  testing::internal::CaptureStderr();
  loop_->handle(SetDevice{"broken"}, t0_);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "mic: The microphone would not start. (broken)\n");
  EXPECT_TRUE(loop_->capturing());
  EXPECT_TRUE(backend_.stream(0)->running);
  // The finish must reach the old stream, which shows that the failed switch left it in the loop's
  // hands.
  loop_->handle(Finish{}, t0_);
  EXPECT_EQ(backend_.stream(0)->pauses.load(), 1);
}

// ---- the handle and its thread ----

// One backend for the whole program: the first microphone that opens keeps
// the process-wide command queue, whichever test opened it.
FakeBackend& shared_backend() {
  // Never deleted, because microphone threads may still use it while the process exits.
  static auto* backend = new FakeBackend;
  return *backend;
}
std::shared_ptr<Backend> backend_ref() {
  // The aliasing constructor with an empty owner gives a pointer that is not null but owns
  // nothing, so dropping the last copy does not delete the backend.
  return std::shared_ptr<Backend>(std::shared_ptr<Backend>{}, &shared_backend());
}

// The threads of the microphones opened here run for the life of the
// process, as the program's does.
std::expected<Mic, std::string> open(const std::string& name) {
  static auto* threads = new runtime::ThreadGroup;
  auto opened = Mic::open(name, backend_ref(), runtime::SystemClock::instance());
  if (!opened) return std::unexpected(opened.error());
  threads->add(std::move(opened->thread));
  return std::move(opened->mic);
}

TEST(MicOpen, ReturnsTheThreadsErrorSentence) {
  EXPECT_EQ(open("missing"), std::unexpected(std::string(kNoMicrophone)));
  EXPECT_EQ(open("broken"), std::unexpected(std::string(kWouldNotStart)));
}

TEST(MicOpen, AThreadEndingWithoutAReportDidNotOpen) {
  testing::internal::CaptureStderr();  // the panic line of the failed thread
  EXPECT_EQ(open("crashes"), std::unexpected(std::string(kDidNotOpen)));
  testing::internal::GetCapturedStderr();
}

TEST(MicOpen, ArmReadFinish) {
  auto mic = open("default");
  ASSERT_TRUE(mic.has_value());
  // The stream just opened is the last one, however many earlier tests have added.
  auto stream = shared_backend().stream(shared_backend().opened() - 1);

  stream->sink.on_input(std::vector<float>{0.5f});  // not armed yet: dropped
  mic->arm();
  // There is no wait after arm(), so arming must take effect in the buffer at once and not when
  // the thread handles the command.
  stream->sink.on_input(std::vector<float>{0.5f, 0.25f, -0.5f});
  EXPECT_GT(mic->level(), 0.0f);
  // Reading does not consume: each call copies from the given index to the end, and an index at or
  // past the end gives an empty result.
  EXPECT_EQ(mic->read_from(0), (Samples{16383, 8191, -16383}));
  EXPECT_EQ(mic->read_from(2), (Samples{-16383}));
  EXPECT_EQ(mic->read_from(3), Samples{});
  EXPECT_EQ(mic->read_from(99), Samples{});

  // Finishing hands over the samples, empties the buffer, resets the level and disarms, so the
  // input below is dropped.
  EXPECT_EQ(mic->finish(), (Samples{16383, 8191, -16383}));
  EXPECT_EQ(mic->level(), 0.0f);
  EXPECT_EQ(mic->read_from(0), Samples{});
  stream->sink.on_input(std::vector<float>{0.5f});
  EXPECT_EQ(mic->finish(), Samples{});

  // The thread follows the arm and the finish in order.
  for (int i = 0; i < 1000 && stream->pauses.load() < 1; ++i)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(stream->starts.load(), 1);
  EXPECT_EQ(stream->pauses.load(), 1);
}

TEST(MicOpen, SetDeviceReachesTheFirstOpenedMicrophone) {
  // Makes sure a microphone exists when this test runs alone. The returned handle is dropped at
  // once, but its thread lives on in the group.
  ASSERT_TRUE(open("default").has_value());
  auto before = shared_backend().opened();
  set_device("usb");
  for (int i = 0; i < 1000 && shared_backend().opened() == before; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  // Exactly one more stream, so only one of the open microphones may react to the change.
  ASSERT_EQ(shared_backend().opened(), before + 1);
  EXPECT_EQ(shared_backend().stream(before)->name, "usb");
}

}  // namespace
}  // namespace zolt::mic

namespace zolt::mic {
namespace {

// The stale count is the time from capture to start in frames, rounded up and limited to the
// chunk. 1/128 s at 48 kHz is 375 frames, two seconds would be 96000 but stops at 480, and
// 0.0000001 s is 0.0048 frames, which counts as 1. A time of zero on either side means unknown,
// and nothing is dropped.
TEST(FramesBeforeStart, DropsOnlyWhatWasCapturedBeforeTheStart) {
  struct Case {
    double adc, start;
    std::size_t frames, stale;
  } cases[] = {
      {98.0, 100.0, 480, 480},               // a backlog two seconds old
      {100.0 - 1.0 / 128, 100.0, 480, 375},  // the chunk that straddles the start
      {100.0, 100.0, 480, 0},                // captured after it
      {100.5, 100.0, 480, 0},
      {0.0, 100.0, 480, 0},         // the host gives no capture time
      {98.0, 0.0, 480, 0},          // never started
      {99.9999999, 100.0, 480, 1},  // a part of a frame is a frame
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames_before_start(c.adc, c.start, 48000.0, c.frames), c.stale)
        << c.adc << " " << c.start;
  }
}

}  // namespace
}  // namespace zolt::mic
