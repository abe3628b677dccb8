// One screen look: the point, the blocked list, the capture held clear of the
// overlays, and the accessibility snapshot that may not hold up the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "engine/look_task.h"

namespace zolt::controller {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Records the order of what the look does; the snapshot may be held back.
class FakeDesk final : public LookDesk {
 public:
  // Logging the call lets the lasso test prove that the pointer was never asked for.
  std::optional<std::pair<double, double>> pointer() override {
    log("pointer");
    return at;
  }
  win::imp::FrontWindow front_window() override { return front; }
  json ui_settings() override { return ui; }
  std::vector<Box> masked_windows(const json&) override { return masks; }
  // Stands in for a slow accessibility read. It logs before it locks, because log() takes the same
  // mutex and that mutex cannot be locked twice by one thread. While hold_elements is set the call
  // stays blocked here until release_elements() runs.
  std::vector<uia::imp::Element> elements(std::int64_t window, std::int32_t, std::int32_t,
                                          std::size_t limit) override {
    log("elements");
    EXPECT_EQ(window, front.number);
    EXPECT_EQ(limit, 160u);
    std::unique_lock lock(mutex_);
    released_.wait(lock, [&] { return !hold_elements; });
    return found;
  }
  // Stores every argument the tests compare before it decides to fail, so the seen fields are
  // filled in even for a failed capture. The width of 640 marks the result, so that a test can
  // recognise it in the finished look.
  std::expected<capture::Capture, std::string> capture(std::int32_t x, std::int32_t y,
                                                       const std::optional<Box>& keep,
                                                       const std::optional<capture::Rect>& region,
                                                       runtime::Instant, const std::vector<Box>& m,
                                                       const std::optional<Box>& scope) override {
    log("capture");
    std::lock_guard lock(mutex_);
    seen = {x, y};
    seen_keep = keep;
    seen_region = region;
    seen_masks = m;
    seen_scope = scope;
    if (fail_capture) return std::unexpected("no display");
    capture::Capture cap;
    cap.display_width = 640;
    return cap;
  }

  // The flag changes under the mutex the waiter checks it with, so a waiter cannot test the old
  // value and then sleep through the notification. Notifying after the unlock lets it take the
  // mutex straight away.
  void release_elements() {
    {
      std::lock_guard lock(mutex_);
      hold_elements = false;
    }
    released_.notify_all();
  }
  void log(std::string what) {
    std::lock_guard lock(mutex_);
    calls.push_back(std::move(what));
  }
  // Hands out a copy made under the lock, so a test can search it while another thread is still
  // adding calls.
  std::vector<std::string> taken() {
    std::lock_guard lock(mutex_);
    return calls;
  }

  // Both values end in a half and one is negative, so rounding half away from zero (11, -3) can be
  // told from truncation (10, -2).
  std::optional<std::pair<double, double>> at = std::pair{10.5, -2.5};
  win::imp::FrontWindow front{"gedit", "notes", 42, {10, 20, 300, 400}};
  json ui = json::object();
  std::vector<Box> masks = {Box{0, 0, 5, 5}};
  std::vector<uia::imp::Element> found = {{"Save", "button", 1, 2, 3, 4}};
  bool fail_capture = false;
  bool hold_elements = false;
  Point seen;
  std::optional<Box> seen_keep, seen_scope;
  std::optional<capture::Rect> seen_region;
  std::vector<Box> seen_masks;
  std::vector<std::string> calls;

 private:
  std::mutex mutex_;
  std::condition_variable released_;
};

// Writes the life of a hold into the desk's own call list. With holds, captures and releases in
// one sequence, a test can compare their positions directly.
class FakeCaptures final : public AnalysisCaptures {
 public:
  explicit FakeCaptures(FakeDesk& desk) : desk_(desk) {}
  std::unique_ptr<CaptureHold> hold(bool show) override {
    desk_.log(show ? "hide overlays" : "hold");
    return std::make_unique<Held>(desk_);
  }

 private:
  struct Held final : CaptureHold {
    explicit Held(FakeDesk& d) : desk(d) {}
    // The entry is made by the destructor, so its position is the moment the look lets go of the
    // hold, on success and failure alike.
    ~Held() override { desk.log("release"); }
    FakeDesk& desk;
  };
  FakeDesk& desk_;
};

// One look with the fakes; answers the one message it sent.
struct OneLook {
  // Must stay above captures, whose initialiser dereferences this pointer.
  std::shared_ptr<FakeDesk> desk = std::make_shared<FakeDesk>();
  FakeCaptures captures{*desk};
  std::pair<runtime::Sender<Internal>, runtime::Receiver<Internal>> reply =
      runtime::channel<Internal>();

  Internal look(const LookOrder& order, runtime::Clock& clock = runtime::SystemClock::instance()) {
    // The look runs on the calling thread, so its message has to be in the channel by the time the
    // call returns. That is why try_recv() without any waiting is enough below.
    look_task(order, desk, captures, clock, reply.first);
    auto got = reply.second.try_recv();
    EXPECT_TRUE(got.has_value());
    EXPECT_FALSE(reply.second.try_recv().has_value()) << "one message per look";
    // With no message, a value of another kind is returned instead of reading an empty optional.
    // The test then fails on its own check of the message type.
    return got ? std::move(*got) : Internal{internal::FixesDone{}};
  }
};

LookOrder order(std::optional<Region> region = std::nullopt, bool show = false) {
  return LookOrder{7, region, show, {}};
}

TEST(LookTask, PointerLookSeesTheScreenAndTheElements) {
  OneLook run;
  Internal message = run.look(order());
  auto* got = std::get_if<internal::Look>(&message);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->turn, 7u);
  EXPECT_FALSE(got->lasso);
  ASSERT_TRUE(got->look.has_value());
  // The pointer at (10.5, -2.5) rounds half away from zero to (11, -3), and the capture was asked
  // for that same rounded point.
  EXPECT_EQ(got->look->cursor, (Point{11, -3}));
  EXPECT_EQ(got->look->elements, run.desk->found);
  EXPECT_EQ(got->look->front_window.title, "notes");
  EXPECT_EQ(got->look->capture.display_width, 640);
  EXPECT_EQ(run.desk->seen, (Point{11, -3}));
  // The front window's box is passed as the area to keep even without a capture scope; the scope
  // itself stays empty.
  EXPECT_EQ(run.desk->seen_keep, (Box{10, 20, 300, 400}));
  EXPECT_EQ(run.desk->seen_scope, std::nullopt);
  EXPECT_EQ(run.desk->seen_masks, run.desk->masks);
  EXPECT_EQ(run.desk->seen_region, std::nullopt);
}

TEST(LookTask, LassoLookIsTakenAroundTheRegionsTruncatedCentre) {
  OneLook run;
  Internal message = run.look(order(Region{100, 100, 50, 21}));
  auto& got = std::get<internal::Look>(message);
  EXPECT_TRUE(got.lasso);
  ASSERT_TRUE(got.look.has_value());
  EXPECT_TRUE(got.look->lasso);
  // Across, 100 + 50 / 2 gives 125. Down, 100 + 21 / 2 gives 110.5, which is cut to 110 where the
  // pointer's rounding would have given 111.
  EXPECT_EQ(got.look->cursor, (Point{125, 110}));
  EXPECT_EQ(run.desk->seen_region, (capture::Rect{100, 100, 50, 21}));
  auto calls = run.desk->taken();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "pointer"), 0);
}

TEST(LookTask, PointOfTheLook) {
  EXPECT_EQ(look_point(std::nullopt, std::nullopt), (Point{0, 0}));
  EXPECT_EQ(look_point(std::nullopt, std::pair{-0.5, 2.5}), (Point{-1, 3}));
  // A coordinate outside the 32-bit range is held at the nearest limit, since converting such a
  // double directly would be undefined behaviour.
  EXPECT_EQ(
      look_point(std::nullopt, std::pair{1e12, -1e12}),
      (Point{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}));
  // The region wins over the pointer at (1, 1). Its centre is (-7.5, 1.5), and cutting towards
  // zero gives (-7, 1); rounding down would give -8.
  EXPECT_EQ(look_point(Region{-10, 0, 5, 3}, std::pair{1.0, 1.0}), (Point{-7, 1}));
}

TEST(LookTask, CursorScopeAndNoFrontWindow) {
  OneLook run;
  run.desk->ui = {{"captureScope", "cursor"}};
  run.look(order());
  EXPECT_EQ(run.desk->seen_scope, (Box{10, 20, 300, 400}));

  // With a default front window there is no box to keep or to narrow the capture to, so both stay
  // empty although the preference asks for the scope.
  OneLook none;
  none.desk->ui = {{"captureScope", "cursor"}};
  none.desk->front = {};
  none.look(order());
  EXPECT_EQ(none.desk->seen_keep, std::nullopt);
  EXPECT_EQ(none.desk->seen_scope, std::nullopt);
}

TEST(LookTask, BlockedFrontWindowIsNeitherCapturedNorRead) {
  OneLook run;
  // The pattern differs from the process name "gedit" in its capitals, so the match has to ignore
  // case.
  run.desk->ui = {{"denylist", {{{"kind", "process"}, {"pattern", "GEdit"}}}}};
  Internal message = run.look(order());
  auto* got = std::get_if<internal::Blocked>(&message);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->turn, 7u);
  EXPECT_FALSE(got->app.empty());
  auto calls = run.desk->taken();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "elements"), 0);
  // This order does not ask to show anything, so a hold would be logged as "hold" and not as "hide
  // overlays". None may appear, because the block is decided before the overlays are touched.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "hold"), 0);
}

TEST(LookTask, FailedCaptureGivesNoLookAndReleasesTheOverlays) {
  OneLook run;
  run.desk->fail_capture = true;
  Internal message = run.look(order(std::nullopt, true));
  auto& got = std::get<internal::Look>(message);
  EXPECT_FALSE(got.look.has_value());
  auto calls = run.desk->taken();
  auto hide = std::find(calls.begin(), calls.end(), "hide overlays");
  auto capture = std::find(calls.begin(), calls.end(), "capture");
  auto release = std::find(calls.begin(), calls.end(), "release");
  // Only the release needs its own check. A missing hide or capture would sit at end(), which
  // cannot be less than a later position, so one of the two comparisons below would fail.
  ASSERT_NE(release, calls.end());
  EXPECT_LT(hide, capture);
  EXPECT_LT(capture, release);
}

TEST(LookTask, SlowSnapshotGivesAnEmptyListAfterItsLimit) {
  OneLook run;
  run.desk->hold_elements = true;
  // Time moves only when the test advances it, so the snapshot's limit can be checked to the
  // millisecond without waiting for it.
  runtime::ManualClock clock;
  std::optional<Internal> message;
  std::thread task([&] { message = run.look(order(), clock); });
  // The capture is done and its hold released before the task waits.
  while (clock.waiters() == 0)
    std::this_thread::sleep_for(1ms);
  auto calls = run.desk->taken();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "release"), calls.end());
  // The limit is 700 ms: at 699 the look must still be waiting, and one more millisecond ends the
  // wait. The short real sleep between them gives a task that woke too early time to show itself.
  clock.advance(699ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(message.has_value());
  clock.advance(1ms);
  task.join();
  // The task was joined while the snapshot was still blocked, which proves that the look does not
  // need it to finish. Releasing it now lets the blocked call return.
  run.desk->release_elements();
  auto& got = std::get<internal::Look>(*message);
  ASSERT_TRUE(got.look.has_value());
  EXPECT_TRUE(got.look->elements.empty());
}

TEST(LookTask, ScreenLookRunsOnTheGivenPool) {
  auto desk = std::make_shared<FakeDesk>();
  auto captures = std::make_shared<FakeCaptures>(*desk);
  std::vector<std::function<void()>> pool;
  // The pool just collects jobs, so the test decides when one runs. look_at() must queue exactly
  // one job and send nothing itself; the message appears once pool[0] has run.
  ScreenLook looks([&](std::function<void()> job) { pool.push_back(std::move(job)); }, desk,
                   captures, runtime::SystemClock::instance());
  auto [tx, rx] = runtime::channel<Internal>();
  looks.look_at(order(), tx);
  EXPECT_FALSE(rx.try_recv().has_value());
  ASSERT_EQ(pool.size(), 1u);
  pool[0]();
  auto got = rx.try_recv();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(std::holds_alternative<internal::Look>(*got));
}

}  // namespace
}  // namespace zolt::controller
