#pragma once
// One value handed from one sender to one receiver. Dropping the sender
// without sending closes it, so the receiver never waits forever. The receiver
// waits on a thread (wait_until) or, inside the async runtime, without one
// (async_wait).
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <expected>
#include <functional>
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
  // An async wait to tell when the value comes or the sender goes; called
  // once, outside the lock.
  std::function<void()> on_ready;
};

// One async_wait: finishes on its executor when the state is ready or the
// deadline passes, whichever comes first, and hands the outcome to the
// handler. The pending timer (or a posted finish) keeps it alive; the state
// holds it only weakly, so a wait on a stopped runtime leaves no cycle.
template <class T, class Executor, class Handler>
class OneshotWait : public std::enable_shared_from_this<OneshotWait<T, Executor, Handler>> {
 public:
  OneshotWait(std::shared_ptr<OneshotState<T>> state, const Executor& executor, Instant deadline,
              Handler handler)
      : state_(std::move(state)), timer_(executor, deadline), handler_(std::move(handler)) {}

  void start() {
    auto self = this->shared_from_this();
    // Armed before the state can call back, so a finish never races the arming.
    timer_.async_wait([self](const boost::system::error_code&) { self->finish(); });
    bool ready;
    {
      std::lock_guard lock(state_->mutex);
      ready = state_->value || state_->sender_gone;
      if (!ready) {
        state_->on_ready = [weak = this->weak_from_this()] {
          if (auto op = weak.lock())
            boost::asio::post(op->timer_.get_executor(), [op] { op->finish(); });
        };
      }
    }
    if (ready) boost::asio::post(timer_.get_executor(), [self] { self->finish(); });
  }

 private:
  // Runs on the executor, from the timer or from the state; the first one wins.
  void finish() {
    if (finished_.exchange(true)) return;
    timer_.cancel();
    std::expected<T, OneshotError> outcome = std::unexpected(OneshotError::Timeout);
    {
      std::lock_guard lock(state_->mutex);
      state_->on_ready = nullptr;
      if (state_->value) {
        outcome = std::move(*state_->value);
        state_->value.reset();
      } else if (state_->sender_gone) {
        outcome = std::unexpected(OneshotError::Closed);
      }
    }
    auto executor = boost::asio::get_associated_executor(handler_, timer_.get_executor());
    boost::asio::dispatch(executor,
                          [handler = std::move(handler_), outcome = std::move(outcome)]() mutable {
                            std::move(handler)(std::move(outcome));
                          });
  }

  std::shared_ptr<OneshotState<T>> state_;
  boost::asio::basic_waitable_timer<std::chrono::steady_clock,
                                    boost::asio::wait_traits<std::chrono::steady_clock>, Executor>
      timer_;
  Handler handler_;
  std::atomic<bool> finished_{false};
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
    std::function<void()> on_ready;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
      on_ready = std::move(state_->on_ready);
      state_->on_ready = nullptr;
    }
    state_->signal.notify();
    if (on_ready) on_ready();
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

  // Waits without holding a thread: completes with what wait_until would
  // answer, once the value is sent, the sender goes or `deadline` passes on
  // the steady clock. The completion runs on `executor` (a strand keeps it in
  // order with the caller's other work) unless the handler has an executor of
  // its own. One wait at a time; the receiver may go while it is pending.
  template <class Executor, class CompletionToken>
  auto async_wait(const Executor& executor, Instant deadline, CompletionToken&& token) {
    using Outcome = std::expected<T, OneshotError>;
    return boost::asio::async_initiate<CompletionToken, void(Outcome)>(
        [state = state_, executor, deadline](auto handler) {
          using Wait = detail::OneshotWait<T, Executor, decltype(handler)>;
          std::make_shared<Wait>(state, executor, deadline, std::move(handler))->start();
        },
        token);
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
