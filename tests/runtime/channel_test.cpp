/*
 * Checks how values pass between the ends of a channel, a oneshot and a watch cell, and what one
 * end learns when the other goes away. Values already sent are delivered before a closed state is
 * reported, and sending to a dropped receiver fails. Tests drop an end by moving it into a
 * block-scoped variable. Most timed waits use a ManualClock that moves only when advanced, so a
 * wait with a far deadline can end only through the other end; the oneshot's async waits use the
 * real steady clock.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <thread>
#include <vector>

#include "runtime/oneshot.h"
#include "runtime/watch.h"

namespace zolt::runtime {
namespace {

TEST(Channel, ClosesOnlyWhenTheLastSenderGoesAndDrainsFirst) {
  auto [tx, rx] = channel<int>();
  {
    // Both copies die at the end of the block, yet the channel stays open because tx is still a
    // sender. The value sent through a copy outlives it.
    Sender<int> second = tx;
    Sender<int> third(second);
    EXPECT_TRUE(third.send(1));
  }
  EXPECT_TRUE(tx.send(2));
  { Sender<int> gone = std::move(tx); }  // the last sender

  auto first = rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(rx.recv(), 2);
  // Closed is reported only now that 1 and 2 have both been taken.
  auto after = rx.try_recv();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), RecvError::Closed);
  EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, EmptyIsNotClosed) {
  auto [tx, rx] = channel<int>();
  auto got = rx.try_recv();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), RecvError::Empty);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = channel<std::string>();
  { auto dropped = std::move(rx); }
  EXPECT_FALSE(tx.send("lost"));
  EXPECT_TRUE(tx.is_closed());
}

TEST(Channel, ManySendersKeepTheirOwnOrder) {
  auto [tx, rx] = channel<std::pair<int, int>>();
  constexpr int kSenders = 8;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int s = 0; s < kSenders; ++s) {
    // Each thread owns a copy of the sender, which goes away when its loop is done.
    threads.emplace_back([s, tx = tx] {
      for (int i = 0; i < kEach; ++i)
        tx.send({s, i});
    });
  }
  { auto last = std::move(tx); }
  // For each sender, the number expected next. Values of different senders may interleave freely,
  // but each sender's own must arrive without gaps.
  std::vector<int> next(kSenders, 0);
  int total = 0;
  // The loop ends when the queue is empty and every sender is gone. Without dropping the original
  // tx above, recv would block forever after the last value.
  while (auto item = rx.recv()) {
    EXPECT_EQ(item->second, next[item->first]) << "sender " << item->first;
    next[item->first] = item->second + 1;
    ++total;
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

TEST(Channel, RecvUntilTimesOutOnTheGivenClock) {
  ManualClock clock;
  auto [tx, rx] = channel<int>();
  std::thread waiter([&, &rx = rx] {
    auto got = rx.recv_until(clock, clock.now() + std::chrono::seconds(1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), RecvError::Empty);
  });
  // The waiter works out its deadline from clock.now(), so the clock may move only once it is
  // asleep. Advancing earlier would put the deadline at 2 s, which this test never reaches.
  while (clock.waiters() == 0)
    std::this_thread::yield();
  clock.advance(std::chrono::seconds(1));
  waiter.join();
}

TEST(Oneshot, DeliversOnceOrReportsTheDroppedSender) {
  ManualClock clock;
  {
    auto [tx, rx] = oneshot<int>();
    EXPECT_TRUE(tx.send(7));
    // The deadline has already been reached, but a value that is there wins over it.
    EXPECT_EQ(rx.wait_until(clock, clock.now()).value(), 7);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(tx); }
    auto got = rx.wait_until(clock, clock.now() + std::chrono::hours(1));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), OneshotError::Closed);
  }
  {
    auto [tx, rx] = oneshot<int>();
    { auto dropped = std::move(rx); }
    EXPECT_FALSE(tx.send(1));
  }
}

// The async wait ends on the runtime's strand with what wait_until would
// answer, whether the sender acts before the wait or during it, from another
// thread. Far deadlines only pass when the test has hung.
TEST(Oneshot, AsyncWaitEndsOnTheValueTheDroppedSenderOrTheDeadline) {
  using Outcome = std::expected<std::string, OneshotError>;
  enum class Act { Nothing, Send, Drop };
  struct Case {
    const char* name;
    Act act;
    bool before_the_wait;
    std::chrono::milliseconds deadline;
    Outcome want;
  };
  const Case cases[] = {
      {"sent during", Act::Send, false, std::chrono::hours(1), "token"},
      {"sent before", Act::Send, true, std::chrono::hours(1), "token"},
      {"dropped during", Act::Drop, false, std::chrono::hours(1),
       std::unexpected(OneshotError::Closed)},
      {"dropped before", Act::Drop, true, std::chrono::hours(1),
       std::unexpected(OneshotError::Closed)},
      {"deadline", Act::Nothing, false, std::chrono::milliseconds(20),
       std::unexpected(OneshotError::Timeout)},
      {"sent before a past deadline", Act::Send, true, std::chrono::milliseconds(-1), "token"},
  };
  for (const Case& c : cases) {
    boost::asio::io_context io;
    auto strand = boost::asio::make_strand(io);
    auto [tx, rx] = oneshot<std::string>();
    // Held in an optional so that Drop can destroy the sender on demand. In the deadline row it
    // stays alive, so the wait cannot end as Closed.
    std::optional<OneshotSender<std::string>> sender_end(std::move(tx));
    auto act = [&] {
      if (c.act == Act::Send) sender_end->send("token");
      if (c.act == Act::Drop) sender_end.reset();
    };
    if (c.before_the_wait) act();
    std::optional<Outcome> got;
    bool on_strand = false;
    boost::asio::co_spawn(
        strand,
        [&]() -> boost::asio::awaitable<void> {
          got = co_await rx.async_wait(strand, std::chrono::steady_clock::now() + c.deadline,
                                       boost::asio::use_awaitable);
          on_strand = strand.running_in_this_thread();
        },
        boost::asio::detached);
    std::thread sender;
    // This thread runs alongside io.run(), so the action may land just before or after the wait
    // begins. The wanted outcome is the same either way.
    if (!c.before_the_wait) sender = std::thread(act);
    io.run();
    // Join before the row ends, since the thread still refers to sender_end and c.
    if (sender.joinable()) sender.join();
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(*got, c.want) << c.name;
    EXPECT_TRUE(on_strand) << c.name;
  }
}

// A runtime that stops with a wait pending keeps nothing alive, and a sender
// that acts afterwards reaches nothing.
TEST(Oneshot, AsyncWaitOnAStoppedRuntimeIsDropped) {
  auto [tx, rx] = oneshot<int>();
  bool called = false;
  {
    boost::asio::io_context io;
    // The context is never run, so the wait is still pending when the block destroys it.
    rx.async_wait(io.get_executor(), std::chrono::steady_clock::now() + std::chrono::hours(1),
                  [&](std::expected<int, OneshotError>) { called = true; });
  }
  // Sending still succeeds because rx outlives the context; only the handler is gone.
  EXPECT_TRUE(tx.send(1));
  EXPECT_FALSE(called);
}

TEST(Watch, ReadersSeeTheLatestValueAndWaitForNewOnes) {
  ManualClock clock;
  Watch<std::string> cell("");
  auto [value, version] = cell.snapshot();
  EXPECT_EQ(value, "");
  EXPECT_FALSE(cell.wait_changed(clock, version, clock.now()));

  std::thread writer([&] { cell.set("token-1"); });
  // The version was taken before the writer started, so a set that comes before this wait still
  // counts as a change.
  EXPECT_TRUE(cell.wait_changed(clock, version, Instant::max()));
  writer.join();
  EXPECT_EQ(cell.get(), "token-1");
}

}  // namespace
}  // namespace zolt::runtime
