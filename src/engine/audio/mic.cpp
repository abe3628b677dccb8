/*
 * Turns device audio of varying rate and channel count into 16-bit mono samples and collects them
 * in a buffer that the audio callback, the command thread and the Mic handle share. The callback
 * enters through InputSink, which resamples, publishes a loudness level and appends only while the
 * buffer is armed. Mic::arm and Mic::finish flip that flag under the buffer's mutex and queue
 * commands; capture_loop, on its own thread, starts, pauses and swaps the stream in response. A
 * caller arms first, may then read from a position or catch up, and finishes last.
 */
#include "engine/audio/mic.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iostream>

#include "runtime/thread.h"

namespace zolt::mic {

namespace {

// Room for a whole recording plus the last chunk, so the callback never
// grows the buffer (a device slower than 16 kHz yields up to two samples a frame).
constexpr std::size_t kRecordingCapacity = kMaxAppendAt + 1 + 2 * kChunkFrames;

std::vector<std::int16_t> empty_recording() {
  std::vector<std::int16_t> samples;
  samples.reserve(kRecordingCapacity);
  return samples;
}

// The float is stored as its bit pattern in a 32-bit integer; Mic::level casts it back.
void store_level(Level& level, float value) {
  level.store(std::bit_cast<std::uint32_t>(value));
}

}  // namespace

// ---- resampling ----

Resampler::Resampler(int channels, double sample_rate)
    : channels_(static_cast<std::size_t>(std::max(channels, 1))),
      step_(std::max(sample_rate, 1.0) / kOutputRate) {
  // Room for one chunk plus what push can leave behind, which is less than step_ + 1 frames.
  pending_.reserve((kChunkFrames + static_cast<std::size_t>(std::ceil(step_)) + 1) * channels_);
}

// Each output sample is the mean of the input frames its window of step_ frames touches; a frame
// cut by a window's edge counts whole in both windows. With step_ 1.5 and four frames, the first
// sample averages frames 0 and 1, the second frames 1 and 2; the next window would end at 4.5, so
// frame 3 waits for the next chunk.
void Resampler::push(std::span<const float> chunk, std::vector<std::int16_t>& out) {
  out.clear();
  pending_.insert(pending_.end(), chunk.begin(), chunk.end());
  // Integer division: the samples of an incomplete last frame stay pending until the rest arrives.
  const std::size_t frames = pending_.size() / channels_;
  const auto frames_d = static_cast<double>(frames);
  while (pos_ + step_ <= frames_d) {
    auto first = static_cast<std::size_t>(std::floor(pos_));
    auto last = std::min(static_cast<std::size_t>(std::ceil(pos_ + step_)), frames);
    // Keeps the divisor below at least 1.
    last = std::max(last, first + 1);
    float sum = 0.0f;
    for (std::size_t f = first; f < last; ++f) {
      float frame = 0.0f;
      for (std::size_t c = 0; c < channels_; ++c)
        frame += pending_[f * channels_ + c];
      sum += frame / static_cast<float>(channels_);
    }
    float mean = std::clamp(sum / static_cast<float>(last - first), -1.0f, 1.0f);
    out.push_back(static_cast<std::int16_t>(mean * 32767.0f));
    pos_ += step_;
  }
  // Only whole frames are dropped; the fraction stays in pos_, so chunk borders cause no drift. At
  // 4.5, four frames go and pos_ becomes 0.5.
  auto used = static_cast<std::size_t>(std::floor(pos_));
  if (used > 0) {
    std::size_t drop = std::min(used * channels_, pending_.size());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
    pos_ -= static_cast<double>(used);
  }
}

// ---- the input callback ----

std::size_t frames_before_start(double adc, double start, double rate, std::size_t frames) {
  // The negated comparisons also catch NaN. Without usable times nothing is skipped.
  if (!(adc > 0.0) || !(start > 0.0) || !(rate > 0.0) || adc >= start) return 0;
  // How many leading frames were captured before the start. With start 10.0, adc 9.75 and rate
  // 1000, 250 frames are stale: a chunk of 512 loses 250, a chunk of 200 is dropped whole.
  double stale = std::ceil((start - adc) * rate);
  return stale >= static_cast<double>(frames) ? frames : static_cast<std::size_t>(stale);
}

InputSink::InputSink(int channels, double sample_rate, std::shared_ptr<Buf> buf,
                     std::shared_ptr<Level> level)
    : resampler_(channels, sample_rate), buf_(std::move(buf)), level_(std::move(level)) {
  // Both scratch buffers are sized up front so that chunks of up to kChunkFrames frames need no
  // allocation in the callback.
  out_.reserve(2 * kChunkFrames + 1);
  converted_.reserve(kChunkFrames * static_cast<std::size_t>(std::max(channels, 1)));
}

void InputSink::on_input(std::span<const float> chunk) {
  resampler_.push(chunk, out_);
  // A chunk too short to complete an output sample leaves the level and fed_at as they were.
  if (out_.empty()) return;
  double sum = 0.0;
  for (std::int16_t s : out_) {
    double v = s / 32768.0;
    sum += v * v;
  }
  // Root mean square on a 0 to 1 scale: samples all at 16384 give 0.5. It is updated whether or
  // not a recording is armed.
  store_level(*level_, static_cast<float>(std::min(std::sqrt(sum / out_.size()), 1.0)));
  {
    std::lock_guard lock(buf_->mutex);
    // The size is checked before appending, so the recording may pass kMaxAppendAt by one chunk;
    // kRecordingCapacity allows for that.
    if (buf_->armed && buf_->samples.size() <= kMaxAppendAt) {
      buf_->samples.insert(buf_->samples.end(), out_.begin(), out_.end());
    }
    // Stamped even when nothing was appended, as catch_up waits for time to pass, not for the
    // recording to grow.
    buf_->fed_at = std::chrono::steady_clock::now();
  }
  buf_->fed.notify_all();
}

void InputSink::on_input(std::span<const std::int16_t> chunk) {
  converted_.clear();
  for (std::int16_t s : chunk)
    converted_.push_back(static_cast<float>(s) / 32768.0f);
  on_input(std::span<const float>(converted_));
}

// ---- the command thread ----

CaptureLoop::CaptureLoop(Backend& backend, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level,
                         std::unique_ptr<Stream> stream)
    : backend_(backend),
      buf_(std::move(buf)),
      level_(std::move(level)),
      stream_(std::move(stream)) {}

// armed_since_ is set only while a started stream is running, so a failed start leaves it empty
// and the next Arm tries again.
void CaptureLoop::handle(const MicCommand& command, runtime::Instant now) {
  if (std::holds_alternative<Arm>(command)) {
    // A second arm does not restart the 35 s count.
    if (!armed_since_ && stream_->start()) armed_since_ = now;
  } else if (std::holds_alternative<Finish>(command)) {
    if (armed_since_) {
      stream_->pause();
      armed_since_.reset();
    }
  } else {
    const auto& name = std::get<SetDevice>(command).name;
    // Opened before the old stream is touched, so a failure leaves the current device recording.
    auto opened = backend_.open_stream(name, buf_, level_);
    if (!opened) {
      std::cerr << "mic: " << opened.error() << " (" << name << ")" << std::endl;
      return;
    }
    // The old stream stops before the new one starts, so the two never
    // append to the recording at once.
    if (armed_since_) {
      stream_->pause();
      if (!(*opened)->start()) {
        std::lock_guard lock(buf_->mutex);
        buf_->armed = false;  // the samples stay for Mic::finish
        armed_since_.reset();
      }
    }
    // After a switch during a recording armed_since_ keeps its value, so the time limit still
    // counts from the original arm. Otherwise the new stream waits unstarted for the next Arm.
    stream_ = std::move(*opened);
  }
}

void CaptureLoop::on_timeout(runtime::Instant now) {
  if (!armed_since_ || now - *armed_since_ <= kAutoPause) return;
  stream_->pause();
  {
    std::lock_guard lock(buf_->mutex);
    buf_->armed = false;  // the samples stay for Mic::finish
  }
  armed_since_.reset();
}

void capture_loop(std::string name, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level,
                  runtime::Receiver<MicCommand> commands, runtime::OneshotSender<OpenReport> report,
                  Backend& backend, runtime::Clock& clock, std::stop_token stop) {
  auto opened = backend.open_stream(name, buf, level);
  if (!opened) {
    report.send(opened.error());
    return;
  }
  // An empty report means success. It must go out before the loop, because Mic::open is blocked
  // waiting for it.
  report.send(std::nullopt);
  CaptureLoop loop(backend, std::move(buf), std::move(level), std::move(*opened));
  for (;;) {
    auto command = commands.recv_until(clock, clock.now() + kCommandWait, stop);
    // Checked before the command, so one that arrives together with a stop is not carried out.
    if (stop.stop_requested()) return;
    if (command) {
      loop.handle(*command, clock.now());
    } else if (command.error() == runtime::RecvError::Empty) {
      loop.on_timeout(clock.now());
    } else {
      return;  // every sender is gone
    }
  }
}

// ---- the handle ----

namespace {

// MIC_COMMANDS: set by the first microphone that opens, kept for the life
// of the process (never destroyed, so the queue never closes).
struct CommandCell {
  std::mutex mutex;
  std::optional<runtime::Sender<MicCommand>> sender;
};
CommandCell& mic_commands() {
  static auto* cell = new CommandCell;
  return *cell;
}

}  // namespace

Mic::Mic(runtime::Sender<MicCommand> commands, std::shared_ptr<Buf> buf,
         std::shared_ptr<Level> level)
    : commands_(std::move(commands)), buf_(std::move(buf)), level_(std::move(level)) {}

std::expected<OpenedMic, std::string> Mic::open(const std::string& name) {
  // The thread outlives static destruction at exit, so its clock must too.
  static auto* clock = new runtime::SystemClock;
  return open(name, portaudio_backend(), *clock);
}

std::expected<OpenedMic, std::string> Mic::open(const std::string& name,
                                                std::shared_ptr<Backend> backend,
                                                runtime::Clock& clock) {
  auto buf = std::make_shared<Buf>();
  buf->samples = empty_recording();
  auto level = std::make_shared<Level>(0);
  auto [commands, receiver] = runtime::channel<MicCommand>();
  auto [report_tx, report_rx] = runtime::oneshot<OpenReport>();
  // The thread body must be copyable; the queue ends travel in one shared box.
  struct Ends {
    runtime::Receiver<MicCommand> commands;
    runtime::OneshotSender<OpenReport> report;
  };
  auto ends = std::make_shared<Ends>(Ends{std::move(receiver), std::move(report_tx)});
  // The thread shares ownership of the buffer, level and backend, but holds the clock by
  // reference: the clock must outlive it, even when it is detached below.
  runtime::OwnedThread thread("zolt-mic",
                              [name, buf, level, backend, &clock, ends](std::stop_token stop) {
                                capture_loop(name, buf, level, std::move(ends->commands),
                                             std::move(ends->report), *backend, clock, stop);
                              });
  if (!thread.running()) return std::unexpected(std::string(std::strerror(EAGAIN)));
  auto outcome = report_rx.wait_until(clock, clock.now() + kOpenWait);
  if (!outcome && outcome.error() == runtime::OneshotError::Timeout) {
    // Still opening: joining could wait as long as the device hangs.
    thread.request_stop();
    thread.detach();
  }
  // Covers a timeout as well as a report that was never sent.
  if (!outcome) return std::unexpected(std::string(kDidNotOpen));
  if (*outcome) return std::unexpected(**outcome);
  {
    auto& cell = mic_commands();
    std::lock_guard lock(cell.mutex);
    // Later microphones do not replace the first sender, so set_device keeps addressing the first
    // one.
    if (!cell.sender) cell.sender = commands;
  }
  return OpenedMic{Mic(std::move(commands), std::move(buf), std::move(level)), std::move(thread)};
}

std::uint64_t Mic::arm() const {
  std::lock_guard lock(buf_->mutex);
  // clear keeps the reserved capacity, so the callback can append without allocating.
  buf_->samples.clear();
  buf_->armed = true;
  // Sent under the lock, so the thread sees arms and finishes in their order.
  commands_.send(Arm{});
  // The number identifies this recording; passing it to finish keeps a late caller from ending a
  // newer one.
  return ++buf_->arming;
}

void Mic::catch_up() const {
  auto asked = std::chrono::steady_clock::now();
  std::unique_lock lock(buf_->mutex);
  // Waits for a chunk delivered at least kCatchUp after the call, so the last sounds reach the
  // buffer before finish. It gives up at kCatchUpLimit, and at once when nothing is armed.
  buf_->fed.wait_until(lock, asked + kCatchUpLimit,
                       [&] { return !buf_->armed || buf_->fed_at >= asked + kCatchUp; });
}

std::vector<std::int16_t> Mic::finish(std::optional<std::uint64_t> arming) const {
  // The next recording's room is made here, outside the audio callback.
  auto fresh = empty_recording();
  {
    std::lock_guard lock(buf_->mutex);
    // A number from an earlier arm gets an empty result and leaves the current recording running;
    // without a number, whichever recording is current ends.
    if (arming && *arming != buf_->arming) return {};
    commands_.send(Finish{});
    // Appending stops here, although the stream itself pauses only once the command thread handles
    // Finish.
    buf_->armed = false;
    // The swap keeps the lock short, since the callback needs the same mutex: no samples are
    // copied, and fresh now holds the recording.
    buf_->samples.swap(fresh);
  }
  store_level(*level_, 0.0f);
  return fresh;
}

std::vector<std::int16_t> Mic::read_from(std::size_t position) const {
  std::lock_guard lock(buf_->mutex);
  // A position at or past the end gives an empty result, so a caller can poll with the count it
  // has already read.
  if (position >= buf_->samples.size()) return {};
  return {buf_->samples.begin() + static_cast<std::ptrdiff_t>(position), buf_->samples.end()};
}

float Mic::level() const {
  return std::bit_cast<float>(level_->load());
}

void set_device(std::string name) {
  auto& cell = mic_commands();
  std::lock_guard lock(cell.mutex);
  // Does nothing until a microphone has opened. The switch happens later on the command thread,
  // which prints a failed open instead of returning it here.
  if (cell.sender) cell.sender->send(SetDevice{std::move(name)});
}

}  // namespace zolt::mic
