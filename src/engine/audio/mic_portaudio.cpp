// Microphone input streams on PortAudio's default host.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "engine/audio/audio_portaudio.h"
#include "engine/audio/mic.h"

namespace zolt::mic {

namespace {

// PortAudio keeps the raw address of this object as the callback's user data, so once opened it
// must stay where it is; the backend holds it by unique_ptr for that.
class PortAudioStream final : public Stream {
 public:
  PortAudioStream(std::shared_ptr<audio::Library> library, std::unique_ptr<InputSink> sink,
                  PaSampleFormat format, int channels, double rate)
      : library_(std::move(library)),
        sink_(std::move(sink)),
        format_(format),
        channels_(static_cast<std::size_t>(channels)),
        rate_(rate) {}

  // The stream handle goes first, because the callback reads sink_ and started_at_ for as long as
  // the stream runs. stream_ being the last member gives the same order.
  ~PortAudioStream() override { stream_.reset(); }

  // Takes no library lock itself, unlike start() and pause(), so the caller must hold it. On
  // failure stream_ stays empty and the error goes back unchanged.
  PaError open(const PaStreamParameters& params, double rate) {
    PaStream* raw = nullptr;
    // Short buffers: the callback hands samples over while the chord is held.
    auto frames = static_cast<unsigned long>(std::lround(rate * kBufferSeconds));
    // A buffer size of 0 would tell PortAudio to choose the size itself, hence the minimum of 1.
    // The null third argument makes the stream input only.
    PaError err = Pa_OpenStream(&raw, &params, nullptr, rate, std::max(frames, 1ul), paNoFlag,
                                &PortAudioStream::callback, this);
    // The closer shares ownership of the library, so the library stays loaded at least as long as
    // the stream handle.
    if (err == paNoError) stream_ = audio::StreamHandle(raw, audio::StreamCloser{library_});
    return err;
  }

  bool start() override {
    auto guard = library_->lock();
    // Stored before the stream starts, because the callback may run on its own thread before
    // Pa_StartStream returns and would then read the previous start time.
    started_at_.store(Pa_GetStreamTime(stream_.get()));
    return Pa_StartStream(stream_.get()) == paNoError;
  }

  void pause() override {
    auto guard = library_->lock();
    Pa_StopStream(stream_.get());
  }

 private:
  // Runs on PortAudio's thread and must not take the library lock: pause() holds that lock while
  // Pa_StopStream waits for the callback to finish, so locking here could deadlock.
  static int callback(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioStream*>(user);
    if (!input) return paContinue;
    unsigned long done = 0;
    if (time) {
      // The result is the number of leading frames to skip; a value of frames or more drops the
      // whole block. Without time information nothing is skipped.
      done = static_cast<unsigned long>(frames_before_start(
          time->inputBufferAdcTime, self->started_at_.load(), self->rate_, frames));
    }
    // The sink prepares for chunks of kChunkFrames; longer ones go in pieces.
    const std::size_t channels = self->channels_;
    while (done < frames) {
      auto n = std::min<unsigned long>(frames - done, kChunkFrames);
      if (self->format_ == paInt16) {
        // done counts frames while the pointer moves by samples: with 2 channels, frame 100 begins
        // at sample 200.
        const auto* samples = static_cast<const std::int16_t*>(input) + done * channels;
        self->sink_->on_input(std::span<const std::int16_t>(samples, n * channels));
      } else {
        // open_stream passes only paInt16 or paFloat32, so anything that is not paInt16 is float
        // here.
        const auto* samples = static_cast<const float*>(input) + done * channels;
        self->sink_->on_input(std::span<const float>(samples, n * channels));
      }
      done += n;
    }
    return paContinue;
  }

  std::shared_ptr<audio::Library> library_;
  std::unique_ptr<InputSink> sink_;
  PaSampleFormat format_;
  std::size_t channels_;
  double rate_;
  // The stream's time when it was last started.
  std::atomic<double> started_at_{0.0};
  audio::StreamHandle stream_;
};

// The device named `name`, the default input device when the name is empty,
// "default" or matches nothing.
PaDeviceIndex find_device(const std::string& name) {
  if (!name.empty() && name != "default") {
    // PortAudio reports failure as a negative count; the loop then does not run and the default
    // device is used.
    PaDeviceIndex count = Pa_GetDeviceCount();
    for (PaDeviceIndex i = 0; i < count; ++i) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
      // Skipping devices without inputs keeps an output that shares the name from being chosen.
      if (!info || !info->name || info->maxInputChannels < 1) continue;
      // The first match wins, so of two inputs with the same name only the lower index can be
      // reached by name.
      if (name == info->name) return i;
    }
  }
  return Pa_GetDefaultInputDevice();
}

}  // namespace

// Gives an empty list when the library cannot be acquired. Names are not made unique, so one may
// appear twice.
std::vector<std::string> input_device_names() {
  std::vector<std::string> names;
  auto library = audio::Library::acquire();
  if (!library) return names;
  auto guard = library->lock();
  PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info && info->name && info->maxInputChannels >= 1) names.emplace_back(info->name);
  }
  return names;
}

namespace {

class PortAudioBackend final : public Backend {
 public:
  std::expected<std::unique_ptr<Stream>, std::string> open_stream(
      const std::string& name, std::shared_ptr<Buf> buf, std::shared_ptr<Level> level) override {
    auto library = audio::Library::acquire();
    if (!library) return std::unexpected(std::string(kNoMicrophone));
    // Declared outside the block so the library lock is released before start() and pause(), which
    // take it themselves.
    std::unique_ptr<PortAudioStream> stream;
    {
      auto guard = library->lock();
      PaDeviceIndex device = find_device(name);
      const PaDeviceInfo* info = device == paNoDevice ? nullptr : Pa_GetDeviceInfo(device);
      if (!info || info->maxInputChannels < 1) return std::unexpected(std::string(kNoMicrophone));
      // The device's own rate; at most two channels, which the resampler
      // averages anyway (virtual devices offer dozens).
      const int channels = std::min(info->maxInputChannels, 2);
      const double rate = info->defaultSampleRate;
      PaStreamParameters params{};
      params.device = device;
      params.channelCount = channels;
      params.suggestedLatency = info->defaultLowInputLatency;
      PaSampleFormat format = 0;
      PaError last = paSampleFormatNotSupported;
      // Float is tried first and 16-bit integers are the fallback; the loop stops at the first
      // format the device accepts.
      for (PaSampleFormat candidate : {paFloat32, paInt16}) {
        params.sampleFormat = candidate;
        last = Pa_IsFormatSupported(&params, nullptr, rate);
        if (last == paFormatIsSupported) {
          format = candidate;
          break;
        }
      }
      // Both candidates are nonzero, so 0 means neither was accepted. The message then depends on
      // the last probe, the one for paInt16.
      if (format == 0) {
        return std::unexpected(
            std::string(last == paSampleFormatNotSupported ? kUnsupportedFormat : kWouldNotStart));
      }
      params.sampleFormat = format;
      stream = std::make_unique<PortAudioStream>(
          library, std::make_unique<InputSink>(channels, rate, buf, level), format, channels, rate);
      if (stream->open(params, rate) != paNoError) {
        return std::unexpected(std::string(kWouldNotStart));
      }
    }
    // Started once and paused again, so a device that cannot run fails here.
    if (!stream->start()) return std::unexpected(std::string(kWouldNotStart));
    // The caller receives a stopped stream; its next start() records a fresh start time, so this
    // trial run does not count.
    stream->pause();
    return stream;
  }
};

}  // namespace

std::shared_ptr<Backend> portaudio_backend() {
  return std::make_shared<PortAudioBackend>();
}

}  // namespace zolt::mic
