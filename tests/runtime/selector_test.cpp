/*
 * Drives a selector over intervals and queues by hand, and a timer heap beside it. A poll asks the
 * pick function for a start branch, takes the first ready branch from there and returns it as a
 * selection, whose handler runs only when the test calls run(). The Loop fixture records what ran,
 * in order, and its manual clock makes every tick exact. Tests that look at later ticks first
 * drain the ones due at time zero and clear the record.
 */
#include "runtime/selector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zolt::runtime {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The controller's arrangement: page, two queues, tick.
struct Loop {
  // The handlers capture this, so a Loop must stay where it was built.
  explicit Loop(std::function<std::size_t(std::size_t)> pick) : selector(clock, std::move(pick)) {
    auto [a_tx, a_rx] = channel<int>();
    auto [b_tx, b_rx] = channel<int>();
    a_send.emplace(std::move(a_tx));
    b_send.emplace(std::move(b_tx));
    a.emplace(std::move(a_rx));
    b.emplace(std::move(b_rx));
    // The order of adding gives each branch its index for pick: page 0, a 1, b 2, tick 3.
    selector.add_interval("page", milliseconds(200), MissedTicks::Skip, [this] { log("page"); });
    selector.add_channel<int>("a", *a, [this](int v) { log("a" + std::to_string(v)); });
    selector.add_channel<int>("b", *b, [this](int v) { log("b" + std::to_string(v)); });
    selector.add_interval("tick", seconds(3), MissedTicks::Burst, [this] { log("tick"); });
  }

  void log(std::string s) { ran.push_back(std::move(s)); }

  // Runs every selection that is ready now.
  void drain() {
    // An empty selection means nothing is ready and ends the loop; an error means that no branch
    // is left at all.
    for (;;) {
      auto got = selector.poll();
      ASSERT_TRUE(got) << got.error();
      if (!*got) return;
      (*got)->run();
    }
  }

  int count(const std::string& what) const {
    return static_cast<int>(std::count(ran.begin(), ran.end(), what));
  }

  // Declared before selector, which is built with it: members are initialised in this order and
  // destroyed in reverse.
  ManualClock clock;
  Selector selector;
  std::optional<Sender<int>> a_send, b_send;
  std::optional<Receiver<int>> a, b;
  std::vector<std::string> ran;
};

std::function<std::size_t(std::size_t)> fixed(std::size_t start) {
  return [start](std::size_t) { return start; };
}

TEST(Selector, BothIntervalsTickAtOnce) {
  Loop loop(fixed(0));
  // The clock has not moved, so this shows that an interval's first tick is due at once, not one
  // period later.
  loop.drain();
  EXPECT_EQ(loop.ran, (std::vector<std::string>{"page", "tick"}));
}

TEST(Selector, StartBranchDecidesWhichReadyBranchWins) {
  struct Case {
    std::size_t start;
    std::string first;
  };
  // All four branches are ready here, so the start index alone decides the winner.
  for (auto [start, first] : {Case{0, "page"}, Case{1, "a1"}, Case{2, "b1"}, Case{3, "tick"}}) {
    Loop loop(fixed(start));
    loop.a_send->send(1);
    loop.b_send->send(1);
    auto got = loop.selector.poll();
    ASSERT_TRUE(got && *got);
    (*got)->run();
    EXPECT_EQ(loop.ran.front(), first) << "start " << start;
  }
}

TEST(Selector, RandomStartLetsEveryReadyBranchWin) {
  std::mt19937 rng(42);
  Loop loop(
      [&rng](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); });
  loop.drain();  // the first ticks
  loop.ran.clear();
  // Both queues stay busy; neither may starve the other.
  for (int i = 0; i < 200; ++i) {
    // Each round adds one value to both queues and takes one in total, so both are ready at every
    // poll. The clock stands still, so no tick competes.
    loop.a_send->send(0);
    loop.b_send->send(0);
    auto got = loop.selector.poll();
    ASSERT_TRUE(got && *got);
    (*got)->run();
  }
  EXPECT_GT(loop.count("a0"), 50);
  EXPECT_GT(loop.count("b0"), 50);
}

TEST(Selector, LateTickCatchesUpBackToBack) {
  Loop loop(fixed(3));
  loop.drain();
  loop.ran.clear();
  loop.clock.advance(seconds(10));  // ticks were due at 3, 6 and 9 s
  loop.drain();
  EXPECT_EQ(loop.count("tick"), 3);
  loop.ran.clear();
  loop.clock.advance(seconds(2));  // 12 s: the grid goes on
  loop.drain();
  // The next tick stays at 12 s. Counted from the late run at 10 s it would be due at 13 s, and
  // this would be 0.
  EXPECT_EQ(loop.count("tick"), 1);
}

TEST(Selector, LatePageSkipsMissedTicksAndKeepsItsGrid) {
  Loop loop(fixed(0));
  loop.drain();
  loop.ran.clear();
  loop.clock.advance(seconds(1));  // five page ticks missed
  loop.drain();
  // Ticks were due at 0.2, 0.4, 0.6, 0.8 and 1.0 s; Skip folds them into one run, where Burst
  // would make five.
  EXPECT_EQ(loop.count("page"), 1);
  loop.ran.clear();
  loop.clock.advance(milliseconds(150));  // 1.15 s: the next grid point is 1.2 s
  loop.drain();
  EXPECT_EQ(loop.count("page"), 0);
  // This lands exactly on 1.2 s, and a tick due right now counts as ready.
  loop.clock.advance(milliseconds(50));
  loop.drain();
  EXPECT_EQ(loop.count("page"), 1);
}

TEST(Selector, ClosedQueuesAreSkippedAndAllClosedIsAnError) {
  ManualClock clock;
  Selector selector(clock, fixed(0));
  auto [tx, rx] = channel<int>();
  selector.add_channel<int>("only", rx, [](int) {});
  tx.send(5);
  { auto gone = std::move(tx); }
  auto first = selector.poll();
  ASSERT_TRUE(first && *first);  // queued values still arrive after close
  auto second = selector.poll();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "all branches are disabled and there is no else branch");
}

TEST(Selector, NextSleepsUntilASendOrATimer) {
  Loop loop(fixed(0));
  loop.drain();
  loop.ran.clear();
  TimerHeap timers;
  loop.selector.set_timers(timers);

  // Sends only once next() is asleep on the clock, so the send itself has to wake it.
  std::thread sender([&] {
    while (loop.clock.waiters() == 0)
      std::this_thread::yield();
    loop.b_send->send(9);
  });
  auto got = loop.selector.next();
  sender.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "b");

  // A timer that fires sends into a queue; the selection then picks it up.
  timers.schedule(loop.clock.now() + milliseconds(50), [&] { loop.a_send->send(4); });
  std::thread advancer([&] {
    while (loop.clock.waiters() == 0)
      std::this_thread::yield();
    // Reaches the timer's deadline but not the next page tick at 200 ms, so queue a is the only
    // branch that can become ready.
    loop.clock.advance(milliseconds(50));
  });
  got = loop.selector.next();
  advancer.join();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->label, "a");
}

TEST(TimerHeap, RunsDueTimersInDeadlineOrderAndHonoursCancel) {
  ManualClock clock;
  TimerHeap timers;
  std::vector<int> fired;
  auto t0 = clock.now();
  timers.schedule(t0 + milliseconds(30), [&] { fired.push_back(3); });
  auto cancelled = timers.schedule(t0 + milliseconds(20), [&] { fired.push_back(2); });
  timers.schedule(t0 + milliseconds(10), [&] { fired.push_back(1); });
  timers.schedule(t0 + milliseconds(10), [&] { fired.push_back(11); });
  EXPECT_TRUE(timers.cancel(cancelled));
  EXPECT_FALSE(timers.cancel(cancelled));
  // At 25 ms both 10 ms timers run, in the order they were scheduled, while the cancelled one does
  // not count. The 30 ms timer stays for the next call, where a deadline equal to the given time
  // is due.
  EXPECT_EQ(timers.run_due(t0 + milliseconds(25)), 2);
  EXPECT_EQ(fired, (std::vector<int>{1, 11}));
  EXPECT_EQ(timers.run_due(t0 + milliseconds(30)), 1);
  EXPECT_EQ(timers.size(), 0u);
}

}  // namespace
}  // namespace zolt::runtime
