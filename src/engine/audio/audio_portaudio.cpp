#include "engine/audio/audio_portaudio.h"

#include <dlfcn.h>

#include <cstdlib>

namespace zolt::audio {

namespace {

void quiet_alsa(const char*, int, const char*, int, const char*, ...) {}
void quiet_jack(const char*) {}

// PortAudio probes every host it was built with, and ALSA and JACK write a
// line to standard error for each device or server they fail to reach (some
// forty on a machine without JACK or a sound card). Their handlers are
// swapped for silent ones, found in the libraries PortAudio already loaded;
// the program reports the one problem that matters itself.
void quiet_probing() {
  static std::once_flag once;
  std::call_once(once, [] {
    using AlsaHandler = void (*)(const char*, int, const char*, int, const char*, ...);
    using JackHandler = void (*)(const char*);
    if (void* set = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler"))
      reinterpret_cast<int (*)(AlsaHandler)>(set)(quiet_alsa);
    for (const char* name : {"jack_set_error_function", "jack_set_info_function"}) {
      if (void* set = dlsym(RTLD_DEFAULT, name))
        reinterpret_cast<void (*)(JackHandler)>(set)(quiet_jack);
    }
  });
}

std::mutex& library_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: audio threads outlive static teardown
  return *mutex;
}
}  // namespace

void prepare_environment() {
  setenv("JACK_NO_START_SERVER", "1", 0);
}

std::shared_ptr<Library> Library::acquire() {
  std::lock_guard guard(library_mutex());
  quiet_probing();
  if (Pa_Initialize() != paNoError) return nullptr;
  return std::shared_ptr<Library>(new Library);
}

Library::~Library() {
  std::lock_guard guard(library_mutex());
  Pa_Terminate();
}

std::unique_lock<std::mutex> Library::lock() const {
  return std::unique_lock(library_mutex());
}

std::string error_text(PaError error) {
  const char* text = Pa_GetErrorText(error);
  return text ? text : "unknown audio error";
}

void StreamCloser::operator()(PaStream* stream) const {
  auto guard = library->lock();
  Pa_CloseStream(stream);
}

}  // namespace zolt::audio
