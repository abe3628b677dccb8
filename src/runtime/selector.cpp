/*
 * Polls a list of branches, each a probe that answers ready, empty or closed, and returns the
 * first ready one for the caller to run. next() repeats poll() and sleeps on wake_, the signal
 * shared with the channels and the timer heap, until it moves or the earliest interval or timer is
 * due. Interval probes never answer closed, so a selector with an interval does not fail for lack
 * of branches.
 */
#include "runtime/selector.h"

#include <algorithm>

namespace zolt::runtime {

namespace {
constexpr std::string_view kAllDisabled = "all branches are disabled and there is no else branch";
}

Selector::Selector(Clock& clock, std::function<std::size_t(std::size_t)> pick_start)
    : clock_(clock), pick_start_(std::move(pick_start)) {}

void Selector::add_interval(std::string_view label, Duration period, MissedTicks missed,
                            std::function<void()> on_tick) {
  // Held by pointer because the branch below keeps the address, which must survive growth of the
  // vector.
  intervals_.push_back(std::make_unique<Interval>(Interval{period, missed, clock_.now()}));
  Interval* interval = intervals_.back().get();
  Clock* clock = &clock_;
  branches_.push_back(Branch{std::string(label), [interval, clock, on_tick]() -> Probe {
                               Instant now = clock->now();
                               if (now < interval->due) return {State::Empty, nullptr};
                               if (interval->missed == MissedTicks::Burst) {
                                 // Moves on by one period only: with period 100, due 300 and now
                                 // 550, successive probes give the ticks for 300, 400 and 500.
                                 interval->due += interval->period;
                               } else {
                                 // Next point of the original grid strictly after now.
                                 auto late = (now - interval->due) / interval->period;
                                 // In the same case late is 2, so one tick is given and due
                                 // becomes 600; when now is exactly 300, late is 0 and due becomes
                                 // 400.
                                 interval->due += interval->period * (late + 1);
                               }
                               return {State::Ready, on_tick};
                             }});
}

void Selector::set_timers(TimerHeap& timers) {
  timers_ = &timers;
  timers.set_watcher(wake_);
}

std::expected<std::optional<Selector::Ready>, std::string> Selector::poll() {
  if (timers_) timers_->run_due(clock_.now());
  const std::size_t n = branches_.size();
  if (n == 0) return std::unexpected(std::string(kAllDisabled));
  const std::size_t start = pick_start_(n) % n;
  std::size_t disabled = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Branch& branch = branches_[(start + i) % n];
    Probe probe = branch.probe();
    // A channel's value has already left its queue and lives in run, so a caller that drops run
    // loses it.
    if (probe.state == State::Ready) return Ready{branch.label, std::move(probe.run)};
    if (probe.state == State::Closed) ++disabled;
  }
  if (disabled == n) return std::unexpected(std::string(kAllDisabled));
  return std::nullopt;
}

std::optional<Instant> Selector::earliest_wake() const {
  std::optional<Instant> wake;
  for (const auto& interval : intervals_) {
    if (!wake || interval->due < *wake) wake = interval->due;
  }
  if (timers_) {
    if (auto t = timers_->next_deadline(); t && (!wake || *t < *wake)) wake = t;
  }
  return wake;
}

std::expected<Selector::Ready, std::string> Selector::next() {
  auto got = next(std::stop_token{});
  if (!got) return std::unexpected(std::move(got.error()));
  // A default token can never request a stop, so the inner optional is set whenever got holds a
  // value.
  return std::move(**got);
}

std::expected<std::optional<Selector::Ready>, std::string> Selector::next(std::stop_token stop) {
  std::stop_callback on_stop(stop, [wake = wake_] { wake->notify(); });
  for (;;) {
    // Read the generation first so a send (or a stop) between the poll and the
    // wait wakes us.
    auto seen = wake_->generation();
    if (stop.stop_requested()) return std::nullopt;
    auto got = poll();
    if (!got || *got) return got;
    clock_.wait_until(*wake_, seen, earliest_wake().value_or(Instant::max()));
  }
}

}  // namespace zolt::runtime
