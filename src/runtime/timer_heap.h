#pragma once
// Deadlines with callbacks, run by whichever loop owns the heap (the
// controller's selector runs them before each selection).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "runtime/clock.h"
#include "runtime/signal.h"

namespace zolt::runtime {

class TimerHeap {
 public:
  using Id = std::uint64_t;

  // Callable from any thread; a deadline earlier than all others wakes the owner.
  Id schedule(Instant deadline, std::function<void()> fn);
  // False when the timer already ran or was cancelled.
  bool cancel(Id id);
  std::optional<Instant> next_deadline() const;
  // Runs every timer due at `now`, earliest first (ties in scheduling order),
  // outside the lock; answers how many ran.
  int run_due(Instant now);
  std::size_t size() const;
  void set_watcher(std::shared_ptr<Signal> watcher);

 private:
  struct Entry {
    Instant deadline;
    Id id;
    bool operator>(const Entry& o) const {
      return deadline != o.deadline ? deadline > o.deadline : id > o.id;
    }
  };
  mutable std::mutex mutex_;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> heap_;
  std::unordered_map<Id, std::function<void()>> callbacks_;
  Id next_id_ = 1;
  std::shared_ptr<Signal> watcher_;
};

}  // namespace zolt::runtime
