/*
 * Runs one transcription session as a coroutine on its own strand. It waits for a token, opens the
 * socket, then alternates between reading transcript frames and sending new samples until the
 * finish signal. After that it commits the remaining audio and waits a limited time for the final
 * text. The position in the recording and the text committed so far carry over from streaming to
 * finishing, and every way out sends one result, empty on failure.
 */
#include "engine/hearing.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

#include "foundation/text.h"
#include "net/link_socket.h"
#include "zolt/config.h"

namespace zolt::hearing {

namespace asio = boost::asio;
using net::Deadline;
using net::Frame;
using net::Socket;
using net::Strand;
using nlohmann::json;

// A value that is no object, or an entry that is missing, empty or not a string, falls through to
// the built-in host. The build macro only chooses which host that is.
std::string service_base(const json& ui) {
  if (ui.is_object()) {
    auto it = ui.find("sttUrl");
    if (it != ui.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
#ifdef ZOLT_DEVELOPMENT
  return std::string(config::kDevSttUrl);
#else
  return std::string(config::kSttUrl);
#endif
}

std::string realtime_url(std::string_view token, std::string_view base, bool zero_retention) {
  base = text::trim_unicode_view(base);
  while (base.ends_with('/'))
    base.remove_suffix(1);
  std::string url(base);
  url +=
      "/v1/speech-to-text/realtime?model_id=scribe_v2_realtime&audio_format=pcm_16000"
      "&commit_strategy=manual&language_code=en&keyterms=Zolt";
  if (zero_retention) url += "&enable_logging=false";
  url += "&token=" + net::percent_encode(token);
  return url;
}

// Samples may be empty: finish still needs a message to carry the commit flag when no new audio is
// left.
std::string audio_message(std::span<const std::int16_t> samples, bool commit) {
  return json{{"message_type", "input_audio_chunk"},
              {"audio_base_64", text::base64_pcm(samples)},
              {"commit", commit},
              {"sample_rate", kSampleRate}}
      .dump();
}

std::optional<HearingEvent> read_event(std::string_view frame) {
  // The last argument turns parse exceptions off; broken JSON comes back as a discarded value and
  // is ignored like any other unknown frame.
  json value = json::parse(frame, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto type_it = value.find("message_type");
  if (type_it == value.end() || !type_it->is_string()) return std::nullopt;
  const std::string& type = type_it->get_ref<const std::string&>();
  static constexpr std::array<std::string_view, 7> kErrors = {
      "error",          "auth_error",      "input_error",      "rate_limited",
      "quota_exceeded", "invalid_request", "transcriber_error"};
  if (std::find(kErrors.begin(), kErrors.end(), type) != kErrors.end()) return Error{};
  std::string text;
  if (auto it = value.find("text"); it != value.end() && it->is_string()) {
    text = text::trim_unicode(it->get_ref<const std::string&>());
  }
  if (type == "partial_transcript") {
    // An empty partial has nothing to show, but an empty committed text is passed on, because
    // finish waits for it as its answer.
    if (text.empty()) return std::nullopt;
    return Partial{std::move(text)};
  }
  if (type == "committed_transcript" || type == "committed_transcript_with_timestamps") {
    return Committed{std::move(text)};
  }
  return std::nullopt;
}

json caption_payload(std::string_view text) {
  return {{"kind", "heard"}, {"text", text}};
}

namespace {

constexpr std::chrono::milliseconds kIdleTimeout{10'000};

void append(std::string& committed, const std::string& text) {
  if (!committed.empty()) committed += ' ';
  committed += text;
}

// State of one session, touched only from its strand and so kept without locks. Either stream ends
// the session itself and returns false, or finish does.
class Run {
 public:
  Run(Session session, Strand strand) : s_(std::move(session)), strand_(strand) {}

  asio::awaitable<void> operator()() {
    auto token = co_await take_token();
    if (!token) {
      end(std::nullopt);
      co_return;
    }
    net::SocketOptions options;
    options.connect_limit = kConnectLimit;
    options.idle_timeout = kIdleTimeout;
    bool zero_retention = s_.zero_retention && s_.zero_retention->load();
    std::string url = realtime_url(*token, s_.base, zero_retention);
    socket_ = co_await Socket::open(strand_, std::move(url), options);
    if (!socket_) {
      end(std::nullopt);
      co_return;
    }

    bool streamed = co_await stream();
    if (!streamed) co_return;
    co_await finish();
  }

 private:
  // Gives up after kTokenWait, so a token that never arrives ends the session without a result
  // instead of holding it open.
  asio::awaitable<std::optional<std::string>> take_token() {
    auto got = co_await s_.token.async_wait(strand_, std::chrono::steady_clock::now() + kTokenWait,
                                            asio::use_awaitable);
    if (!got) co_return std::nullopt;
    co_return std::move(*got);
  }

  // Polls without waiting. A closed channel counts as the signal, otherwise a dropped sender would
  // leave the session streaming on.
  bool finish_signalled() {
    auto got = s_.finish.try_take();
    return got || got.error() == runtime::OneshotError::Closed;
  }

  // Streams until the finish signal; false when the session already ended.
  asio::awaitable<bool> stream() {
    // Due at once, so the audio recorded while the token and socket were awaited goes out on the
    // first free pass.
    Deadline next_tick = std::chrono::steady_clock::now();
    for (;;) {
      if (s_.cancelled && s_.cancelled->load()) {
        co_await socket_->close();
        {
          end(std::nullopt);
          co_return false;
        }
      }
      // Queued frames are read before anything else: each one goes back to the top, so the finish
      // signal and the send tick are looked at only once the queue is empty.
      if (auto frame = socket_->next()) {
        if (frame->kind == Frame::Kind::End) {
          end(std::nullopt);
          co_return false;
        }
        if (frame->kind != Frame::Kind::Text) continue;
        auto event = read_event(frame->data);
        if (!event) continue;
        if (std::holds_alternative<Error>(*event)) {
          end(std::nullopt);
          co_return false;
        }
        if (auto* partial = std::get_if<Partial>(&*event)) {
          // A partial covers only speech since the last commit, so the committed text is put in
          // front to show the whole sentence.
          caption(committed_.empty() ? partial->text : committed_ + " " + partial->text);
        } else {
          append(committed_, std::get<Committed>(*event).text);
        }
        continue;
      }
      if (finish_signalled()) co_return true;
      auto now = std::chrono::steady_clock::now();
      // With a tick due at 0 ms and the loop arriving at 95 ms, next_tick moves on to 120 and one
      // message carries all samples gathered so far.
      if (now >= next_tick) {
        // Missed ticks are skipped, not bunched.
        while (next_tick <= now)
          next_tick += kSendInterval;
        auto samples = s_.mic ? s_.mic(sent_) : std::vector<std::int16_t>{};
        if (samples.empty()) continue;
        // Moved on before the write is known to succeed; a failed write ends the session, so
        // nothing would need resending.
        sent_ += samples.size();
        bool written = co_await socket_->send_text(audio_message(samples, false));
        if (!written) {
          {
            end(std::nullopt);
            co_return false;
          }
        }
        continue;
      }
      // Bounded by the next tick, because the cancel flag and the finish signal are polled and
      // must be looked at again soon.
      co_await socket_->wait(next_tick);
    }
  }

  asio::awaitable<void> finish() {
    // Sends whatever the last tick did not cover, with commit set so the service produces its
    // final text.
    auto rest = s_.mic ? s_.mic(sent_) : std::vector<std::int16_t>{};
    bool written = co_await socket_->send_text(audio_message(rest, true));
    if (!written) {
      end(std::nullopt);
      co_return;
    }
    Deadline deadline = std::chrono::steady_clock::now() + kFinalWait;
    for (;;) {
      if (auto frame = socket_->next()) {
        // Leaves the loop instead of ending without a result, so text committed during streaming
        // can still be returned below.
        if (frame->kind == Frame::Kind::End) break;
        if (frame->kind != Frame::Kind::Text) continue;
        auto event = read_event(frame->data);
        if (!event) continue;
        if (std::holds_alternative<Error>(*event)) {
          end(std::nullopt);
          co_return;
        }
        if (auto* partial = std::get_if<Partial>(&*event)) {
          caption(partial->text);
          continue;
        }
        // The first committed text after the commit message completes the answer, added to what
        // streaming had already collected.
        append(committed_, std::get<Committed>(*event).text);
        // The answer goes out first; the close message only tidies up.
        s_.result.send(text::trim_unicode(committed_));
        co_await socket_->close();
        {
          end(std::nullopt);
          co_return;
        }
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      co_await socket_->wait(deadline);
    }
    // Reached when the time ran out or the connection ended. Text from earlier commits is still
    // worth returning; without any, the result is empty.
    if (committed_.empty()) {
      end(std::nullopt);
      co_return;
    }
    {
      end(committed_);
      co_return;
    }
  }

  void caption(const std::string& text) {
    if (s_.caption) s_.caption(text);
  }

  // Sends the result (a no-op when one was sent already) and drops the socket.
  void end(std::optional<std::string> result) {
    s_.result.send(std::move(result));
    // The socket is missing when the token or the connection failed.
    if (socket_) socket_->shut();
  }

  Session s_;
  Strand strand_;
  std::shared_ptr<Socket> socket_;
  // Index of the first sample not sent yet; the microphone is always read from here to its end.
  std::size_t sent_ = 0;
  std::string committed_;
};

}  // namespace

void run_session(runtime::Executor& executor, Session session) {
  auto strand = asio::make_strand(executor.io());
  // Shared with the lambda below, which keeps the session alive until its coroutine ends, long
  // after this function has returned.
  auto run = std::make_shared<Run>(std::move(session), strand);
  asio::co_spawn(
      strand, [run]() -> asio::awaitable<void> { co_await (*run)(); }, asio::detached);
}

}  // namespace zolt::hearing
