// The card: where it goes, the code-fix actions and their task, the messages
// of the web front end, taps and dictation's result.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Fields not named here keep their defaults, so whole-struct comparisons also check that parsing
// leaves those alone.
Fix make_fix(std::uint32_t line, std::uint32_t line_end, std::string why, std::string before,
             std::string after) {
  Fix fix;
  fix.line = line;
  fix.line_end = line_end;
  fix.why = std::move(why);
  fix.before = std::move(before);
  fix.after = std::move(after);
  return fix;
}

// ---- Placement -------------------------------------------------------------

struct PlaceCase {
  const char* name;
  Region anchor;
  win::imp::Screen display;
  std::int32_t w, h;
  CardPlace want;
};
void PrintTo(const PlaceCase& k, std::ostream* os) {
  *os << k.name;
}

// Two rectangles of x, y, width and height, which are equal here and in the other displays of
// these rows.
const win::imp::Screen kFullHd{0, 0, 1920, 1080, 0, 0, 1920, 1080};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

// The card goes 24 to the right of the anchor, or 24 to its left when the right side has no room.
// It keeps 24 from the right and bottom edges, and the result is then clamped to at least 8 from
// the left and top, which wins when the card does not fit.
TEST_P(Placement, BesideTheAnchorAndOnTheDisplay) {
  const PlaceCase& k = GetParam();
  EXPECT_EQ(place_beside(k.anchor, k.display, k.w, k.h), k.want);
}

// Worked cases: 1000 + 412 + 24 = 1436, and 1436 + 460 = 1896 just meets 1920 - 24. From 1700 the
// right side overflows, so x is 1700 - 460 - 24 = 1216. The rounded row rounds x and width
// separately, 10 + 1 + 24 = 35, where rounding their sum would give 34.
INSTANTIATE_TEST_SUITE_P(
    Cards, Placement,
    ::testing::Values(
        PlaceCase{"right of the anchor", {100, 100, 200, 50}, kFullHd, 460, 300, {324, 100}},
        PlaceCase{"right edge exactly", {1000, 100, 412, 0}, kFullHd, 460, 300, {1436, 100}},
        PlaceCase{
            "left when the right overflows", {1700, 100, 100, 0}, kFullHd, 460, 300, {1216, 100}},
        PlaceCase{
            "clamped when neither side fits", {300, 100, 1500, 0}, kFullHd, 460, 300, {8, 100}},
        PlaceCase{
            "raised when the bottom overflows", {10, 900, 1, 0}, kFullHd, 460, 300, {35, 756}},
        PlaceCase{"kept off the top edge", {10, -50, 1, 0}, kFullHd, 360, 96, {35, 8}},
        PlaceCase{"rounded anchor", {9.5, 10.4, 0.5, 0}, kFullHd, 360, 96, {35, 10}},
        PlaceCase{"on a second display",
                  {2000, 50, 10, 0},
                  {1920, 0, 1280, 1024, 1920, 0, 1280, 1024},
                  460,
                  300,
                  {2034, 50}},
        PlaceCase{"bigger than its display",
                  {150, 60, 10, 0},
                  {100, 50, 400, 300, 100, 50, 400, 300},
                  460,
                  620,
                  {108, 58}},
        PlaceCase{"wider only",
                  {150, 60, 10, 0},
                  {100, 50, 400, 900, 100, 50, 400, 900},
                  460,
                  300,
                  {108, 60}}));

TEST(CardRules, FixesCardHeightCountsLinesAndFixes) {
  Fix one = make_fix(1, 1, "", "a", "b");
  Fix three = make_fix(1, 3, "", "a\nb\nc", "x\ny");
  // The height is 96, plus 19 for each line of before and after, plus 112 for each fix. One fix
  // with one line on both sides gives 96 + 38 + 112 = 246.
  EXPECT_EQ(fixes_card_height({one}), 96 + 19 * 2 + 112);
  EXPECT_EQ(fixes_card_height({one, three}), 96 + 19 * (2 + 5) + 112 * 2);
  // Twelve lines and three fixes would come to 96 + 228 + 336 = 660, so this shows the cap at 620.
  EXPECT_EQ(fixes_card_height({one, three, three}), 620);
}

TEST(CardRules, WhatsNewKeepsEightCleanLines) {
  // Mixes what has to be cleaned away: leading spaces, several bullet signs in a row, one of them
  // a multi-byte character, a carriage return, and lines that are empty or only spaces.
  std::string notes = "  * Faster start\n\n\u2022-* Darker dark mode\r\n   \n";
  for (int i = 3; i <= 12; ++i)
    notes += "- Item " + std::to_string(i) + "\n";
  auto lines = whats_new_lines(notes);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "Faster start");
  EXPECT_EQ(lines[1], "Darker dark mode");
  // Blank lines do not count towards the eight. Two named lines come first, then Item 3, so index
  // 7 is Item 8 and items 9 to 12 are cut.
  EXPECT_EQ(lines[7], "Item 8");
  EXPECT_TRUE(whats_new_lines("").empty());
  EXPECT_EQ(whats_new_lines("no bullets"), std::vector<std::string>{"no bullets"});
}

// ---- Reading fixes ---------------------------------------------------------

struct ParseCase {
  const char* name;
  json edit;
  std::optional<Fix> want;
};
void PrintTo(const ParseCase& k, std::ostream* os) {
  *os << k.name;
}

class ParseFix : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseFix, ReadsOneEdit) {
  EXPECT_EQ(parse_fix(GetParam().edit), GetParam().want);
}

// The smallest edit that parses. The rows below change one key at a time, so a refusal can be put
// down to that key.
const json kEdit = {{"lineStart", 4}, {"lineEnd", 6}, {"before", "a"}, {"after", "b"}};

// Takes the edit by value, so kEdit stays as it is. A discarded value, which is no real JSON
// value, asks for the key to be removed.
json with(json edit, const char* key, json value) {
  if (value.is_discarded()) {
    edit.erase(key);
  } else {
    edit[key] = std::move(value);
  }
  return edit;
}

// Line numbers must be non-negative integers and both texts must be strings, or the whole edit is
// refused. Only why is lenient: when missing or of another type it becomes empty.
INSTANTIATE_TEST_SUITE_P(
    Cards, ParseFix,
    ::testing::Values(
        ParseCase{"complete", with(kEdit, "why", "typo"), make_fix(4, 6, "typo", "a", "b")},
        ParseCase{"why is optional", kEdit, make_fix(4, 6, "", "a", "b")},
        ParseCase{"why that is not text", with(kEdit, "why", 3), make_fix(4, 6, "", "a", "b")},
        ParseCase{"negative line", with(kEdit, "lineStart", -1), std::nullopt},
        ParseCase{"fractional line", with(kEdit, "lineEnd", 6.5), std::nullopt},
        ParseCase{"line as text", with(kEdit, "lineStart", "4"), std::nullopt},
        ParseCase{"no after", with(kEdit, "after", json(json::value_t::discarded)), std::nullopt},
        ParseCase{"before not text", with(kEdit, "before", json::array()), std::nullopt},
        ParseCase{"not an object", json::array({1, 2}), std::nullopt}));

TEST(CardRules, FixLinesForApplyAndUndo) {
  Fix fix = make_fix(10, 12, "", "a\nb\nc", "x\ny\nz\nw");
  EXPECT_EQ(fix_lines(fix, 2, false), (FixJob{"a\nb\nc", 2, 10, 3, "x\ny\nz\nw"}));
  fix.applied_text = "x\ny\nz\nw\n";
  // Undo swaps the two texts and counts the lines of what was really inserted. The trailing
  // newline opens one more line, so four newlines make 5.
  EXPECT_EQ(fix_lines(fix, 2, true), (FixJob{"x\ny\nz\nw\n", 2, 10, 5, "a\nb\nc"}));
  // An end before the start names no lines: the editor refuses count 0.
  EXPECT_EQ(fix_lines(make_fix(9, 3, "", "a", "b"), 0, false).count, 0u);
}

// ---- The fix task ------------------------------------------------------------

TEST(FixTask, StopsAfterAFailureAndPausesBetweenSuccesses) {
  auto [tx, rx] = runtime::channel<Internal>();
  std::vector<runtime::Duration> pauses;
  std::vector<std::size_t> ran;
  std::vector<FixJob> jobs{
      {"a", 0, 40, 1, "A"}, {"b", 1, 25, 1, "B"}, {"c", 2, 10, 1, "C"}, {"d", 3, 5, 1, "D"}};
  // The edit and the pause are passed in as functions, so the test records both without an editor
  // and without waiting.
  apply_fixes_task(
      jobs, false, 7, tx,
      [&](const FixJob& job) {
        ran.push_back(job.index);
        return job.index == 2 ? edit::FixOutcome{false, "no"} : edit::FixOutcome{true, job.after};
      },
      [&](runtime::Duration d) { pauses.push_back(d); });
  EXPECT_EQ(ran, (std::vector<std::size_t>{0, 1, 2}));
  // One pause after each of the two successes and none after the failure. Job d is never tried.
  EXPECT_EQ(pauses, (std::vector<runtime::Duration>{200ms, 200ms}));
  std::vector<Internal> got;
  while (auto m = rx.try_recv())
    got.push_back(std::move(*m));
  // Three results, one for each job that ran, and then FixesDone, which is sent even though the
  // run broke off.
  ASSERT_EQ(got.size(), 4u);
  auto& third = std::get<internal::FixResult>(got[2]);
  EXPECT_EQ(third.index, 2u);
  EXPECT_EQ(third.result, std::unexpected(std::string("no")));
  // The card number given to the task comes back in its messages, which lets the controller tell a
  // current card's results from those of an older one.
  EXPECT_EQ(third.card, 7u);
  EXPECT_EQ(std::get<internal::FixesDone>(got[3]).card, 7u);
}

// The receiver is destroyed before the task starts, so no result can be delivered. Both edits must
// still run, and the call must return.
TEST(FixTask, AClosedQueueStillEndsTheTask) {
  auto [tx, rx] = runtime::channel<Internal>();
  { auto drop = std::move(rx); }
  int ran = 0;
  apply_fixes_task(
      {{"a", 0, 1, 1, "A"}, {"b", 1, 2, 1, "B"}}, true, 1, tx,
      [&](const FixJob&) {
        ++ran;
        return edit::FixOutcome{true, "x"};
      },
      [](runtime::Duration) {});
  EXPECT_EQ(ran, 2);
}

// ---- Fix actions through the controller ------------------------------------

json edit_json(std::uint32_t start, std::uint32_t end, std::string before, std::string after) {
  return {{"lineStart", start}, {"lineEnd", end}, {"before", before}, {"after", after}};
}

class FixCardTest : public ControllerTest {
 protected:
  // Opens a card of the edits, as a playing proposal does, and forgets what
  // that emitted.
  void open(std::vector<json> edits) {
    // Builds a JSON array from the edits and then empties the event and shell logs, so a test sees
    // only what its own actions cause.
    json list = json::array();
    for (auto& e : edits)
      list.push_back(e);
    c().open_fix_card(Proposal{"app.py", list, capture::Rect{100, 200, 300, 40}});
    events();
    fakes.shell->take();
  }
  // The button, then the task it started, then its results.
  void press(std::optional<std::size_t> index, const char* action) {
    // The action only queues a task. run_tasks performs the edits, which post their results, and
    // drain lets the controller handle them. Tests that need the state in between call these steps
    // themselves.
    c().on_ui(ui::FixAction{index, action});
    run_tasks();
    drain();
  }
  // In card order, whatever order the fixes were applied in.
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (auto& f : c().fix_card->fixes)
      out.push_back(f.status);
    return out;
  }
  // In the order the desktop was asked to edit, which is how the tests see the running order.
  std::vector<std::uint32_t> starts_applied() {
    std::vector<std::uint32_t> out;
    for (auto& job : fakes.desktop->fix_calls)
      out.push_back(job.start);
    return out;
  }
  // The last fixes card sent to the card window.
  json last_card(const std::vector<Event>& got) {
    auto cards = payloads(got, "card zolt://card");
    // Without a card event this is a null value, so indexing it gives null and the comparison
    // fails instead of reading past the end.
    return cards.empty() ? json() : cards.back();
  }
};

TEST_F(FixCardTest, AProposalOpensTheCardBesideItsCode) {
  // The middle edit has a text for a line number and is dropped, while its neighbours still open
  // the card.
  c().open_fix_card(
      Proposal{"app.py",
               {edit_json(3, 4, "a\nb", "c"), json{{"lineStart", "x"}}, edit_json(9, 9, "d", "e")},
               capture::Rect{100, 200, 300, 40}});
  ASSERT_TRUE(c().fix_card);
  EXPECT_EQ(c().fix_card->fixes.size(), 2u);
  // Three lines for the first fix and two for the other: 96 + 95 + 224 = 415. The card's x is 100
  // + 300 + 24 = 424, beside the proposal's rectangle.
  std::int32_t height = 96 + 19 * (3 + 2) + 112 * 2;
  EXPECT_EQ(fakes.shell->take(),
            std::vector<std::string>{"show card 424,200 460x" + std::to_string(height)});
  json card = last_card(events());
  EXPECT_EQ(card["mode"], "fixes");
  EXPECT_EQ(card["file"], "app.py");
  EXPECT_EQ(card["busy"], false);
  // n counts the fixes that were kept, starting at 1, so the third edit of the proposal is shown
  // as number 2.
  EXPECT_EQ(card["fixes"][1], (json{{"n", 2},
                                    {"line", 9},
                                    {"lineEnd", 9},
                                    {"why", ""},
                                    {"before", "d"},
                                    {"after", "e"},
                                    {"status", "pending"},
                                    {"note", ""}}));
  // The shell keeps the same payload that was sent to the window, so the two must not drift apart.
  EXPECT_EQ(fakes.shell->stored, card);
  EXPECT_EQ(c().card.mode, "fixes");

  // Nothing readable: no card, the old one stays.
  c().open_fix_card(Proposal{"other.py", json::array({json{{"lineStart", 1}}}), std::nullopt});
  EXPECT_EQ(c().fix_card->file, "app.py");
}

TEST_F(FixCardTest, ApplyAllGoesFromTheHighestLineDown) {
  open({edit_json(10, 10, "a", "A"), edit_json(40, 40, "b", "B"), edit_json(25, 25, "c", "C")});
  c().on_ui(ui::FixAction{std::nullopt, "apply_all"});
  // The statuses and the busy flag change before the task has run, so the card shows the work at
  // once.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applying", "applying", "applying"}));
  EXPECT_TRUE(c().fix_card->busy);
  EXPECT_EQ(last_card(events())["busy"], true);
  run_tasks();
  drain();
  // Working upwards means an edit that changes the line count cannot shift the lines of those
  // still to come.
  EXPECT_EQ(starts_applied(), (std::vector<std::uint32_t>{40, 25, 10}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applied", "applied", "applied"}));
  // Holds indices in the order they were applied, so its last entry is the one undo takes back
  // first.
  EXPECT_EQ(c().fix_card->applied, (std::vector<std::size_t>{1, 2, 0}));
  EXPECT_FALSE(c().fix_card->busy);
}

TEST_F(FixCardTest, AnApplyMovesTheFixesBelowIt) {
  open({edit_json(10, 12, "a\nb\nc", "new"), edit_json(20, 21, "x\ny", "z"),
        edit_json(5, 5, "p", "q")});
  // The editor reports five lines although the fix asked for one. The controller has to go by the
  // reported text, not by the fix's own after.
  fakes.desktop->fix_outcomes = {{true, "1\n2\n3\n4\n5"}};
  press(0, "apply");
  const auto& fixes = c().fix_card->fixes;
  EXPECT_EQ(fixes[0].line_end, 14u);
  EXPECT_EQ(fixes[0].applied_text, "1\n2\n3\n4\n5");
  EXPECT_EQ(fixes[1].line, 22u);
  EXPECT_EQ(fixes[1].line_end, 23u);
  EXPECT_EQ(fixes[2].line, 5u);
  EXPECT_EQ(fakes.desktop->fix_calls[0], (FixJob{"a\nb\nc", 0, 10, 3, "new"}));

  // Its undo puts the three lines back and moves the fix below up again.
  fakes.desktop->fix_outcomes = {{true, "a\nb\nc"}};
  press(std::nullopt, "undo");
  // Undo has to look for the text that was really inserted, over its 5 lines, since "new" never
  // stood there as such.
  EXPECT_EQ(fakes.desktop->fix_calls[1], (FixJob{"1\n2\n3\n4\n5", 0, 10, 5, "a\nb\nc"}));
  EXPECT_EQ(fixes[0].status, "pending");
  EXPECT_EQ(fixes[0].note, "Undone.");
  // Going from five lines back to three shifts by -2, which restores the original numbers for this
  // fix and the one below it.
  EXPECT_EQ(fixes[0].line_end, 12u);
  EXPECT_TRUE(fixes[0].applied_text.empty());
  EXPECT_EQ(fixes[1].line, 20u);
  EXPECT_TRUE(c().fix_card->applied.empty());
}

TEST_F(FixCardTest, AShrinkingFixMovesOnlyTheFixesPastItsLines) {
  open({edit_json(1, 6, "a\nb\nc\nd\ne\nf", "g"), edit_json(3, 3, "c", "C"),
        edit_json(9, 10, "x\ny", "z")});
  press(0, "apply");
  const auto& fixes = c().fix_card->fixes;
  EXPECT_EQ(fixes[0].line_end, 1u);
  EXPECT_EQ(fixes[1].line, 3u);  // inside the replaced lines
  EXPECT_EQ(fixes[2].line, 4u);
  EXPECT_EQ(fixes[2].line_end, 5u);
}

TEST_F(FixCardTest, AFailureStopsTheRestWhichGoBack) {
  open({edit_json(30, 30, "a", "A"), edit_json(20, 20, "b", "B"), edit_json(10, 10, "c", "C")});
  fakes.desktop->fix_outcomes = {{true, "A"}, {false, "Those lines don't match."}};
  press(std::nullopt, "apply_all");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applied", "failed", "pending"}));
  EXPECT_EQ(c().fix_card->fixes[1].note, "Those lines don't match.");
  EXPECT_EQ(starts_applied(), (std::vector<std::uint32_t>{30, 20}));
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"),
            just(json{{"kind", "notice"}, {"text", "Those lines don't match."}}));
  EXPECT_EQ(last_card(got)["busy"], false);

  // "apply" retries the failed one; "apply_all" would not.
  press(1, "apply");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applied", "applied", "pending"}));
}

TEST_F(FixCardTest, UndoTakesBackTheLastAppliedFirst) {
  open({edit_json(10, 10, "a", "A"), edit_json(20, 20, "b", "B")});
  press(1, "apply");
  press(0, "apply");
  EXPECT_EQ(c().fix_card->applied, (std::vector<std::size_t>{1, 0}));
  press(std::nullopt, "undo");
  // Fix 1 was applied before fix 0, so fix 0 is undone first although it comes first on the card.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "applied"}));
  press(std::nullopt, "undo");
  EXPECT_EQ(statuses(), (std::vector<std::string>{"pending", "pending"}));
  // Nothing applied: nothing to undo, no task.
  c().on_ui(ui::FixAction{std::nullopt, "undo"});
  EXPECT_EQ(fakes.tasks->size(), 0u);

  // A failed undo leaves the fix applied.
  press(0, "apply");
  fakes.desktop->fix_outcomes = {{false, "Undo failed."}};
  // The fix's text is still in the editor after a failed undo, so its status stays applied and
  // only the note tells what happened.
  press(0, "undo");
  EXPECT_EQ(c().fix_card->fixes[0].status, "applied");
  EXPECT_EQ(c().fix_card->fixes[0].note, "Undo failed.");
}

TEST_F(FixCardTest, SkipChangesOnlyPendingOrFailedButAlwaysRefreshes) {
  open({edit_json(10, 10, "a", "A"), edit_json(20, 20, "b", "B")});
  press(0, "apply");
  events();
  fakes.shell->take();  // the tick's ordering of the card window
  // An applied fix, an index past the end and no index at all: none may change a status, yet each
  // still sends the card once.
  for (std::optional<std::size_t> index :
       {std::optional<std::size_t>(0), std::optional<std::size_t>(7),
        std::optional<std::size_t>()}) {
    c().on_ui(ui::FixAction{index, "skip"});
    EXPECT_EQ(payloads(events(), "card zolt://card").size(), 1u);
  }
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applied", "pending"}));
  c().on_ui(ui::FixAction{1, "skip"});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"applied", "skipped"}));
  // A refresh leaves the window and the slot alone.
  EXPECT_TRUE(fakes.shell->take().empty());
  events();
  // Unknown actions and a skipped fix's apply do nothing.
  c().on_ui(ui::FixAction{1, "apply"});
  c().on_ui(ui::FixAction{0, "paste"});
  // A refused action starts no task and, unlike skip, does not resend the card either.
  EXPECT_EQ(fakes.tasks->size(), 0u);
  EXPECT_TRUE(events().empty());
}

struct AllowCase {
  const char* name;
  json allow;
  bool applies;
};
void PrintTo(const AllowCase& k, std::ostream* os) {
  *os << k.name;
}

class AllowCodeEdits : public FixCardTest, public ::testing::WithParamInterface<AllowCase> {};

TEST_P(AllowCodeEdits, OnlyFalseRefuses) {
  const AllowCase& k = GetParam();
  // Discarded stands for a setting that was never written, so the key is left out of the fake
  // settings altogether.
  if (!k.allow.is_discarded()) fakes.settings->ui["allowCodeEdits"] = k.allow;
  open({edit_json(10, 10, "a", "A")});
  c().on_ui(ui::FixAction{0, "apply"});
  EXPECT_EQ(fakes.tasks->size(), k.applies ? 1u : 0u);
  auto captions = payloads(events(), "zolt://caption");
  if (k.applies) {
    EXPECT_TRUE(captions.empty());
  } else {
    EXPECT_EQ(captions, just(json{{"kind", "notice"},
                                  {"text",
                                   "Changing your code is off in Settings. Turn it on under "
                                   "General, or copy the fix across yourself."}}));
    // The refused fix stays pending, so it can still be applied once the setting is turned on.
    EXPECT_EQ(c().fix_card->fixes[0].status, "pending");
  }
}

// Only the JSON value false refuses. A missing key, null and even the text "false" count as
// allowed.
INSTANTIATE_TEST_SUITE_P(
    Cards, AllowCodeEdits,
    ::testing::Values(AllowCase{"missing", json(json::value_t::discarded), true},
                      AllowCase{"true", true, true}, AllowCase{"a text", "false", true},
                      AllowCase{"null", nullptr, true}, AllowCase{"false", false, false}));

TEST_F(FixCardTest, ABlockedFrontAppGetsNoKeys) {
  open({edit_json(10, 10, "a", "A")});
  fakes.desktop->blocked = "1Password";
  c().on_ui(ui::FixAction{0, "apply"});
  // The front app is checked before a task is made, so no edit is even queued.
  EXPECT_EQ(fakes.tasks->size(), 0u);
  EXPECT_EQ(payloads(events(), "zolt://caption"),
            just(json{{"kind", "notice"},
                      {"text", "I won't type into 1Password: it's on the blocked list."}}));
}

TEST_F(FixCardTest, BusyCardsTakeNoSecondTaskButCanBeSkippedOrClosed) {
  open({edit_json(10, 10, "a", "A"), edit_json(20, 20, "b", "B")});
  c().on_ui(ui::FixAction{0, "apply"});
  c().on_ui(ui::FixAction{1, "apply"});
  c().on_ui(ui::FixAction{std::nullopt, "apply_all"});
  // The first task has not run yet, so the card is busy and the two later requests are dropped
  // rather than lined up behind it.
  EXPECT_EQ(fakes.tasks->size(), 1u);
  // Skipping and closing need no editor, so they stay open to the user while a task is pending.
  c().on_ui(ui::FixAction{1, "skip"});
  EXPECT_EQ(c().fix_card->fixes[1].status, "skipped");

  c().on_ui(ui::FixAction{std::nullopt, "close"});
  EXPECT_FALSE(c().fix_card);
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://home"), just(json::object()));
  EXPECT_EQ(payloads(got, "zolt://clear"), just(json{{"keepDrawing", true}, {"keepMarks", false}}));
  // The task's results after the close change nothing and say nothing.
  run_tasks();
  drain();
  EXPECT_FALSE(c().fix_card);
  EXPECT_TRUE(payloads(events(), "zolt://caption").empty());
}

TEST_F(FixCardTest, ANewerProposalIgnoresTheOlderCardsTask) {
  open({edit_json(10, 10, "a", "A")});
  fakes.desktop->fix_outcomes = {{false, "Old card's failure."}};
  // Queued but not run, so its failure arrives only after the second card has replaced the first.
  c().on_ui(ui::FixAction{0, "apply"});
  open({edit_json(3, 3, "x", "X")});
  run_tasks();
  drain();
  // Both cards have a fix at index 0, so the index alone would mark the wrong one. The card number
  // keeps the old failure away from the new card's status, busy flag and captions.
  EXPECT_EQ(statuses(), std::vector<std::string>{"pending"});
  EXPECT_FALSE(c().fix_card->busy);
  EXPECT_TRUE(payloads(events(), "zolt://caption").empty());
  // And it can start its own task straight away.
  press(0, "apply");
  EXPECT_EQ(statuses(), std::vector<std::string>{"applied"});
}

TEST_F(FixCardTest, SpokenUndoTakesBackTheLastFix) {
  open({edit_json(10, 10, "a", "A")});
  press(0, "apply");
  // The running turn carries the same number as the spoken command. The words then take the same
  // path as the undo button pressed without an index.
  c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
  c().match_spoken_command(5, "undo that", false);
  run_tasks();
  drain();
  EXPECT_EQ(statuses(), std::vector<std::string>{"pending"});
}

// ---- The card's placement through the controller ---------------------------

TEST_F(ControllerTest, ACardWithoutADisplayUsesFullHdAndNeedsItsWindow) {
  fakes.desktop->display.reset();
  // With no display known the card is placed as on 1920 by 1080. The right side overflows, so x is
  // 1900 - 360 - 24 = 1516. The bottom does too, so y is 1080 - 96 - 24 = 960.
  fakes.desktop->at = std::pair{1900.4, 1070.0};
  c().taps.push_back({"build", "Your build is done.", "All green"});
  c().deliver_taps();
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"show card 1516,960 360x96"});
  EXPECT_EQ(c().card.rect, (Region{1516, 960, 360, 96}));

  fakes.shell->card_window = false;
  c().hide_card();
  fakes.shell->take();
  // Without a card window nothing may be marked visible, or later steps would act on a card that
  // is not there.
  c().show_card({{"mode", "tap"}}, 360, 96, std::nullopt);
  EXPECT_TRUE(fakes.shell->take().empty());
  EXPECT_FALSE(c().card.visible);
}

TEST_F(ControllerTest, TapsWaitForAnIdleMomentAndTimeOut) {
  c().taps.push_back({"build", "Your build is done.", "All green"});
  // An open fix card, a waiting walk and a hearing session are each set up alone, so each one by
  // itself has to hold the tap back.
  c().fix_card = FixCard{};
  c().deliver_taps();
  c().fix_card.reset();
  c().walk = Walk{};
  c().walk->waiting = true;
  c().deliver_taps();
  c().walk.reset();
  c().hearing = HearingSession{};
  c().deliver_taps();
  c().hearing.reset();
  EXPECT_EQ(c().taps.size(), 1u);
  EXPECT_TRUE(wires.sent().empty());

  // With nothing in the way the tap leaves the queue, its line is sent to be spoken and its card
  // is stored, all in one call.
  c().deliver_taps();
  EXPECT_TRUE(c().taps.empty());
  auto sent = wires.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["t"], "say");
  EXPECT_EQ(sent[0]["text"], "Your build is done.");
  EXPECT_EQ(fakes.shell->stored, (json{{"mode", "tap"},
                                       {"job", "build"},
                                       {"line", "Your build is done."},
                                       {"summary", "All green"}}));
  EXPECT_EQ(c().card.mode, "tap");
  events();
  drain();
  // The timeout falls between 13 and 14 seconds after the tap was shown, and it names the job so
  // that the front end knows which tap has ended.
  clock.advance(13s);
  drain();
  EXPECT_TRUE(payloads(events(), "zolt://card-timeout").empty());
  clock.advance(1s);
  drain();
  EXPECT_EQ(payloads(events(), "zolt://card-timeout"), just(json{{"job", "build"}}));
}

// ---- The other arms of the web front end -----------------------------------

TEST_F(ControllerTest, DraggingTheCardMovesItsWindowRounded) {
  // No card is showing yet, so a drag must not move a window.
  c().on_ui(ui::DragCard{5, 5});
  EXPECT_TRUE(fakes.shell->take().empty());
  c().place_card({{"mode", "tap"}}, 100, 200, 360, 96);
  fakes.shell->take();
  c().on_ui(ui::DragCard{10.5, -20.5});
  // The exact position is kept and rounded only for the window: 110.5 + 0.25 = 110.75, shown as
  // 111. Storing the rounded value would let errors build up over many small drags.
  c().on_ui(ui::DragCard{0.25, 0});
  EXPECT_EQ(fakes.shell->take(),
            (std::vector<std::string>{"move card 111,180 360x96", "move card 111,180 360x96"}));
  EXPECT_EQ(c().card.rect, (Region{110.75, 179.5, 360, 96}));
}

TEST_F(ControllerTest, TapOpenHidesTheCardAndOpensTheJob) {
  c().place_card({{"mode", "tap"}}, 1, 2, 3, 4);
  fakes.shell->take();
  c().on_ui(ui::TapOpen{"build"});
  // The card is hidden before the job opens, and the list checks that order too.
  EXPECT_EQ(fakes.shell->take(), (std::vector<std::string>{"hide card", "jobs build"}));
  EXPECT_FALSE(c().card.visible);
}

TEST_F(ControllerTest, TheDrawingAndItsToolbarMoveTogether) {
  c().on_ui(ui::DrawingShown{"Tide chart", 300.9, 200.2, 500.7, 400});
  // Here fractions are cut off, not rounded: 300.9 becomes 300. The toolbar takes the drawing's
  // width but has its own height of 36.
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"show card 300,200 500x36"});
  EXPECT_EQ(fakes.shell->stored, (json{{"mode", "drawing"}, {"title", "Tide chart"}}));
  EXPECT_TRUE(c().drawing.shown);
  EXPECT_FALSE(c().drawing.pinned);
  events();

  clock.advance(5s);
  c().on_ui(ui::DragDrawing{10, -5});
  EXPECT_EQ(c().drawing.panel->x, 310.9);
  // Dragging counts as use and restarts the time after which an unpinned drawing is put away.
  EXPECT_EQ(c().drawing.since, clock.now());
  EXPECT_EQ(c().card.rect, (Region{310, 195, 500, 36}));
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"move card 310,195 500x36"});
  auto moved = payloads(events(), "zolt://drawing-move");
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0]["dx"], 10.0);
  EXPECT_EQ(moved[0]["y"], 195.2);

  // Not shown: no move.
  c().drawing.shown = false;
  c().on_ui(ui::DragDrawing{10, 10});
  EXPECT_TRUE(events().empty());
}

TEST_F(ControllerTest, APinnedDrawingStaysAndUnpinningRestartsItsMinute) {
  c().on_ui(ui::DrawingShown{"Plan", 0, 0, 100, 100});
  c().on_ui(ui::PinDrawing{true});
  // Five minutes of ticks, far past the minute an unpinned drawing gets.
  for (int i = 0; i < 100; ++i) {
    clock.advance(3s);
    c().on_tick();
  }
  EXPECT_TRUE(c().drawing.shown);
  c().on_ui(ui::PinDrawing{false});
  // The minute counts from the unpinning. Counted from when the drawing was shown it would have
  // run out long ago, and the first tick would hide it.
  clock.advance(59s);
  c().on_tick();
  EXPECT_TRUE(c().drawing.shown);
  clock.advance(2s);
  fakes.shell->take();
  c().on_tick();
  EXPECT_FALSE(c().drawing.shown);
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"hide card"});
}

TEST_F(ControllerTest, SavingTheDrawingShowsWhereItWent) {
  c().on_ui(ui::SaveDrawingNow{});
  EXPECT_EQ(payloads(events(), "zolt://save-drawing"), just(json::object()));

  // No toolbar and no spoken save: nothing shown.
  c().drawing.panel = Drawing{"Plan", 10, 20, 300, 200};
  c().on_ui(ui::DrawingSaved{"/p/a.png"});
  EXPECT_TRUE(fakes.shell->take().empty());

  // A spoken save: the card and a spoken line, once.
  c().drawing.save_requested = true;
  c().on_ui(ui::DrawingSaved{"/p/b.png"});
  EXPECT_EQ(fakes.shell->stored,
            (json{{"mode", "saved"}, {"title", "Plan"}, {"path", "/p/b.png"}}));
  EXPECT_FALSE(c().drawing.save_requested);
  auto sent = wires.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["text"], "Saved it to your Pictures folder.");

  // From the toolbar: the card only.
  c().turn_state.reset();
  // The saved card has replaced the toolbar, so the mode is set back to what it is while the
  // toolbar shows.
  c().card.mode = "drawing";
  c().on_ui(ui::DrawingSaved{"/p/c.png"});
  EXPECT_EQ(fakes.shell->stored["path"], "/p/c.png");
  EXPECT_TRUE(wires.sent().empty());
}

TEST_F(ControllerTest, ClosingTheDrawingEndsTheTurnAndItsCard) {
  c().on_ui(ui::DrawingShown{"Plan", 0, 0, 100, 100});
  c().on_ui(ui::PinDrawing{true});
  c().turn_state = new_turn(3, TurnKind::Ask, 0, clock);
  fakes.shell->take();
  events();
  // Closing overrides the pin and also ends the running turn, which is recorded as interrupted.
  // Unlike closing a fix card, the clear sent here does not keep the drawing.
  c().on_ui(ui::CloseDrawing{});
  EXPECT_FALSE(c().turn_state);
  EXPECT_FALSE(c().drawing.pinned);
  EXPECT_FALSE(c().drawing.shown);
  EXPECT_EQ(c().handle().turn_metrics().at(0).outcome, "interrupted");
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption").back(), (json{{"kind", "clear"}, {"text", ""}}));
  EXPECT_EQ(phases(got).back(), "idle");
  EXPECT_EQ(payloads(got, "zolt://clear").back(),
            (json{{"keepDrawing", false}, {"keepMarks", false}}));
  EXPECT_FALSE(c().card.visible);
}

TEST_F(ControllerTest, SayAsksForAVoicedLine) {
  c().on_ui(ui::Say{"Welcome back."});
  // at() throws when nothing was sent, which fails the test instead of reading past the end.
  EXPECT_EQ(wires.sent().at(0)["text"], "Welcome back.");
}

TEST_F(ControllerTest, WhatsNewSitsInTheCornerOfTheFirstDisplay) {
  std::string notes;
  for (int i = 1; i <= 12; ++i)
    notes += "* Change " + std::to_string(i) + "\n";
  c().on_ui(ui::WhatsNew{"2.1.0", notes});
  EXPECT_TRUE(fakes.shell->take().empty());  // no visible frame known

  // The frame ends at x 1920 and y 24 + 1056 = 1080. The card keeps 32 from both edges: 1920 - 380
  // - 32 = 1508 and 1080 - 438 - 32 = 610.
  fakes.context->screen = Region{0, 24, 1920, 1056};
  c().on_ui(ui::WhatsNew{"2.1.0", notes});
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"show card 1508,610 380x438"});
  EXPECT_EQ(fakes.shell->stored["notes"].size(), 8u);
  EXPECT_EQ(fakes.shell->stored["version"], "2.1.0");
  EXPECT_EQ(c().card.mode, "whatsnew");
}

TEST_F(ControllerTest, TheFirstMarkIsTimedOnceAndStartsThePageWatch) {
  c().turn_state = new_turn(4, TurnKind::Ask, 0, clock);
  c().turn_state->front_window =
      win::imp::FrontWindow{"editor", "● main.cpp", 77, {10, 20, 800, 600}};
  clock.advance(1500ms);
  c().on_ui(ui::MarkShown{4});
  clock.advance(1s);
  c().on_ui(ui::MarkShown{4});
  // The second mark came at 2500 ms and must not replace the first one's 1500.
  EXPECT_EQ(c().turn_state->times.first_mark, 1500u);
  ASSERT_TRUE(c().page_watch);
  EXPECT_EQ(c().page_watch->window, 77);
  // The watch keeps the title without the leading dot that the window showed.
  EXPECT_EQ(c().page_watch->title, "main.cpp");

  // No window number: no watch.
  c().page_watch.reset();
  c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
  // Window number 0 names no window, so there is nothing to watch.
  c().turn_state->front_window = win::imp::FrontWindow{"editor", "x", 0, {}};
  c().on_ui(ui::MarkShown{5});
  EXPECT_FALSE(c().page_watch);
}

TEST_F(ControllerTest, ALateMarkOfAFinishedTurnGoesToItsNewestUnmarkedRecord) {
  auto at = static_cast<std::uint64_t>(clock.unix_millis());
  auto times = [](std::uint32_t turn, std::uint64_t at) {
    TurnTimes t;
    t.turn = turn;
    t.at = at;
    return t;
  };
  TurnTimes older = times(6, at - 9000);
  // This is the newest record of turn 6, but it already has a mark, so the late one must pass over
  // it to the older record.
  TurnTimes marked = times(6, at - 500);
  marked.first_mark = 100;
  TurnTimes future = times(7, at + 5000);
  c().metrics->add(older);
  c().metrics->add(marked);
  c().metrics->add(future);
  // The time is now at + 2000. For the older record that is 2000 + 9000 = 11000 ms. The record of
  // turn 7 starts 3000 ms from now, and its negative difference becomes 0 instead of wrapping.
  // Turn 8 has no record and changes nothing.
  clock.advance(2s);
  c().on_ui(ui::MarkShown{6});
  c().on_ui(ui::MarkShown{7});
  c().on_ui(ui::MarkShown{8});
  auto list = c().metrics->copy();
  // The copy lists the newest record first, the reverse of the order in which they were added.
  EXPECT_EQ(list[0].first_mark, 0u);  // never below 0
  EXPECT_EQ(list[1].first_mark, 100u);
  EXPECT_EQ(list[2].first_mark, 11000u);
}

// ---- Dictation's result ------------------------------------------------------

struct DictatedCase {
  // The code that the fake desktop returns from dictation; the caption's kind and text follow from
  // it.
  std::uint8_t result;
  const char* text;
  const char* kind;
};

class Dictated : public ControllerTest, public ::testing::WithParamInterface<DictatedCase> {};

TEST_P(Dictated, CaptionsAndClosesTheTurn) {
  const DictatedCase& k = GetParam();
  fakes.desktop->dictated = k.result;
  c().turn_state = new_turn(9, TurnKind::Dictate, 0, clock);
  c().match_spoken_command(9, "hello there", true);
  run_tasks();
  drain();
  // The desktop is asked in each case, since a refusal is known only from what that call returns.
  EXPECT_EQ(fakes.desktop->acts(), std::vector<std::string>{"dictate hello there"});
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"), just(json{{"kind", k.kind}, {"text", k.text}}));
  EXPECT_EQ(phases(got).back(), "idle");
  EXPECT_FALSE(c().turn_state);
  // The outcome is the same for success and refusal; only the caption tells them apart.
  EXPECT_EQ(c().handle().turn_metrics().at(0).outcome, "dictated");
}

// Code 0 clears the caption, 1 and 2 explain themselves as notices, and 3 is shown as an error.
INSTANTIATE_TEST_SUITE_P(
    Cards, Dictated,
    ::testing::Values(DictatedCase{0, "", "clear"},
                      DictatedCase{1, "That's a password box, so I didn't type into it.", "notice"},
                      DictatedCase{2, "I didn't catch any words.", "notice"},
                      DictatedCase{3, "That box wouldn't take typing.", "error"}));

}  // namespace
}  // namespace zolt::controller::testing
