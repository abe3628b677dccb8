// Pause on lock: the pure step over lock state and stored preferences, and
// the watcher thread on a manual clock.
#include "foundation/lock_watch.h"

#include <gtest/gtest.h>

#include <thread>

namespace zolt::lock_watch {
namespace {

using Json = nlohmann::json;

TEST(LockWatch, StepTable) {
  struct Case {
    const char* name;
    bool by_lock;
    bool locked;
    Json ui;
    std::optional<bool> store;
    bool by_lock_after;
  };
  const Json none = Json::object();
  const std::vector<Case> cases = {
      {"lock, pauseOnLock missing", false, true, none, true, true},
      {"lock, pauseOnLock true", false, true, {{"pauseOnLock", true}}, true, true},
      {"lock, pauseOnLock false", false, true, {{"pauseOnLock", false}}, std::nullopt, false},
      {"lock, pauseOnLock not a bool", false, true, {{"pauseOnLock", 0}}, true, true},
      {"still locked", true, true, none, std::nullopt, true},
      {"turned off while locked", true, true, {{"pauseOnLock", false}}, std::nullopt, true},
      {"unlock, paused missing", true, false, none, false, false},
      {"unlock, paused true", true, false, {{"paused", true}}, true, false},
      {"unlock, paused not a bool", true, false, {{"paused", "yes"}}, false, false},
      {"unlocked, not paused by lock", false, false, {{"paused", true}}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    bool by_lock = c.by_lock;
    EXPECT_EQ(step(by_lock, c.locked, c.ui), c.store) << c.name;
    EXPECT_EQ(by_lock, c.by_lock_after) << c.name;
  }
}

TEST(LockWatch, ThreadPausesAndRestoresTheStoredChoice) {
  runtime::ManualClock clock;
  std::atomic<bool> locked = false;
  std::mutex m;
  Json ui = {{"paused", false}};
  std::atomic<int> passes = 0;
  auto paused = std::make_shared<std::atomic<bool>>(true);  // paused by hand
  auto thread = start(paused, {.screen_locked = [&] { return locked.load(); },
                               .read_ui =
                                   [&] {
                                     std::lock_guard lock(m);
                                     ++passes;
                                     return ui;
                                   },
                               .clock = &clock});
  auto pass = [&] {
    while (clock.waiters() == 0)
      std::this_thread::yield();
    const int before = passes;
    clock.advance(kInterval);
    // The pass is done once it has read the settings and sleeps again.
    while (passes == before || clock.waiters() == 0)
      std::this_thread::yield();
  };
  pass();
  EXPECT_TRUE(paused->load());  // unlocked: the hand-set pause stays
  locked = true;
  pass();
  EXPECT_TRUE(paused->load());
  locked = false;
  pass();
  // The stored choice comes back, not the value from before the lock.
  EXPECT_FALSE(paused->load());
  thread.stop();
}

}  // namespace
}  // namespace zolt::lock_watch
