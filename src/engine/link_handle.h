#pragma once
// Clonable handle to the backend live connection: the outbox, whether the
// socket is up, and the sign-in token slot. The connection task itself lives
// in link.h.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/channel.h"

namespace zolt::link {

class Link {
 public:
  explicit Link(runtime::Sender<std::string> outbox)
      : state_(std::make_shared<State>(std::move(outbox))) {}

  // Queues one JSON message; drops it and answers false while disconnected.
  bool send_json(const nlohmann::json& message) const {
    if (!state_->connected.load()) return false;
    return state_->outbox.send(message.dump());
  }
  // Queues raw text whatever the connection state (replies that must not be lost).
  bool send_text(std::string text) const { return state_->outbox.send(std::move(text)); }

  bool connected() const { return state_->connected.load(); }
  void set_connected(bool up) const { state_->connected.store(up); }

  std::optional<std::string> token() const {
    std::lock_guard lock(state_->mutex);
    return state_->token;
  }
  void set_token(std::optional<std::string> token) const {
    std::lock_guard lock(state_->mutex);
    state_->token = std::move(token);
  }

 private:
  struct State {
    explicit State(runtime::Sender<std::string> o) : outbox(std::move(o)) {}
    runtime::Sender<std::string> outbox;
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::optional<std::string> token;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zolt::link
