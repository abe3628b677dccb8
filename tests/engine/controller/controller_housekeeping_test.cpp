// Idle clearing after an answer, the 3 s housekeeping tick and the page watch.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Puts the controller's fields in place by hand, moves a manual clock, calls the idle handler, the
// tick or the page watch directly, and checks the events, shell calls and state that result.
// Several tests stop the clock exactly on a limit and then go 1 ms past it, because a limit takes
// effect once it is exceeded, not when it is reached. Reading events() or the shell's take() also
// empties them, so a bare events() call discards what came before the step under test. Whether a
// page watch is running decides if a clear keeps the marks.
const win::imp::FrontWindow kPage{"browser", "● Docs", 9, {100, 50, 900, 700}};

class HousekeepingTest : public ControllerTest {
 protected:
  // The drawing's age counts from this call, so a test sets its age by advancing the clock
  // afterwards.
  void show_drawing(bool pinned) {
    c().drawing.panel = Drawing{"plan", 1, 2, 3, 4};
    c().drawing.shown = true;
    c().drawing.pinned = pinned;
    c().drawing.since = clock.now();
  }
  // Uses the current turn counter, since an idle message carrying another turn's number is
  // ignored.
  void idle() { c().on_idle(internal::Idle{c().turn_counter}); }
  // One page-watch tick with `front` in front, 200 ms after the last.
  std::vector<json> page_tick(const win::imp::FrontWindow& front) {
    fakes.desktop->front = front;
    clock.advance(200ms);
    c().watch_page();
    // Reading the events empties them, so payloads with other names, such as a clear, are lost to
    // the caller.
    return payloads(events(), "zolt://ink-view");
  }
  static json view(bool visible, int dx, int dy) {
    return {{"visible", visible}, {"dx", dx}, {"dy", dy}};
  }
};

// Five idle messages are sent, each with a single thing standing in the way: a wrong turn number,
// a walk, a turn, a hearing session and a fix card. Each obstacle is removed before the next is
// set, so the one check at the end covers them separately.
TEST_F(HousekeepingTest, IdleClearsOnlyAtRestAndForTheCurrentTurn) {
  c().on_idle(internal::Idle{c().turn_counter + 1});
  c().walk = Walk{};
  idle();
  c().walk.reset();
  c().turn_state = new_turn(1, TurnKind::Ask, 0, clock);
  idle();
  c().turn_state.reset();
  c().hearing = HearingSession{};
  idle();
  c().hearing.reset();
  c().fix_card = FixCard{};
  idle();
  EXPECT_TRUE(events().empty());
}

TEST_F(HousekeepingTest, IdleWithoutADrawingClearsEverything) {
  c().card.mode = "saved";
  // The running watch is what makes keepMarks true; the next test clears without one and gets
  // false.
  c().start_page_watch(kPage);
  idle();
  auto got = events();
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://clear", "zolt://home"}));
  // The page watch keeps the marks.
  EXPECT_EQ(got[0].payload, (json{{"keepDrawing", false}, {"keepMarks", true}}));
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
  EXPECT_TRUE(c().page_watch);
}

TEST_F(HousekeepingTest, AFreshDrawingIsRecheckedEvery26Seconds) {
  show_drawing(false);
  c().card.mode = "drawing";
  idle();
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", true}, {"keepMarks", false}}));
  // The card stays up as long as its drawing is kept; it is hidden further down, when the drawing
  // goes.
  EXPECT_TRUE(fakes.shell->take().empty());
  // Re-checks at 26 s (still fresh) and 52 s (expired).
  drain();
  clock.advance(26s);
  drain();
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", true}, {"keepMarks", false}}));
  EXPECT_TRUE(c().drawing.shown);
  clock.advance(26s);
  // Only 52 s have passed on the clock, so the start is moved back to make the drawing 61 s old,
  // past the one-minute limit that the tick test pins.
  c().drawing.since = clock.now() - 61s;
  drain();
  auto clears = payloads(events(), "zolt://clear");
  ASSERT_FALSE(clears.empty());
  EXPECT_EQ(clears.front(), (json{{"keepDrawing", false}, {"keepMarks", false}}));
  EXPECT_FALSE(c().drawing.shown);
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
}

TEST_F(HousekeepingTest, APinnedDrawingSurvivesIdleAndTicks) {
  show_drawing(true);
  clock.advance(10min);
  idle();
  c().on_tick();
  EXPECT_TRUE(c().drawing.shown);
  // Idle and tick may send a clear or not; one that is sent must spare the drawing.
  for (const json& clear : payloads(events(), "zolt://clear"))
    EXPECT_TRUE(clear["keepDrawing"].get<bool>());
}

TEST_F(HousekeepingTest, TickEndsAWalkthroughIdleForFourMinutes) {
  // The second value makes the step wait for the user, which is what exposes it to the timeout.
  c().walk = Walk{{"one"}, true};
  c().walk->last_activity = clock.now();
  clock.advance(240s);
  c().on_tick();
  EXPECT_TRUE(c().walk);
  clock.advance(1ms);
  c().on_tick();
  EXPECT_FALSE(c().walk);
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://clear"),
            just(json{{"keepDrawing", false}, {"keepMarks", false}}));
  EXPECT_EQ(payloads(got, "zolt://home").size(), 1u);
  // A step that does not wait is never timed out.
  c().walk = Walk{{"one"}, false};
  clock.advance(1h);
  c().on_tick();
  EXPECT_TRUE(c().walk);
}

TEST_F(HousekeepingTest, TickEndsTapDictationAfterTwoMinutes) {
  press();
  // Turns the held press into a tap dictation by hand; no release will come to end it, so the tick
  // has to.
  c().dictating_by_tap = true;
  c().hearing->dictate = true;
  clock.advance(120s);
  c().on_tick();
  EXPECT_TRUE(c().hearing);
  clock.advance(1ms);
  // Drops the events of the press and the first tick, so that front() below is the caption sent
  // when the dictation ends.
  events();
  c().on_tick();
  EXPECT_FALSE(c().dictating_by_tap);
  EXPECT_FALSE(c().hearing);
  // Timing out works like a release: the listening ends, and what was said goes on as a dictation
  // turn.
  ASSERT_TRUE(c().turn_state);
  EXPECT_EQ(c().turn_state->kind, TurnKind::Dictate);
  EXPECT_EQ(payloads(events(), "zolt://caption").front(), (json{{"kind", "clear"}, {"text", ""}}));
}

TEST_F(HousekeepingTest, TickClearsAMinuteOldDrawing) {
  show_drawing(false);
  c().card.mode = "saved";
  c().start_page_watch(kPage);
  clock.advance(60s);
  c().on_tick();
  EXPECT_TRUE(c().drawing.shown);
  clock.advance(1ms);
  // The drawing is now 60.001 s old and overdue, yet a running turn holds it until the turn is
  // gone.
  c().turn_state = new_turn(1, TurnKind::Ask, 0, clock);  // not during a turn
  c().on_tick();
  EXPECT_TRUE(c().drawing.shown);
  c().turn_state.reset();
  events();
  c().on_tick();
  EXPECT_FALSE(c().drawing.shown);
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", false}, {"keepMarks", true}}));
  // The list covers the earlier ticks too, so none of them touched the shell.
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
}

TEST_F(HousekeepingTest, TickKeepsOverlaysOnTopUnlessAtRest) {
  // Nothing running: only the taps are delivered.
  c().card.visible = true;
  c().on_tick();
  EXPECT_EQ(fakes.desktop->ordered_front.load(), 0);
  EXPECT_TRUE(fakes.shell->take().empty());
  EXPECT_TRUE(events().empty());
  // A page watch counts as something running, which is enough for the tick to raise the overlays.
  c().start_page_watch(kPage);
  c().on_tick();
  EXPECT_EQ(fakes.desktop->ordered_front.load(), 1);
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"card front"});
  c().card.visible = false;
  c().on_tick();
  // The count is cumulative: the overlays are raised again, but a hidden card gets no call of its
  // own.
  EXPECT_EQ(fakes.desktop->ordered_front.load(), 2);
  EXPECT_TRUE(fakes.shell->take().empty());
}

TEST_F(HousekeepingTest, PageWatchReportsMovesAtOnceAndVisibilityAfterTwoTicks) {
  c().start_page_watch(kPage);
  EXPECT_EQ(c().page_watch->title, "Docs");
  EXPECT_TRUE(page_tick(kPage).empty());
  win::imp::FrontWindow moved = kPage;
  // The offset is measured from where the watch began: 130 - 100 = 30 and 40 - 50 = -10.
  moved.bounds = {130, 40, 930, 690};
  moved.title = "Docs ●";  // the same page once cleaned
  EXPECT_EQ(page_tick(moved), just(view(true, 30, -10)));

  const win::imp::FrontWindow other{"terminal", "sh", 4, {}};
  EXPECT_TRUE(page_tick(other).empty());
  EXPECT_EQ(page_tick(other), just(view(false, 30, -10)));
  // A change seen once and gone again is not reported.
  EXPECT_TRUE(page_tick(moved).empty());
  EXPECT_TRUE(page_tick(other).empty());
  // The program's own window changes nothing.
  const win::imp::FrontWindow own{"ZOLT", "Dashboard", 5, {}};
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(page_tick(own).empty());
  // The ticks with the own window counted for neither side, so the page still needs two of its own
  // before it is reported visible.
  EXPECT_TRUE(page_tick(moved).empty());
  EXPECT_EQ(page_tick(moved), just(view(true, 30, -10)));
}

TEST_F(HousekeepingTest, PageWatchEndsAfterTenVisibleIdleSeconds) {
  c().start_page_watch(kPage);
  // Two ticks count before the page is reported hidden; hidden time and busy
  // time do not count.
  const win::imp::FrontWindow other{"terminal", "sh", 4, {}};
  for (int i = 0; i < 50; ++i)
    page_tick(other);
  // A walk makes the controller busy, so these 10 s with the page in front add nothing to its idle
  // time.
  c().walk = Walk{};
  for (int i = 0; i < 50; ++i)
    page_tick(kPage);
  c().walk.reset();
  // 48 more ticks make 10 s exactly, which does not exceed the limit.
  for (int i = 0; i < 48; ++i)
    page_tick(kPage);
  EXPECT_TRUE(c().page_watch);
  // Ticked by hand because page_tick would take the events and leave no clear to check. This is
  // the 51st counted tick, at 10.2 s.
  clock.advance(200ms);
  c().watch_page();
  EXPECT_FALSE(c().page_watch);
  // The end of the watch takes the marks away but spares a drawing.
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", true}, {"keepMarks", false}}));
}

TEST_F(HousekeepingTest, PageWatchEndsAfterFifteenMinutes) {
  c().start_page_watch(kPage);
  c().walk = Walk{};  // busy, so visible time does not end it first
  fakes.desktop->front = kPage;
  // The age comes from the clock, not from a count of ticks, so one jump of 900 s lands exactly on
  // the limit.
  clock.advance(900s);
  c().watch_page();
  EXPECT_TRUE(c().page_watch);
  clock.advance(1ms);
  c().watch_page();
  EXPECT_FALSE(c().page_watch);
}

}  // namespace
}  // namespace zolt::controller::testing
