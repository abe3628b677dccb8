#pragma once
// PortAudio as the microphone and the voice output share it. The library is
// initialised once per user and none of its calls may overlap (its set-up and
// device list are not thread-safe), so every call outside an audio callback
// goes through one lock.
#include <portaudio.h>

#include <memory>
#include <mutex>
#include <string>

namespace zolt::audio {

// Keeps PortAudio initialised for as long as it lives.
class Library {
 public:
  // None when PortAudio cannot start (no audio host at all).
  static std::shared_ptr<Library> acquire();
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Held around every PortAudio call made outside a callback.
  std::unique_lock<std::mutex> lock() const;

 private:
  Library() = default;
};

// Keeps JACK from starting a server of its own when PortAudio probes it.
// Changes the process environment, so it runs before any thread starts:
// another thread reading the environment meanwhile may crash.
void prepare_environment();

// Text of a PortAudio error code.
std::string error_text(PaError error);

// Closes a stream (stopping it first) under the library lock.
struct StreamCloser {
  std::shared_ptr<Library> library;
  void operator()(PaStream* stream) const;
};
using StreamHandle = std::unique_ptr<PaStream, StreamCloser>;

}  // namespace zolt::audio
