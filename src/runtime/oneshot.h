#pragma once
// One value handed from one sender to one receiver. Dropping the sender
// without sending closes it, so the receiver never waits forever.
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/clock.h"
#include "runtime/signal.h"

namespace zolt::runtime {

enum class OneshotError { Timeout, Closed };

namespace detail {
template <class T>
struct OneshotState {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  Signal signal;
};
}  // namespace detail

template <class T>
class OneshotSender {
 public:
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&&) noexcept = default;
  ~OneshotSender() { close(); }

  // False when the receiver is gone or a value was already sent.
  bool send(T value) {
    if (!state_) return false;
    bool delivered = false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_gone) {
        state_->value = std::move(value);
        delivered = true;
      }
    }
    close();
    return delivered;
  }

  bool receiver_gone() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->receiver_gone;
  }

 private:
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->signal.notify();
    state_.reset();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&&) noexcept = default;
  ~OneshotReceiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
  }

  std::expected<T, OneshotError> try_take() {
    std::lock_guard lock(state_->mutex);
    if (state_->value) {
      T v = std::move(*state_->value);
      state_->value.reset();
      return v;
    }
    return std::unexpected(state_->sender_gone ? OneshotError::Closed : OneshotError::Timeout);
  }

  std::expected<T, OneshotError> wait_until(Clock& clock, Instant deadline) {
    for (;;) {
      auto seen = state_->signal.generation();
      auto got = try_take();
      if (got || got.error() == OneshotError::Closed) return got;
      if (clock.now() >= deadline) return got;
      clock.wait_until(state_->signal, seen, deadline);
    }
  }

 private:
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> oneshot() {
  auto state = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(state), OneshotReceiver<T>(state)};
}

}  // namespace zolt::runtime
