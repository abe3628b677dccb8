#pragma once
// Unbounded queue with many senders and one receiver. The channel closes when
// the last Sender is gone; the receiver still drains what was queued first.
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "runtime/clock.h"
#include "runtime/signal.h"

namespace zolt::runtime {

enum class RecvError { Empty, Closed };

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::deque<T> items;
  int senders = 1;
  bool receiver_alive = true;
  // The receiver's own wake-up plus any selector watching it.
  Signal signal;
  std::shared_ptr<Signal> watcher;

  void wake() {
    signal.notify();
    std::shared_ptr<Signal> w;
    {
      std::lock_guard lock(mutex);
      w = watcher;
    }
    if (w) w->notify();
  }
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiver is gone; the value is dropped.
  bool send(T value) const {
    if (!state_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return false;
      state_->items.push_back(std::move(value));
    }
    state_->wake();
    return true;
  }

  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return !state_->receiver_alive;
  }

 private:
  void release() {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mutex);
      last = --state_->senders == 0;
    }
    if (last) state_->wake();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    state_->items.clear();
  }

  // A queued value, or Empty while senders remain, or Closed once all are gone
  // and the queue is drained.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(state_->mutex);
    if (!state_->items.empty()) {
      T value = std::move(state_->items.front());
      state_->items.pop_front();
      return value;
    }
    return std::unexpected(state_->senders == 0 ? RecvError::Closed : RecvError::Empty);
  }

  // Blocks until a value arrives; none once the channel is closed and drained.
  std::optional<T> recv() {
    for (;;) {
      auto seen = state_->signal.generation();
      auto got = try_recv();
      if (got) return std::move(*got);
      if (got.error() == RecvError::Closed) return std::nullopt;
      SystemClock::instance().wait_until(state_->signal, seen, Instant::max());
    }
  }

  // Like recv, but gives up at `deadline` on `clock` (Empty) .
  std::expected<T, RecvError> recv_until(Clock& clock, Instant deadline) {
    return recv_until(clock, deadline, std::stop_token{});
  }

  // Like recv_until, but also gives up (Empty) once `stop` is requested.
  std::expected<T, RecvError> recv_until(Clock& clock, Instant deadline, std::stop_token stop) {
    std::stop_callback on_stop(stop, [state = state_.get()] { state->signal.notify(); });
    for (;;) {
      auto seen = state_->signal.generation();
      auto got = try_recv();
      if (got || got.error() == RecvError::Closed) return got;
      if (stop.stop_requested() || clock.now() >= deadline) return got;
      clock.wait_until(state_->signal, seen, deadline);
    }
  }

  // Registers a signal that is notified on every send and on close.
  void set_watcher(std::shared_ptr<Signal> watcher) {
    std::lock_guard lock(state_->mutex);
    state_->watcher = std::move(watcher);
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace zolt::runtime
