#pragma once
// A wake-up line shared by producers and one waiting consumer: senders bump a
// generation counter, the consumer sleeps until the counter moves or a deadline
// passes on its clock.
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zolt::runtime {

class Signal {
 public:
  void notify() {
    {
      std::lock_guard lock(mutex_);
      ++generation_;
    }
    cv_.notify_all();
  }

  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  friend class SystemClock;
  friend class ManualClock;

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t generation_ = 0;
};

}  // namespace zolt::runtime
