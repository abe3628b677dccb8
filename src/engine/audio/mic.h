#pragma once
// Microphone capture: one input stream on the chosen device, kept paused
// except between an arm and a finish (and never longer than 35 s), converted
// on the fly to 16 kHz mono signed 16-bit samples in a shared buffer, plus the
// loudness of the latest chunk. The "zolt-mic" thread owns the stream and
// serves commands; the audio layer's callback resamples and appends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "runtime/thread.h"

namespace zolt::mic {

inline constexpr int kOutputRate = 16000;
inline constexpr auto kCommandWait = std::chrono::milliseconds(100);
inline constexpr auto kAutoPause = std::chrono::seconds(35);
inline constexpr auto kOpenWait = std::chrono::seconds(3);
// The callback appends only while the recording holds at most this many
// samples (30 s at 16 kHz).
inline constexpr std::size_t kMaxAppendAt = 479999;
// Input frames the callback is prepared for without allocating.
inline constexpr std::size_t kChunkFrames = 16384;
// The input stream's buffer: short, so samples reach the recording while the
// chord is still held.
inline constexpr double kBufferSeconds = 0.02;
// Finishing waits for a chunk delivered this long after it was asked for, so
// what was said up to then is in the recording, and never longer than the limit.
inline constexpr auto kCatchUp = std::chrono::milliseconds(40);
inline constexpr auto kCatchUpLimit = std::chrono::milliseconds(300);

inline constexpr const char* kNoMicrophone = "No microphone found.";
inline constexpr const char* kWouldNotStart = "The microphone would not start.";
inline constexpr const char* kUnsupportedFormat = "Unsupported microphone format.";
inline constexpr const char* kDidNotOpen = "The microphone did not open.";

// The recording.
struct Buf {
  std::mutex mutex;
  std::vector<std::int16_t> samples;  // 16 kHz mono
  bool armed = false;                 // the callback appends only while set
  std::uint64_t arming = 0;           // the number of the latest arm
  // When the callback last delivered input, and the signal that it did.
  std::chrono::steady_clock::time_point fed_at;
  std::condition_variable fed;
};

// Loudness of the latest chunk, 0..1, as float bits.
using Level = std::atomic<std::uint32_t>;

// Box average of interleaved float input down to 16 kHz mono i16.
class Resampler {
 public:
  Resampler(int channels, double sample_rate);
  // Appends a chunk and writes every output sample it completes to `out`
  // (cleared first). Frames not yet used wait for the next chunk.
  void push(std::span<const float> chunk, std::vector<std::int16_t>& out);
  double step() const { return step_; }

 private:
  std::vector<float> pending_;
  std::size_t channels_;
  double step_;
  double pos_ = 0.0;
};

// What one input stream's callback works with: its own resampler and
// scratch space, and the shared buffer and level.
class InputSink {
 public:
  InputSink(int channels, double sample_rate, std::shared_ptr<Buf> buf,
            std::shared_ptr<Level> level);
  // One chunk of interleaved float input (mic::on_input).
  void on_input(std::span<const float> chunk);
  // Signed 16-bit input, converted to floats first.
  void on_input(std::span<const std::int16_t> chunk);

 private:
  Resampler resampler_;
  std::vector<std::int16_t> out_;
  std::vector<float> converted_;
  std::shared_ptr<Buf> buf_;
  std::shared_ptr<Level> level_;
};

// An opened input stream, paused until started.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual bool start() = 0;
  virtual void pause() = 0;
};

// The audio layer that opens input streams (mic::open_stream).
class Backend {
 public:
  virtual ~Backend() = default;
  // Opens the device named `name` ("" or "default": the default input
  // device; an unknown name also falls back to it) feeding `buf` and
  // `level`, and returns it paused, or the error sentence.
  virtual std::expected<std::unique_ptr<Stream>, std::string> open_stream(
      const std::string& name, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level) = 0;
};

// PortAudio's default host.
std::shared_ptr<Backend> portaudio_backend();

// How many leading frames of a chunk whose first frame was captured at `adc`
// were captured before the stream started at `start` (both in the stream's
// seconds; 0 means unknown). Some sound servers keep recording while a stream
// is stopped and hand that backlog over at once when it starts: it was
// spoken before the chord, so it is dropped.
std::size_t frames_before_start(double adc, double start, double rate, std::size_t frames);

struct Arm {};
struct Finish {};
struct SetDevice {
  std::string name;
};
using MicCommand = std::variant<Arm, Finish, SetDevice>;

// The "zolt-mic" thread's state between commands.
class CaptureLoop {
 public:
  CaptureLoop(Backend& backend, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level,
              std::unique_ptr<Stream> stream);
  void handle(const MicCommand& command, runtime::Instant now);
  // A command wait ran out: pause a recording armed more than 35 s ago.
  void on_timeout(runtime::Instant now);
  bool capturing() const { return armed_since_.has_value(); }

 private:
  Backend& backend_;
  std::shared_ptr<Buf> buf_;
  std::shared_ptr<Level> level_;
  std::unique_ptr<Stream> stream_;
  std::optional<runtime::Instant> armed_since_;
};

// The outcome the thread reports to Mic::open: none when the stream opened.
using OpenReport = std::optional<std::string>;

// The "zolt-mic" thread's body: opens the stream, reports, then serves
// commands until the queue closes or `stop` is requested.
void capture_loop(std::string name, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level,
                  runtime::Receiver<MicCommand> commands, runtime::OneshotSender<OpenReport> report,
                  Backend& backend, runtime::Clock& clock, std::stop_token stop);

struct OpenedMic;

class Mic {
 public:
  // Opens the named input device on PortAudio and starts "zolt-mic".
  static std::expected<OpenedMic, std::string> open(const std::string& name);
  static std::expected<OpenedMic, std::string> open(const std::string& name,
                                                    std::shared_ptr<Backend> backend,
                                                    runtime::Clock& clock);

  // Empties the recording and starts keeping new samples; answers the
  // arming's number.
  std::uint64_t arm() const;
  // Waits, at most kCatchUpLimit, until the stream has delivered what it
  // captured up to now (none when nothing is armed).
  void catch_up() const;
  // Stops keeping samples and returns the whole recording. Given an arming's
  // number, only while that arming is the latest: a later one is left alone
  // and nothing is returned.
  std::vector<std::int16_t> finish(std::optional<std::uint64_t> arming = std::nullopt) const;
  // The samples from `position` to the end.
  std::vector<std::int16_t> read_from(std::size_t position) const;
  float level() const;

 private:
  Mic(runtime::Sender<MicCommand> commands, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level);

  runtime::Sender<MicCommand> commands_;
  std::shared_ptr<Buf> buf_;
  std::shared_ptr<Level> level_;
};

// An open microphone: the handle, copied freely, and the owner of the thread
// that serves it. Stopping the thread closes the stream; the handle's
// commands then go nowhere.
struct OpenedMic {
  Mic mic;
  runtime::OwnedThread thread;
};

// Sends SetDevice through the first opened microphone's command queue
// (MIC_COMMANDS); nothing when no microphone was opened.
void set_device(std::string name);

// The names of the default audio host's devices that offer input, in the
// host's order; empty when the devices cannot be listed.
std::vector<std::string> input_device_names();

}  // namespace zolt::mic
