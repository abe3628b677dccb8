/*
 * Keeps pending timers in two structures under one mutex: a heap that orders ids by deadline and a
 * map that holds the callback for each id. The map decides what is still pending: schedule fills
 * both, cancel erases only from the map, and run_due pops heap entries and drops those whose id
 * has no callback. Watcher notifications and callbacks happen after the lock is released.
 */
#include "runtime/timer_heap.h"

namespace zolt::runtime {

TimerHeap::Id TimerHeap::schedule(Instant deadline, std::function<void()> fn) {
  std::shared_ptr<Signal> watcher;
  Id id;
  {
    std::lock_guard lock(mutex_);
    id = next_id_++;
    // Judged before the push, while top() is still the previous earliest entry. An equal deadline
    // does not notify.
    bool earliest = heap_.empty() || deadline < heap_.top().deadline;
    heap_.push({deadline, id});
    callbacks_.emplace(id, std::move(fn));
    if (earliest) watcher = watcher_;
  }
  if (watcher) watcher->notify();
  return id;
}

bool TimerHeap::cancel(Id id) {
  std::lock_guard lock(mutex_);
  // The heap entry stays until it surfaces; without a callback it is skipped.
  return callbacks_.erase(id) > 0;
}

std::optional<Instant> TimerHeap::next_deadline() const {
  std::lock_guard lock(mutex_);
  // Cancelled entries may sit on top; waking early for them is harmless.
  if (heap_.empty()) return std::nullopt;
  return heap_.top().deadline;
}

int TimerHeap::run_due(Instant now) {
  int ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (heap_.empty() || heap_.top().deadline > now) return ran;
      Id id = heap_.top().id;
      heap_.pop();
      auto it = callbacks_.find(id);
      if (it == callbacks_.end()) continue;
      // Moved out and erased before the call, so fn may schedule or cancel without deadlock, and
      // cancelling its own id answers false. A timer it adds that is due by `now` runs in this
      // same loop.
      fn = std::move(it->second);
      callbacks_.erase(it);
    }
    fn();
    ++ran;
  }
}

std::size_t TimerHeap::size() const {
  std::lock_guard lock(mutex_);
  return callbacks_.size();
}

void TimerHeap::set_watcher(std::shared_ptr<Signal> watcher) {
  std::lock_guard lock(mutex_);
  watcher_ = std::move(watcher);
}

}  // namespace zolt::runtime
