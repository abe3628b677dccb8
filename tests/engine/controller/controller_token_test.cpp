// The token hand-over's claim: tokens that arrive back to back still reach the
// press that waits; a newer press makes the wait stale.
#include <gtest/gtest.h>

#include "engine/controller/controller_token.h"

namespace zolt::controller {
namespace {

TEST(SttTokenWatch, TokensPublishedBackToBackStillReachTheWaitingPress) {
  runtime::ManualClock clock;
  SttTokenWatch watch;
  auto [none, seen] = watch.take();
  EXPECT_FALSE(none.has_value());
  watch.publish("first");
  watch.publish("second");
  EXPECT_EQ(watch.claim_next(clock, seen, clock.now()), "second");
  EXPECT_FALSE(watch.peek().has_value());
}

TEST(SttTokenWatch, ANewerPressMakesTheWaitStale) {
  runtime::ManualClock clock;
  SttTokenWatch watch;
  auto [none, seen] = watch.take();
  watch.take();
  watch.publish("for the newer press");
  EXPECT_EQ(watch.claim_next(clock, seen, clock.now()), std::nullopt);
  EXPECT_EQ(watch.peek(), "for the newer press");
}

}  // namespace
}  // namespace zolt::controller
