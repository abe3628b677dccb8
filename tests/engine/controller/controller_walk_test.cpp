// Walkthrough steps, the assistant's own actions and the pointer and key input.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using hotkey::Input;
using hotkey::InputKind;

// Spans x 100 to 150 and y 100 to 120. Nearness is measured from these edges and not from the
// centre, so x = 90 is 10 outside.
const capture::Rect kTarget{100, 100, 50, 20};  // centre (125, 110)

// The arguments follow the order of Action's fields, so a caller passes empty strings to reach a
// later one, as in act("key", "", "", "ctrl+s").
Action act(std::string word, std::string url = "", std::string text = "", std::string keys = "") {
  return Action{std::move(word), std::move(url), std::move(text), std::move(keys)};
}

// Drives the controller by direct calls and a clock moved by hand, so each delay can be checked to
// the millisecond. Moving the clock is not enough: drain() must follow before the effects of a
// timer can be seen.
class WalkTest : public ControllerTest {
 protected:
  WalkTest() {
    // The same window that start() puts in front, so a far click counts as one inside the
    // walkthrough's window unless a test changes this.
    fakes.desktop->under_pointer = 77;
    fakes.desktop->label = "Open";
  }

  // A step of a walkthrough asked as "set it up" in window 77.
  void start(std::optional<Action> action, std::string expect = "click",
             std::optional<capture::Rect> rect = kTarget) {
    // The first step takes its goal and window from the current turn, so one is set up before the
    // call. A walk that is still running is not cleared here, which lets a test call start() again
    // to check what carries over.
    c().turn_state = new_turn(c().turn_counter, TurnKind::Ask, 0, clock);
    c().turn_state->transcript = "set it up";
    c().turn_state->front_window = win::imp::FrontWindow{"editor", "Doc", 77, {}};
    c().start_walk_step(WalkUnit{rect, "step goal", std::move(expect), std::move(action)},
                        "Click here");
    // Dropped so that a turn found later must have been opened by the step itself.
    c().turn_state.reset();
  }

  void click(std::int32_t x, std::int32_t y) { c().on_input(Input{InputKind::Click, x, y}); }

  // Advances the clock by `ms` and answers whether a step's look was ordered
  // exactly then.
  bool step_after(std::uint64_t ms) {
    // Counts the difference, since looks ordered by earlier steps stay in the list. For 650 it
    // drains at 649, where a new look means failure, and again at 650, where exactly one must have
    // come. Call it straight after the event that starts the delay, with ms at least 1, because ms
    // - 1 is unsigned.
    std::size_t before = fakes.looks->taken().size();
    clock.advance(std::chrono::milliseconds(ms - 1));
    drain();
    if (fakes.looks->taken().size() != before) return false;
    clock.advance(1ms);
    drain();
    return fakes.looks->taken().size() == before + 1;
  }

  // Reading events() also empties it. A test that needs two kinds of payload from the same moment
  // keeps the result in a variable instead of calling this and events() in turn.
  std::vector<json> captions() { return payloads(events(), "zolt://caption"); }
  static json notice(std::string text) { return {{"kind", "notice"}, {"text", std::move(text)}}; }
};

TEST(WalkRules, PhrasesLinksAndNearness) {
  // A phrase counts anywhere in the label and in either case: "Postal code" matches because it
  // contains "post". Such a false alarm only leaves the click to the user.
  for (const char* label : {"Buy now", "Postal code", "CHECK OUT", "Reply All", "Reserve a table"})
    EXPECT_TRUE(is_consequential(label)) << label;
  for (const char* label : {"Open", "", "Settings", "Cancel"})
    EXPECT_FALSE(is_consequential(label)) << label;
  // Outer spaces and the case of the scheme make no difference, and an app link needs no "//"
  // after its scheme.
  for (const char* url : {"https://example.org", " HTTP://x.org ", "spotify:track:1",
                          "slack://open", "x-apple.systempreferences:com.apple"})
    EXPECT_TRUE(is_openable_url(url)) << url;
  for (const char* url :
       {"mailto:a@b.org", "file:///etc/passwd", "javascript:alert(1)", "", "ftp://x"})
    EXPECT_FALSE(is_openable_url(url)) << url;

  struct Case {
    double x, y;
    bool tight, wide;
  };
  // The tight margin takes in 14 but not 15 outside: x = 86 passes and x = 85 fails. The wide one
  // reaches 60 below the bottom edge at 120, so y = 180 is the last that passes.
  for (const Case& k : std::vector<Case>{{125, 110, true, true},
                                         {86, 110, true, true},  // 14 left of the edge
                                         {85, 110, false, true},
                                         {125, 180, false, true},  // 60 below
                                         {125, 181, false, false},
                                         {250, 110, false, false}}) {
    EXPECT_EQ(near_rect_tight(k.x, k.y, kTarget), k.tight) << k.x << "," << k.y;
    EXPECT_EQ(near_rect_wide(k.x, k.y, kTarget), k.wide) << k.x << "," << k.y;
  }
  // Without a target there is nothing to be far from, so any point is near.
  EXPECT_TRUE(near_rect_wide(5000, -5000, std::nullopt));
  // Guards the unit: the time since 1970 is above this bound in milliseconds, but far below it in
  // seconds.
  EXPECT_GT(now_ms(), 1'600'000'000'000u);
}

TEST_F(WalkTest, StepsCarryTheWalkthroughOver) {
  start(std::nullopt);
  ASSERT_TRUE(c().walk);
  EXPECT_EQ(c().walk->goal, "set it up");
  EXPECT_EQ(c().walk->window, 77);
  EXPECT_TRUE(c().walk->waiting);
  EXPECT_FALSE(c().walk->doing);
  // Set by hand to tell apart what belongs to the whole walkthrough from what belongs to one step.
  // The links opened and the misses must survive the next step; the last action and the stray
  // click must not.
  c().walk->opened = {"https://x.org"};
  c().walk->misses = 2;
  c().walk->last_action = "clicked Open";
  c().walk->stray_click_seen = true;

  // The next step starts without a turn: goal and window come from the walk.
  c().start_walk_step(WalkUnit{std::nullopt, "g2", "done", Action{}}, "Done");
  const Walk& w = *c().walk;
  EXPECT_EQ(w.goal, "set it up");
  EXPECT_EQ(w.steps, (std::vector<std::string>{"Click here", "Done"}));
  EXPECT_EQ(w.window, 77);
  EXPECT_EQ(w.opened, std::vector<std::string>{"https://x.org"});
  EXPECT_EQ(w.misses, 2);
  EXPECT_EQ(w.step_goal, "g2");
  EXPECT_EQ(w.last_action, "");
  EXPECT_FALSE(w.action);  // a "done" action is none
  EXPECT_TRUE(w.doing);
  EXPECT_FALSE(w.waiting);
  EXPECT_FALSE(w.stray_click_seen);
  // No action timer for a step that expects "done".
  clock.advance(1s);
  drain();
  EXPECT_TRUE(fakes.desktop->acts().empty());
}

TEST_F(WalkTest, ClicksAroundTheTarget) {
  struct Case {
    const char* name;
    std::int32_t x, y;
    bool tight;
    std::uint64_t ms;
  };
  // With the left edge at 100, x = 90 is inside the tight margin and x = 60 only inside the wide
  // one. A tight click orders the next look after 650 ms, a merely near one after 500.
  for (const Case& k : std::vector<Case>{{"10 outside", 90, 110, true, 650},
                                         {"40 outside", 60, 110, false, 500},
                                         {"on the target", 125, 110, true, 650}}) {
    SCOPED_TRACE(k.name);
    start(std::nullopt);
    // One short of the limit, to show that a near click sets the count back to zero instead of
    // adding to it.
    c().walk->misses = 2;
    click(k.x, k.y);
    EXPECT_EQ(c().walk->clicked_on_target, k.tight);
    EXPECT_EQ(c().walk->misses, 0);
    EXPECT_TRUE(step_after(k.ms));
    // The look that was just ordered opened a turn, and start() would carry the old walk into the
    // next case.
    c().walk.reset();
    c().turn_state.reset();
  }
  // Without a target every click is near.
  start(std::nullopt, "click", std::nullopt);
  // Near, yet not on a target, so the shorter delay applies.
  click(5000, 5000);
  EXPECT_FALSE(c().walk->clicked_on_target);
  EXPECT_TRUE(step_after(500));
}

// Each step forgives one stray click, so every miss here takes two clicks. The three steps bring
// the count to 1, 2 and 3, and at 3 the walk ends with a caption. A far click below the limit
// still orders a look, after 500 ms.
TEST_F(WalkTest, FarClicksAreMissesThatEndTheWalkAtTheThird) {
  start(std::nullopt);
  click(400, 400);  // the first stray click of a step is ignored
  EXPECT_TRUE(c().walk->waiting);
  click(400, 400);
  EXPECT_EQ(c().walk->misses, 1);
  EXPECT_TRUE(step_after(500));

  // The count carries over into the next step.
  start(std::nullopt);
  // The allowance for a stray click is new with this step, although the miss count is not.
  click(400, 400);
  click(400, 400);
  EXPECT_EQ(c().walk->misses, 2);
  start(std::nullopt);
  events();
  click(400, 400);
  click(400, 400);
  EXPECT_FALSE(c().walk);
  EXPECT_EQ(captions(), just(notice("I'll leave that there. Hold the keys and ask me again "
                                    "whenever you like.")));
}

// The first far click is forgiven while the pointer is still over window 77. The second lands in
// window 12 and ends the walk at once, without waiting for three misses, and it sends the home
// event instead of a caption.
TEST_F(WalkTest, AFarClickInAnotherWindowGoesHome) {
  start(std::nullopt);
  click(400, 400);
  fakes.desktop->under_pointer = 12;
  events();
  click(400, 400);
  EXPECT_FALSE(c().walk);
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://home").size(), 1u);
  EXPECT_TRUE(payloads(got, "zolt://caption").empty());
}

TEST_F(WalkTest, IgnoredClicks) {
  // Inside the visible card, edges included.
  start(std::nullopt);
  // The card covers x 120 to 130 and y 100 to 110, so (130, 110) is its far corner. That point is
  // also on the target and would move the step on if the card did not take it.
  c().card.visible = true;
  c().card.rect = Region{120, 100, 10, 10};
  click(130, 110);
  EXPECT_TRUE(c().walk->waiting);
  c().card.visible = false;
  // A step that waits for typing.
  start(std::nullopt, "type");
  // Right on the target, so only the expected word keeps the click from counting.
  click(125, 110);
  EXPECT_TRUE(c().walk->waiting);
  // The assistant is about to click itself.
  start(act("click"));
  // The action is still waiting for its timer. Taking the user's click as well would move the step
  // on before the assistant has acted.
  click(125, 110);
  EXPECT_TRUE(c().walk->waiting);
  EXPECT_EQ(c().turn_counter, 1u);
}

// One action with the desktop it meets and what must follow. The label and secure fields set up
// the fake desktop, and acts lists its recorded calls in order. An empty last_action means nothing
// was carried out.
struct ActCase {
  const char* name;
  Action action;
  std::string label;
  bool secure;
  std::vector<std::string> acts;
  std::string last_action;
  std::uint64_t next_ms;  // 0: no next step
  std::optional<std::string> caption;
  bool walk_ends;
};

TEST_F(WalkTest, ActionsTheAssistantTakes) {
  // One character more than last_action quotes: all 61 are typed, but the record keeps 60.
  const std::string long_text(61, 'x');
  // Comes to 14 + 2040 = 2054 characters, and its length is the only thing wrong with it.
  const std::string too_long = "https://x.org/" + std::string(2040, 'a');
  const std::string refused = "I can only open web links and app links there.";
  const std::string yours = "That one's yours to click. I'll carry on after.";
  // The label is read before a click, so a consequential control leaves a label entry and no click
  // entry. A refused link or a password box ends the walk, while a click left to the user keeps it
  // waiting.
  const std::vector<ActCase> cases{
      {"click",
       act("click"),
       "Open",
       false,
       {"label 125,110", "click 125,110"},
       "clicked Open",
       900,
       std::nullopt,
       false},
      {"unlabeled click",
       act("click"),
       "",
       false,
       {"label 125,110", "click 125,110"},
       "clicked the marked control",
       900,
       std::nullopt,
       false},
      {"consequential", act("click"), "Buy now", false, {"label 125,110"}, "", 0, yours, false},
      {"contains post", act("click"), "Postal code", false, {"label 125,110"}, "", 0, yours, false},
      {"web link",
       act("open", "https://example.org/a"),
       "",
       false,
       {"open https://example.org/a"},
       "opened https://example.org/a",
       3200,
       std::nullopt,
       false},
      {"app link",
       act("open", "spotify:track:1?x=%20"),
       "",
       false,
       {"open spotify:track:1?x=%20"},
       "opened spotify:track:1?x=%20",
       3200,
       std::nullopt,
       false},
      {"mail link", act("open", "mailto:a@b.org"), "", false, {}, "", 0, refused, true},
      {"no host", act("open", "https:///path"), "", false, {}, "", 0, refused, true},
      {"inner space", act("open", "https://x.org/a b"), "", false, {}, "", 0, refused, true},
      {"broken escape", act("open", "https://x.org/%zz"), "", false, {}, "", 0, refused, true},
      {"too long", act("open", too_long), "", false, {}, "", 0, refused, true},
      {"type",
       act("type", "", long_text),
       "",
       false,
       {"type " + long_text},
       "typed \"" + std::string(60, 'x') + "\"",
       400,
       std::nullopt,
       false},
      {"password box",
       act("type", "", "secret"),
       "",
       true,
       {},
       "",
       0,
       "That's a password box, so I'll leave typing there to you.",
       true},
      {"key",
       act("key", "", "", "ctrl+s"),
       "",
       false,
       {"keys ctrl+s"},
       "pressed ctrl+s",
       800,
       std::nullopt,
       false},
      {"unknown word", act("wave"), "", false, {}, "", 0, std::nullopt, false},
  };
  for (const ActCase& k : cases) {
    SCOPED_TRACE(k.name);
    fakes.desktop->label = k.label;
    fakes.desktop->secure = k.secure;
    start(k.action);
    // Throws away what the start of the step sent, so the captions below come from the action
    // alone.
    events();
    // The action must wait the full 700 ms: nothing at 699, and everything one millisecond later.
    clock.advance(699ms);
    drain();
    EXPECT_TRUE(fakes.desktop->acts().empty());
    clock.advance(1ms);
    drain();
    EXPECT_EQ(fakes.desktop->acts(), k.acts);
    EXPECT_EQ(captions(), k.caption ? just(notice(*k.caption)) : std::vector<json>{});
    ASSERT_EQ(c().walk.has_value(), !k.walk_ends);
    // No walk is left to look into from here on.
    if (k.walk_ends) continue;
    EXPECT_EQ(c().walk->last_action, k.last_action);
    // Cleared even when nothing was carried out, so the same action cannot run twice.
    EXPECT_FALSE(c().walk->action);
    // The delay runs from the action and depends on its kind: 900 ms after a click, 3200 after a
    // link, 400 after typing and 800 after keys.
    if (k.next_ms) {
      EXPECT_TRUE(step_after(k.next_ms));
    } else {
      EXPECT_TRUE(c().walk->waiting);
    }
    c().walk.reset();
    c().turn_state.reset();
  }
}

// The step starts out expecting typing, which would make it ignore clicks. Handing the click over
// changes that to "click", so the user's own click on the target can move the walk on.
TEST_F(WalkTest, AHandedOverClickWaitsForTheUser) {
  fakes.desktop->label = "Buy now";
  start(act("click"), "type");
  clock.advance(700ms);
  drain();
  EXPECT_TRUE(c().walk->handed_over);
  EXPECT_EQ(c().walk->expect, "click");
  click(125, 110);
  EXPECT_TRUE(step_after(650));
}

TEST_F(WalkTest, ALinkOpenedAgainGoesHome) {
  start(act("open", "https://Example.org/"));
  clock.advance(700ms);
  drain();
  EXPECT_EQ(fakes.desktop->acts(), std::vector<std::string>{"open https://Example.org/"});
  // The walk still holds the first link, as it was not reset. Outer spaces, letter case and extra
  // slashes at the end are ignored in the comparison, so this counts as the same link and is not
  // opened again.
  start(act("open", "  HTTPS://example.ORG//  "));
  events();
  clock.advance(700ms);
  drain();
  EXPECT_TRUE(fakes.desktop->acts().empty());
  EXPECT_FALSE(c().walk);
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"), just(notice("That's open for you now.")));
  EXPECT_EQ(payloads(got, "zolt://home").size(), 1u);
}

// With acting switched off even the label is not read. The step stays alive and turns into one
// that waits for the user's click.
TEST_F(WalkTest, ActionsOffLeaveTheClickToTheUser) {
  fakes.settings->ui["allowActions"] = false;
  start(act("click"));
  clock.advance(700ms);
  drain();
  EXPECT_TRUE(fakes.desktop->acts().empty());
  EXPECT_EQ(captions(), just(notice("Clicking for you is off in Settings. Your turn: it's the "
                                    "spot I'm pointing at.")));
  EXPECT_FALSE(c().walk->doing);
  click(125, 110);
  EXPECT_TRUE(step_after(650));

  // Any other value allows acting.
  fakes.settings->ui["allowActions"] = "no";
  c().turn_state.reset();
  start(act("click"));
  clock.advance(700ms);
  drain();
  // Reading the label and the click itself.
  EXPECT_EQ(fakes.desktop->acts().size(), 2u);
}

TEST_F(WalkTest, ABlockedAppStopsTheWalk) {
  // Checked when the action is due and before the label is read, so the desktop records nothing at
  // all.
  fakes.desktop->blocked = "Bank";
  start(act("click"));
  events();
  clock.advance(700ms);
  drain();
  EXPECT_FALSE(c().walk);
  EXPECT_TRUE(fakes.desktop->acts().empty());
  EXPECT_EQ(captions(),
            just(notice("I've stopped: Bank is in front, and it's on the blocked list.")));
}

TEST_F(WalkTest, StaleOrListeningTimersChangeNothing) {
  start(act("click"));
  events();
  // A timer message carries the turn number it was set for, and one that differs from the counter
  // is dropped.
  c().on_act(internal::Act{c().turn_counter + 1});
  c().on_step(internal::Step{c().turn_counter + 1});
  // From here the numbers match, and it is the listening that holds both messages back. The action
  // stays pending rather than being lost.
  c().hearing = HearingSession{};
  c().on_act(internal::Act{c().turn_counter});
  c().on_step(internal::Step{c().turn_counter});
  EXPECT_TRUE(fakes.desktop->acts().empty());
  EXPECT_TRUE(c().walk->action);
  EXPECT_FALSE(c().turn_state);
  EXPECT_TRUE(fakes.looks->taken().empty());
  EXPECT_TRUE(events().empty());
}

TEST_F(WalkTest, AStepAsksWithTheWalkthroughsGoal) {
  start(std::nullopt);
  click(125, 110);
  events();
  clock.advance(650ms);
  drain();
  ASSERT_TRUE(c().turn_state);
  EXPECT_EQ(c().turn_state->kind, TurnKind::WalkStep);
  EXPECT_EQ(c().turn_state->turn, c().turn_counter);
  EXPECT_EQ(c().turn_state->transcript, "set it up");
  // Nothing was spoken for this turn, as its transcript is the walk's goal, so there is no time to
  // record.
  EXPECT_EQ(c().turn_state->times.transcript_final, 0u);
  EXPECT_EQ(fakes.voice->stops.load(), 1);
  EXPECT_EQ(phases(events()), std::vector<std::string>{"thinking"});
  ASSERT_EQ(fakes.looks->taken().size(), 1u);
  EXPECT_FALSE(fakes.looks->taken()[0].region);
}

TEST_F(WalkTest, LassoFollowsThePointerWhileListening) {
  c().on_input(Input{InputKind::LassoMove, 5, 5});  // not listening: nothing
  EXPECT_TRUE(events().empty());
  c().hearing = HearingSession{};
  c().on_input(Input{InputKind::LassoMove, 40, 50});  // no start yet: starts here
  c().on_input(Input{InputKind::LassoStart, 100, 200});
  c().on_input(Input{InputKind::LassoMove, 60, 230});
  c().on_input(Input{InputKind::LassoEnd, 30, 150});
  // Each event gives the box between the start and the pointer, whichever way it was dragged. From
  // (100, 200) to (60, 230) that is x 60, y 200, width 40 and height 30. LassoStart replaces the
  // box that the early move had begun.
  EXPECT_EQ(payloads(events(), "zolt://lasso"),
            (std::vector<json>{{{"x", 40}, {"y", 50}, {"w", 0}, {"h", 0}},
                               {{"x", 100}, {"y", 200}, {"w", 0}, {"h", 0}},
                               {{"x", 60}, {"y", 200}, {"w", 40}, {"h", 30}},
                               {{"x", 30}, {"y", 150}, {"w", 70}, {"h", 50}}}));
  ASSERT_TRUE(c().hearing->lasso);
  // The session keeps the raw corners in drag order, so x0 may be larger than x1.
  EXPECT_EQ(c().hearing->lasso->x0, 100);
  EXPECT_EQ(c().hearing->lasso->y1, 150);
}

TEST_F(WalkTest, EnterScrollAndEscape) {
  // Enter moves a typing step on.
  start(std::nullopt, "type");
  c().on_input(Input{InputKind::Enter, 0, 0});
  EXPECT_TRUE(step_after(260));

  // A scroll over the watched, visible page clears its marks.
  c().start_page_watch(win::imp::FrontWindow{"editor", "Doc", 77, {}});
  events();
  c().on_input(Input{InputKind::Scroll, 1, 1});
  EXPECT_EQ(payloads(events(), "zolt://clear"),
            just(json{{"keepDrawing", true}, {"keepMarks", false}}));
  EXPECT_FALSE(c().page_watch);

  // Escape ends what runs and goes home; with nothing running it sends nothing.
  c().walk.reset();
  // The step above opened a turn, and Escape would otherwise find something to end.
  c().turn_state.reset();
  events();
  c().on_input(Input{InputKind::Escape, 0, 0});
  EXPECT_TRUE(events().empty());
  start(std::nullopt);
  c().on_input(Input{InputKind::Escape, 0, 0});
  EXPECT_FALSE(c().walk);
  auto got = events();
  EXPECT_EQ(phases(got), std::vector<std::string>{"idle"});
  EXPECT_EQ(payloads(got, "zolt://home").size(), 1u);

  // During dictation by tap it cancels the dictation.
  press();
  // press() has begun the listening; the flag alone turns it into dictation by tap.
  c().dictating_by_tap = true;
  events();
  c().on_input(Input{InputKind::Escape, 0, 0});
  EXPECT_FALSE(c().dictating_by_tap);
  EXPECT_FALSE(c().hearing);
  EXPECT_EQ(payloads(events(), "zolt://caption").back(), notice("Dictation cancelled."));
}

}  // namespace
}  // namespace zolt::controller::testing
