#include "engine/audio/audio_portaudio.h"

namespace zolt::audio {

namespace {
std::mutex& library_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: audio threads outlive static teardown
  return *mutex;
}
}  // namespace

std::shared_ptr<Library> Library::acquire() {
  std::lock_guard guard(library_mutex());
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
