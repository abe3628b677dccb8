#pragma once
// Window and screen work must run on the main thread. The shell implements
// this over its event loop; QueuedMainThread serves tests and headless runs.
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace zolt::runtime {

class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `fn` at once when called on the main thread, else queues it (FIFO).
  // Callers never wait for a queued routine.
  virtual void run_on_main(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
};

class QueuedMainThread final : public MainThread {
 public:
  // The constructing thread is the main thread.
  QueuedMainThread() : owner_(std::this_thread::get_id()) {}

  void run_on_main(std::function<void()> fn) override {
    if (is_main_thread()) {
      fn();
      return;
    }
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }

  // Runs every queued routine, in order; answers how many ran.
  int run_pending() {
    int ran = 0;
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return ran;
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
      ++ran;
    }
  }

 private:
  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace zolt::runtime
