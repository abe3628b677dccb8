#pragma once
// One speech-to-text session per push-to-talk recording: streams the new
// microphone samples to the realtime service every 40 ms, shows the growing
// transcript as a "heard" caption and, once the chord is released, commits
// the rest and waits briefly for the final text. Its only result is the
// committed transcript, or nothing.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/executor.h"
#include "runtime/oneshot.h"

namespace zolt::hearing {

inline constexpr std::chrono::milliseconds kTokenWait{1500};
inline constexpr std::chrono::milliseconds kConnectLimit{3000};
inline constexpr std::chrono::milliseconds kSendInterval{40};
inline constexpr std::chrono::milliseconds kFinalWait{1800};
inline constexpr int kSampleRate = 16000;

struct Partial {
  std::string text;
  bool operator==(const Partial&) const = default;
};
struct Committed {
  std::string text;
  bool operator==(const Committed&) const = default;
};
struct Error {
  bool operator==(const Error&) const = default;
};
using HearingEvent = std::variant<Partial, Committed, Error>;

// The service's base address: UiSettings "sttUrl" when it is a non-empty
// text, else the compiled-in host.
std::string service_base(const nlohmann::json& ui);

// The realtime address for one token, on the given base (wss://host); with
// zero retention the service is told not to log the audio.
std::string realtime_url(std::string_view token, std::string_view base, bool zero_retention);

// One "input_audio_chunk" message.
std::string audio_message(std::span<const std::int16_t> samples, bool commit);

// What one text frame from the service means; none for anything to ignore.
std::optional<HearingEvent> read_event(std::string_view frame);

// The payload of "zolt://caption" for heard text: {"kind":"heard","text":…}.
nlohmann::json caption_payload(std::string_view text);

// Copies the microphone's samples from a position to the end (Mic::read_from).
using MicReader = std::function<std::vector<std::int16_t>(std::size_t from)>;
// Shows heard text: emits "zolt://caption" with caption_payload(text) to all windows.
using CaptionSink = std::function<void(const std::string& text)>;

// The controller's "chord released" signal; dropping its sender counts too.
struct Finish {};

struct Session {
  std::string base;  // service_base(...)
  // The backend's zero-retention flag, read once when the address is built;
  // none counts as unset.
  std::shared_ptr<const std::atomic<bool>> zero_retention;
  runtime::OneshotReceiver<std::string> token;  // this session's token cell
  MicReader mic;
  runtime::OneshotReceiver<Finish> finish;
  std::shared_ptr<std::atomic<bool>> cancelled;  // set to abandon the session
  runtime::OneshotSender<std::optional<std::string>> result;
  CaptionSink caption;
};

// Starts the session as a task on the async runtime; the result arrives on
// `session.result` when it ends.
void run_session(runtime::Executor& executor, Session session);

}  // namespace zolt::hearing
