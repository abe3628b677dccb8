// The voice output on the default PortAudio output device.
#include <algorithm>

#include "engine/audio/audio_portaudio.h"
#include "engine/audio/player.h"

namespace zolt::player {

namespace {

// The stream gets this object's address as its user data, so the object must not move while the
// stream is open; the unique_ptr holding it keeps it in place.
class PortAudioOutput final : public Output {
 public:
  PortAudioOutput(std::shared_ptr<Live> live, float volume)
      : live_(std::move(live)), volume_(volume) {}

  // False when there is no default device, no information about it, or a stream that will not open
  // or start; the caller then drops the object.
  bool open(std::shared_ptr<audio::Library> library) {
    library_ = library;
    auto guard = library->lock();
    PaDeviceIndex device = Pa_GetDefaultOutputDevice();
    if (device == paNoDevice) return false;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (!info) return false;
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = 1;
    params.sampleFormat = paFloat32;
    params.suggestedLatency = info->defaultLowOutputLatency;
    PaStream* raw = nullptr;
    if (Pa_OpenStream(&raw, nullptr, &params, kSampleRate, paFramesPerBufferUnspecified, paNoFlag,
                      &PortAudioOutput::callback, this) != paNoError) {
      return false;
    }
    // Owned before it is started, so a failed start still closes the stream when the object goes.
    stream_ = audio::StreamHandle(raw, audio::StreamCloser{library});
    return Pa_StartStream(raw) == paNoError;
  }

  // PortAudio answers 1 for an active stream; 0 and the negative error codes both count as dead.
  bool alive() override {
    auto guard = library_->lock();
    return Pa_IsStreamActive(stream_.get()) == 1;
  }

  ~PortAudioOutput() override {
    // Closing stops the callback before live_ goes.
    stream_.reset();
  }

 private:
  // PortAudio calls this for each block. With one channel a frame is one sample, so 240 frames
  // make a span of 240 floats.
  static int callback(const void*, void* output, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PortAudioOutput*>(user);
    std::span<float> out(static_cast<float*>(output), frames);
    self->live_->fill(out);
    // A volume of 1 skips the pass; 0.5 turns a sample of 0.8 into 0.4.
    if (self->volume_ != 1.0f) {
      for (float& x : out)
        x *= self->volume_;
    }
    return paContinue;
  }

  std::shared_ptr<Live> live_;
  float volume_;
  std::shared_ptr<audio::Library> library_;
  audio::StreamHandle stream_;
};

}  // namespace

std::unique_ptr<Output> open_default_output(std::shared_ptr<Live> live, float volume) {
  auto library = audio::Library::acquire();
  if (!library) return nullptr;
  auto output = std::make_unique<PortAudioOutput>(std::move(live), volume);
  if (!output->open(std::move(library))) return nullptr;
  return output;
}

}  // namespace zolt::player
