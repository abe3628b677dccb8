// Owned threads stop when asked, however their loops sleep. The clock never
// moves here, so only the stop can end a sleep: a test that hangs is a loop
// the stop did not wake. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "runtime/channel.h"
#include "runtime/selector.h"
#include "runtime/thread.h"
#include "runtime/waker.h"

namespace zolt::runtime {
namespace {

using namespace std::chrono_literals;

struct Sleeper {
  const char* name;
  bool sleeps_on_clock;
  // Sleeps as one kind of loop does; answers whether it woke for the stop.
  std::function<bool(std::stop_token, ManualClock&)> sleep;
};

const Sleeper kSleepers[] = {
    {"waker", false,
     [](std::stop_token stop, ManualClock&) {
       Waker waker;
       std::stop_callback on_stop(stop, [&waker] { waker.poke(); });
       pollfd fd{waker.fd(), POLLIN, 0};
       while (!stop.stop_requested())
         ::poll(&fd, 1, -1);
       return true;
     }},
    {"sleep_until", true,
     [](std::stop_token stop, ManualClock& clock) {
       return !sleep_until(clock, clock.now() + 1h, stop) && stop.stop_requested();
     }},
    {"recv_until", true,
     [](std::stop_token stop, ManualClock& clock) {
       auto [tx, rx] = channel<int>();
       auto got = rx.recv_until(clock, clock.now() + 1h, stop);
       return !got && got.error() == RecvError::Empty && stop.stop_requested();
     }},
    {"selector", true,
     [](std::stop_token stop, ManualClock& clock) {
       auto [tx, rx] = channel<int>();
       Selector selector(clock, [](std::size_t) { return std::size_t{0}; });
       selector.add_channel<int>("queue", rx, [](int) {});
       auto got = selector.next(stop);
       return got && !*got && stop.stop_requested();
     }},
};

TEST(OwnedThread, StopWakesTheLoopAndJoinsIt) {
  for (const Sleeper& sleeper : kSleepers) {
    ManualClock clock;
    std::atomic<bool> asleep{false};
    std::atomic<int> woke_for_stop{-1};
    OwnedThread thread("zolt-test", [&](std::stop_token stop) {
      asleep = true;
      woke_for_stop = sleeper.sleep(stop, clock) ? 1 : 0;
    });
    ASSERT_TRUE(thread.running());
    while (!asleep.load() || (sleeper.sleeps_on_clock && clock.waiters() == 0))
      std::this_thread::yield();
    thread.stop();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(woke_for_stop.load(), 1) << sleeper.name;
  }
}

TEST(OwnedThread, AStopRequestedBeforeTheSleepIsNotMissed) {
  for (const Sleeper& sleeper : kSleepers) {
    ManualClock clock;
    std::atomic<int> woke_for_stop{-1};
    std::atomic<bool> go{false};
    OwnedThread thread("zolt-test", [&](std::stop_token stop) {
      while (!go.load())
        std::this_thread::yield();
      woke_for_stop = sleeper.sleep(stop, clock) ? 1 : 0;
    });
    thread.request_stop();
    go = true;
    thread.stop();
    EXPECT_EQ(woke_for_stop.load(), 1) << sleeper.name;
  }
}

// Each body, once stopped, waits for every other one to be stopped too: a
// group that joined one before asking the next would never return.
TEST(ThreadGroup, AsksEveryThreadToStopBeforeJoiningAny) {
  constexpr int kThreads = 3;
  ManualClock clock;
  std::atomic<int> stopped{0};
  ThreadGroup group;
  for (int i = 0; i < kThreads; ++i) {
    group.add(OwnedThread("zolt-test", [&](std::stop_token stop) {
      sleep_until(clock, clock.now() + 1h, stop);
      ++stopped;
      while (stopped.load() < kThreads)
        std::this_thread::yield();
    }));
  }
  ThreadGroup outer;
  outer.add(std::move(group));
  outer.stop();
  EXPECT_EQ(stopped.load(), kThreads);
}

}  // namespace
}  // namespace zolt::runtime
