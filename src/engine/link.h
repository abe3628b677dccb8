#pragma once
// The backend live link: one task that connects, greets, relays and
// reconnects 1.5 s after any loss. JSON goes to the controller unchanged,
// speech audio straight to the voice queue, file requests to the file handler
// on the blocking pool. It writes no log and shows nothing.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/link_handle.h"
#include "net/link_socket.h"
#include "runtime/channel.h"
#include "runtime/executor.h"

namespace zolt::link {

inline constexpr std::chrono::milliseconds kRetryDelay{1500};

// Where speech audio goes: the voice queue's push_audio (turn, unit, PCM bytes).
using AudioSink =
    std::function<void(std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm)>;
// Serves one file request and returns its reply (files::handle). Blocks.
using FileHandler = std::function<nlohmann::json(const nlohmann::json& request)>;

// What the greeting is made from.
struct Greeting {
  // The UiSettings object as settings.json holds it now (settings::read_ui()).
  std::function<nlohmann::json()> load_ui;
  // Stores a new "installId" in settings.json and in the in-memory settings
  // copy the commands keep; a failed save is ignored.
  std::function<void(const std::string& install_id)> save_install_id;
  // The configured push-to-talk chord in words (hotkey::describe_chord).
  std::function<std::string()> describe_chord;
};

struct Routes {
  runtime::Sender<nlohmann::json> server;  // ServerChannel, to the controller
  AudioSink audio;
  FileHandler files;
  Greeting greeting;
};

struct Options {
  std::string server;     // the "serverUrl" setting as it was at start
  std::string app_token;  // the app token as it was at start
  net::SocketOptions socket;
};

// One binary frame from the backend: kind 1, turn (u32 LE), unit (u16 LE), samples.
struct AudioFrame {
  std::uint32_t turn = 0;
  std::uint16_t unit = 0;
  std::span<const std::uint8_t> samples;
};
// None for frames shorter than 7 bytes or of another kind.
std::optional<AudioFrame> read_audio_frame(std::string_view bytes);

// ws:// or wss:// address of the live endpoint for a server address and app token.
std::string live_url(std::string_view server, std::string_view app_token);

// The greeting: {"analytics","fs","hotkey","install","platform","t":"hello"}.
nlohmann::json hello_message(const Greeting& greeting);

// Starts the link task on the async runtime and returns its handle.
Link start(runtime::Executor& executor, Options options, Routes routes);

// Runs one file request (blocking) and queues the reply whatever the link state.
void serve_fs(const FileHandler& files, const nlohmann::json& request, const Link& outbox);

}  // namespace zolt::link
