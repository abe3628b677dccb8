/*
 * Passes a single token from a publisher to whoever takes or claims it first. Copies of the watch
 * share one State, which is why const methods can change it. Every change raises the version under
 * the mutex and notifies after unlocking. A caller gives the version from take() to claim_next(),
 * which yields a token only while that take is the latest.
 */
#include "engine/controller/controller_token.h"

namespace zolt::controller {

SttTokenWatch::SttTokenWatch() : state_(std::make_shared<State>()) {}

void SttTokenWatch::publish(std::string token) const {
  {
    std::lock_guard lock(state_->mutex);
    state_->token = std::move(token);
    ++state_->version;
  }
  state_->signal.notify();
}

std::pair<std::optional<std::string>, std::uint64_t> SttTokenWatch::take() const {
  std::pair<std::optional<std::string>, std::uint64_t> out;
  {
    std::lock_guard lock(state_->mutex);
    out.first = std::exchange(state_->token, std::nullopt);
    out.second = ++state_->version;
    state_->taken = state_->version;
  }
  state_->signal.notify();
  return out;
}

std::uint64_t SttTokenWatch::version() const {
  std::lock_guard lock(state_->mutex);
  return state_->version;
}

std::optional<std::string> SttTokenWatch::peek() const {
  std::lock_guard lock(state_->mutex);
  return state_->token;
}

std::optional<std::string> SttTokenWatch::claim_next(runtime::Clock& clock, std::uint64_t seen,
                                                     runtime::Instant deadline) const {
  for (;;) {
    // Read before the state is checked, so a publish between the check and the wait isn't missed.
    auto generation = state_->signal.generation();
    std::optional<std::string> claimed;
    bool changed = false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->version != seen) {
        changed = true;
        // A new press emptying the watch makes this wait stale; tokens
        // published back to back before the wait looked do not.
        if (state_->taken == seen && state_->token) {
          // If take() left version 5 and two tokens followed, version is 7 but taken is still 5:
          // the newer token is claimed.
          claimed = std::exchange(state_->token, std::nullopt);
          ++state_->version;
        }
      }
    }
    if (changed) {
      if (claimed) state_->signal.notify();
      return claimed;
    }
    if (clock.now() >= deadline) return std::nullopt;
    clock.wait_until(state_->signal, generation, deadline);
  }
}

}  // namespace zolt::controller
