#pragma once
// A cell holding the latest value, shared by writers and readers. Readers can
// wait for a value newer than the one they last saw.
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "runtime/clock.h"
#include "runtime/signal.h"

namespace zolt::runtime {

template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : state_(std::make_shared<State>(std::move(initial))) {}

  void set(T value) const {
    {
      std::lock_guard lock(state_->mutex);
      state_->value = std::move(value);
      ++state_->version;
    }
    state_->signal.notify();
  }

  T get() const {
    std::lock_guard lock(state_->mutex);
    return state_->value;
  }

  // The value and its version; the version grows with every set.
  std::pair<T, std::uint64_t> snapshot() const {
    std::lock_guard lock(state_->mutex);
    return {state_->value, state_->version};
  }

  // Waits until the version moves past `seen` or `deadline`; answers whether it moved.
  bool wait_changed(Clock& clock, std::uint64_t seen, Instant deadline) const {
    for (;;) {
      auto generation = state_->signal.generation();
      {
        std::lock_guard lock(state_->mutex);
        if (state_->version != seen) return true;
      }
      if (clock.now() >= deadline) return false;
      clock.wait_until(state_->signal, generation, deadline);
    }
  }

 private:
  struct State {
    explicit State(T v) : value(std::move(v)) {}
    std::mutex mutex;
    T value;
    std::uint64_t version = 0;
    Signal signal;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zolt::runtime
