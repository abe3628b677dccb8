#pragma once
// Waits on several queues and intervals at once and picks one ready source per
// selection, trying them from a random start so a busy queue cannot starve the
// others. The caller runs what it picked (under its own step guard).
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/signal.h"
#include "runtime/timer_heap.h"

namespace zolt::runtime {

// What a late interval does with the ticks it missed.
enum class MissedTicks {
  Burst,  // delivers every missed tick, back to back
  Skip,   // delivers one and keeps its original grid
};

class Selector {
 public:
  // `pick_start(n)` answers a uniformly random index below n.
  Selector(Clock& clock, std::function<std::size_t(std::size_t)> pick_start);

  template <class T>
  void add_channel(std::string_view label, Receiver<T>& rx, std::function<void(T)> on_value) {
    rx.set_watcher(wake_);
    Receiver<T>* source = &rx;
    branches_.push_back(
        Branch{std::string(label), [source, on_value]() -> Probe {
                 auto got = source->try_recv();
                 if (got) {
                   return {State::Ready,
                           [on_value, v = std::move(*got)]() mutable { on_value(std::move(v)); }};
                 }
                 return {got.error() == RecvError::Closed ? State::Closed : State::Empty, nullptr};
               }});
  }

  // The first tick is due at once.
  void add_interval(std::string_view label, Duration period, MissedTicks missed,
                    std::function<void()> on_tick);

  // Timers in this heap run on the selecting thread before each selection.
  void set_timers(TimerHeap& timers);

  struct Ready {
    std::string_view label;
    std::function<void()> run;
  };

  // Blocks until a branch is ready. Fails only when every branch is closed.
  std::expected<Ready, std::string> next();
  // Like next(), but answers none as soon as `stop` is requested.
  std::expected<std::optional<Ready>, std::string> next(std::stop_token stop);
  // One selection without waiting: none when nothing is ready.
  std::expected<std::optional<Ready>, std::string> poll();

 private:
  enum class State { Ready, Empty, Closed };
  struct Probe {
    State state;
    std::function<void()> run;
  };
  struct Branch {
    std::string label;
    std::function<Probe()> probe;
  };
  struct Interval {
    Duration period;
    MissedTicks missed;
    Instant due;
  };

  std::optional<Instant> earliest_wake() const;

  Clock& clock_;
  std::function<std::size_t(std::size_t)> pick_start_;
  std::shared_ptr<Signal> wake_ = std::make_shared<Signal>();
  std::vector<Branch> branches_;
  std::vector<std::unique_ptr<Interval>> intervals_;
  TimerHeap* timers_ = nullptr;
};

}  // namespace zolt::runtime
