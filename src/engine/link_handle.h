#pragma once
// Clonable handle to the backend live connection: the outbox, whether the
// socket is up, and the sign-in token slot. The connection task itself lives
// in link.h.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/channel.h"
#include "zolt/protocol.h"

namespace zolt::link {

// The message as dump(-1, ' ', false, replace) writes it, byte for byte; long
// strings with nothing to escape (base64 pictures) are copied in one go
// rather than escaped a character at a time.
std::string compact_json(const nlohmann::json& message);

class Link {
 public:
  explicit Link(runtime::Sender<std::string> outbox)
      : state_(std::make_shared<State>(std::move(outbox))) {}

  // Queues one JSON message (compact, members in byte order of their names);
  // drops it and answers false while disconnected. True means queued, not
  // delivered.
  bool send_json(const nlohmann::json& message) const {
    if (!state_->connected.load()) return false;
    return send_text(compact_json(message));
  }
  // Queues raw text whatever the connection state (file replies).
  bool send_text(std::string text) const {
    if (!state_->outbox.send(std::move(text))) return false;
    std::function<void()> wake;
    {
      std::lock_guard lock(state_->mutex);
      wake = state_->waker;
    }
    if (wake) wake();
    return true;
  }

  bool connected() const { return state_->connected.load(); }
  void set_connected(bool up) const { state_->connected.store(up); }

  std::optional<std::string> token() const {
    std::lock_guard lock(state_->mutex);
    return state_->token;
  }
  // Stores the sign-in token (none when signing out) and tells the backend at
  // once when connected; otherwise the next connection sends it from the slot.
  void set_token(std::optional<std::string> token) const {
    nlohmann::json message = {{"t", protocol::link_kind::auth}, {"token", nullptr}};
    if (token) message["token"] = *token;
    {
      std::lock_guard lock(state_->mutex);
      state_->token = std::move(token);
    }
    send_json(message);
  }

  // The link task's wake-up for new outbox texts; empty while no socket is up.
  void set_waker(std::function<void()> waker) const {
    std::lock_guard lock(state_->mutex);
    state_->waker = std::move(waker);
  }

 private:
  struct State {
    explicit State(runtime::Sender<std::string> o) : outbox(std::move(o)) {}
    runtime::Sender<std::string> outbox;
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::optional<std::string> token;
    std::function<void()> waker;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zolt::link
