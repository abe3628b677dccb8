#include "runtime/clock.h"

#include <algorithm>

namespace zolt::runtime {

std::int64_t SystemClock::unix_millis() const {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::wait_until(Signal& signal, std::uint64_t seen, Instant deadline) {
  std::unique_lock lock(signal.mutex_);
  signal.cv_.wait_until(lock, deadline, [&] { return signal.generation_ != seen; });
}

SystemClock& SystemClock::instance() {
  // Never destroyed: detached threads may still read it while the process exits.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

namespace {
// Far from the epoch so code that subtracts durations never underflows.
constexpr Instant kManualOrigin = Instant{} + std::chrono::hours(24);
}  // namespace

ManualClock::ManualClock(std::int64_t unix_millis_at_start) : unix_start_(unix_millis_at_start) {}

Instant ManualClock::now() const {
  return kManualOrigin + Duration(elapsed_.load());
}

std::int64_t ManualClock::unix_millis() const {
  return unix_start_ +
         std::chrono::duration_cast<std::chrono::milliseconds>(Duration(elapsed_.load())).count();
}

void ManualClock::wait_until(Signal& signal, std::uint64_t seen, Instant deadline) {
  {
    std::lock_guard lock(mutex_);
    if (now() >= deadline) return;
    waiting_.push_back(&signal);
  }
  {
    std::unique_lock lock(signal.mutex_);
    signal.cv_.wait(lock, [&] { return signal.generation_ != seen || now() >= deadline; });
  }
  std::lock_guard lock(mutex_);
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &signal));
}

void ManualClock::advance(Duration d) {
  std::lock_guard lock(mutex_);
  elapsed_ += d.count();
  // Taking each signal's lock before notifying means a waiter between its
  // predicate check and its sleep cannot miss the new time.
  for (Signal* s : waiting_) {
    { std::lock_guard signal_lock(s->mutex_); }
    s->cv_.notify_all();
  }
}

int ManualClock::waiters() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(waiting_.size());
}

}  // namespace zolt::runtime
