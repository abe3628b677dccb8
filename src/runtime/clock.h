#pragma once
// Time as the program's loops see it. Loops take a Clock so tests can drive
// them with ManualClock and get exact, fast results.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/signal.h"

namespace zolt::runtime {

using Duration = std::chrono::steady_clock::duration;
using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, for intervals and timeouts.
  virtual Instant now() const = 0;
  // Wall-clock milliseconds since the Unix epoch, for records and ids.
  virtual std::int64_t unix_millis() const = 0;
  // Blocks until `deadline` is reached or `signal` moves past `seen`.
  virtual void wait_until(Signal& signal, std::uint64_t seen, Instant deadline) = 0;
  void sleep_for(Duration d) {
    Signal never;
    wait_until(never, never.generation(), now() + d);
  }
};

class SystemClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  std::int64_t unix_millis() const override;
  void wait_until(Signal& signal, std::uint64_t seen, Instant deadline) override;
  // One shared instance for production code.
  static SystemClock& instance();
};

// Time stands still until advance(); waiters wake when their deadline is
// passed by an advance or their signal moves.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t unix_millis_at_start = 1'700'000'000'000);
  Instant now() const override;
  std::int64_t unix_millis() const override;
  void wait_until(Signal& signal, std::uint64_t seen, Instant deadline) override;
  void advance(Duration d);
  // Number of threads blocked in wait_until right now; tests use it to know a
  // loop has gone to sleep before they advance.
  int waiters() const;

 private:
  // Held while notifying so a waiter cannot leave (and free its signal)
  // during an advance; the time itself is atomic so waiters read it lock-free.
  mutable std::mutex mutex_;
  std::atomic<Duration::rep> elapsed_{0};
  std::int64_t unix_start_;
  std::vector<Signal*> waiting_;
};

}  // namespace zolt::runtime
