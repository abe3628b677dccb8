// Messages from the backend: connection and token, job records, server-side
// transcripts, and the current turn's answer units with their geometry.
#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using Hold = FakeVoice::Hold;

// Feeds backend messages as JSON into on_server and checks what they cause: published events,
// changes to the turn's state, and holds and totals given to the fake voice. Messages about an
// answer carry a turn id and take effect only if that turn is the open one, so tests call
// open_turn first. Boxes in answer units are given in image pixels and come out as screen
// rectangles, using the geometry stored with the turn. Reading events also empties them, so a test
// that checks several names keeps the result of one call.
capture::Capture two_images() {
  capture::Capture cap;
  cap.screen = {"screen", {}, "", {100, 50, 200, 100}, 400, 200};
  cap.zoom = capture::Jpeg{"zoom", {}, "note", {150, 60, 100, 50}, 300, 150};
  cap.display_x = 100;
  cap.display_y = 50;
  cap.display_width = 200;
  cap.display_height = 100;
  cap.words = std::make_shared<ocr::Words>();
  return cap;
}

json rect(double x, double y, double w, double h) {
  return {{"h", h}, {"w", w}, {"x", x}, {"y", y}};
}
const json kMonitor = rect(100, 50, 200, 100);

class ServerTest : public ControllerTest {
 protected:
  // Turn 5, its request sent with a look of two images.
  void open_turn() {
    c().turn_counter = 5;
    c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
    // The screen image has 400 by 200 pixels for a display of 200 by 100 at (100, 50), so pixel
    // (x, y) lands at (100 + x / 2, 50 + y / 2).
    c().turn_state->look_geometry = two_images();
    c().turn_state->awaiting_answer = true;
  }
  void server(json message) { c().on_server(std::move(message)); }
  // The id is fixed to 5, so the unit reaches a turn made by open_turn and is dropped otherwise.
  json unit(json fields) {
    fields["t"] = "unit";
    fields["id"] = 5;
    return fields;
  }
  // The "unit" of each "zolt://prepare".
  std::vector<json> prepared() {
    // Takes all waiting events, so a test that needs others as well must call events itself and
    // pick from the result.
    std::vector<json> out;
    for (const json& p : payloads(events(), "zolt://prepare")) {
      EXPECT_EQ(p["turn"], 5);
      out.push_back(p["unit"]);
    }
    return out;
  }
};

TEST_F(ServerTest, HelloJobsAndLinkState) {
  open_turn();
  server({{"t", "hello"}, {"id", 5}});
  EXPECT_TRUE(events().empty());
  // With the turn still waiting for its answer, the link message that counts as down would end it
  // and add events to the list.
  c().turn_state.reset();
  server({{"t", "job"}, {"job", {{"id", "j1"}, {"state", "running"}}}});
  server({{"t", "job"}});
  server({{"t", "link"}, {"up", true}});
  // Text is not a boolean and counts as down.
  server({{"t", "link"}, {"up", "yes"}});
  auto got = events();
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://job", "zolt://link", "zolt://link"}));
  EXPECT_EQ(got[0].payload, (json{{"id", "j1"}, {"state", "running"}}));
  EXPECT_EQ(got[1].payload, (json{{"up", true}}));
  EXPECT_EQ(got[2].payload, (json{{"up", false}}));
}

TEST_F(ServerTest, TokensArePublishedOnlyWhenTheyAreText) {
  EXPECT_FALSE(c().zero_retention->load());
  server({{"t", "stt_token"}, {"token", "tok-1"}, {"zeroRetention", true}});
  EXPECT_EQ(c().stt_token.peek(), "tok-1");
  EXPECT_TRUE(c().zero_retention->load());
  // A null token voids the whole message: its zeroRetention of false is ignored along with it.
  server({{"t", "stt_token"}, {"token", nullptr}, {"zeroRetention", false}});
  EXPECT_EQ(c().stt_token.peek(), "tok-1");
  EXPECT_TRUE(c().zero_retention->load());
  // With a valid token, a missing zeroRetention means false and does not keep the earlier true.
  server({{"t", "stt_token"}, {"token", "tok-2"}});
  EXPECT_EQ(c().stt_token.peek(), "tok-2");
  EXPECT_FALSE(c().zero_retention->load());
}

TEST_F(ServerTest, EverySessionSeesTheZeroRetentionOfTheLatestToken) {
  // Pressed before any token came: the one that arrives later still decides.
  press();
  // The session holds a shared pointer to the flag rather than a copy of its value, so a later
  // token changes what it reads. The const keeps the session from writing through it.
  std::shared_ptr<const std::atomic<bool>> flag = fakes.stt->last().zero_retention;
  ASSERT_TRUE(flag);
  EXPECT_FALSE(flag->load());
  server({{"t", "stt_token"}, {"token", "tok-1"}, {"zeroRetention", true}});
  EXPECT_TRUE(flag->load());
  server({{"t", "stt_token"}, {"token", "tok-2"}, {"zeroRetention", false}});
  EXPECT_FALSE(flag->load());
}

TEST_F(ServerTest, MessagesForAnotherTurnOrNoTurnAreDropped) {
  server(unit({{"i", 0}, {"caption", "hi"}}));
  open_turn();
  server({{"t", "unit"}, {"id", 4}, {"caption", "old"}});
  // The id must be a number equal to the turn's: neither a sign nor quotes are stripped to make a
  // 5.
  server({{"t", "unit"}, {"id", -5}, {"caption", "negative"}});
  server({{"t", "unit"}, {"id", "5"}, {"caption", "text id"}});
  server(json::array({1, 2}));
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(c().turn_state->captions.empty());
}

TEST_F(ServerTest, UnitTargetsAndMarksBecomeScreenRectangles) {
  open_turn();
  // The word list sits behind a shared pointer and can be filled after the look is in place. Words
  // are in screen coordinates, unlike the boxes below, which are corner pairs in image pixels.
  c().turn_state->look_geometry->words->set({ocr::Word{"Save", 124, 62, 30, 16, 1}});
  // Box {40, 20, 240, 120} maps to x 100 + 20, y 50 + 10, width 200 / 2 and height 100 / 2, giving
  // rect(120, 60, 100, 50), which replaces target. A mark that names no image is mapped on the
  // screen image. A box of three numbers gives no rect, but the mark itself stays.
  server(unit({{"i", 0},
               {"kind", "point"},
               {"caption", "This one."},
               {"target", {{"image", "screen"}, {"box", {40, 20, 240, 120}}}},
               {"extra", {{"kept", true}}},
               {"marks",
                {{{"kind", "circle"}, {"target", {{"box", {40, 20, 100, 50}}}}},
                 {{"kind", "arrow"}, {"target", {{"box", {40, 20, 100, 50}}}}},
                 {{"kind", "circle"}, {"target", {{"box", {1, 2, 3}}}}},
                 "not an object"}}}));
  auto units = prepared();
  ASSERT_EQ(units.size(), 1u);
  // The circle snaps to the word it covers; the arrow keeps its mapped box.
  json expected = unit({{"i", 0},
                        {"kind", "point"},
                        {"caption", "This one."},
                        {"rect", rect(120, 60, 100, 50)},
                        {"extra", {{"kept", true}}},
                        {"monitor", kMonitor},
                        {"marks",
                         {{{"kind", "circle"}, {"rect", rect(120, 62 - 2.88, 38, 16 + 5.76)}},
                          {{"kind", "arrow"}, {"rect", rect(120, 60, 30, 15)}},
                          {{"kind", "circle"}},
                          "not an object"}}});
  // The word is 30 by 16 at (124, 62). The circle adds 4 on the left and right, and 2.88, which is
  // 0.18 of the height, above and below.
  EXPECT_EQ(units[0], expected);
  EXPECT_EQ(c().turn_state->captions.at(0), "This one.");
}

TEST_F(ServerTest, UnitWithoutLookGeometryPassesThrough) {
  open_turn();
  // Without geometry nothing can be mapped, so target stays and neither rect nor monitor is added.
  c().turn_state->look_geometry.reset();
  json message = unit({{"i", 1}, {"caption", "x"}, {"target", {{"box", {1, 2, 3, 4}}}}});
  server(message);
  EXPECT_EQ(prepared(), just(message));
}

TEST_F(ServerTest, HoldOnlyRisesWithinATurn) {
  open_turn();
  fakes.context->drawings = {{"Tide chart", {{"kind", "line"}}}};
  // Each number is the hold after that unit, the largest so far. A reopen raises it to 30000 only
  // if its title finds a stored drawing: "the tide" finds Tide chart, while the unknown title
  // leaves 4500.
  const std::vector<std::tuple<json, std::uint64_t>> steps = {
      {{{"kind", "speech"}}, 1500},
      {{{"kind", "show"}}, 4500},
      {{{"kind", "point"}}, 4500},
      {{{"kind", "reopen"}, {"title", "no such drawing"}}, 4500},
      {{{"kind", "reopen"}, {"title", "the tide"}}, 30000},
      {{{"kind", "point"}}, 30000},
  };
  std::uint16_t i = 0;
  for (const auto& [fields, hold] : steps) {
    json message = unit(fields);
    message["i"] = i++;
    message["caption"] = "c";
    server(message);
    EXPECT_EQ(c().turn_state->hold_ms, hold) << fields.dump();
  }
  auto units = prepared();
  ASSERT_EQ(units.size(), steps.size());
  EXPECT_EQ(units[3]["title"], "no such drawing");
  EXPECT_FALSE(units[3].contains("drawing"));
  EXPECT_EQ(units[4]["title"], "Tide chart");
  EXPECT_EQ(units[4]["drawing"], (json{{"kind", "line"}}));
}

TEST_F(ServerTest, SilentUnitsHoldTheirPlaceInTheVoiceQueue) {
  open_turn();
  // A missing and an empty caption are treated alike: 900 ms are held at once, without waiting for
  // audio_end. Units with text get no hold until their audio turns out to be silent.
  server(unit({{"i", 0}}));
  server(unit({{"i", 1}, {"caption", ""}}));
  server(unit({{"i", 2}, {"caption", std::string(50, 'a')}}));
  server(unit({{"i", 3}, {"caption", std::string(500, 'a')}}));
  EXPECT_EQ(fakes.voice->holds, (std::vector<Hold>{{5, 0, 900}, {5, 1, 900}}));
  fakes.voice->holds.clear();
  server({{"t", "audio_end"}, {"id", 5}, {"i", 0}, {"voiced", false}});
  // Fifty characters hold 3000 ms, or 60 each. Five hundred would make 30000 and are cut to 6000,
  // and a unit with no known text gets 1200. A missing voiced counts as false, and a true one sets
  // the hold to 0.
  server({{"t", "audio_end"}, {"id", 5}, {"i", 2}, {"voiced", false}});
  server({{"t", "audio_end"}, {"id", 5}, {"i", 3}});
  server({{"t", "audio_end"}, {"id", 5}, {"i", 2}, {"voiced", true}});
  server({{"t", "audio_end"}, {"id", 5}, {"i", 9}});
  EXPECT_EQ(fakes.voice->holds,
            (std::vector<Hold>{{5, 0, 1200}, {5, 2, 3000}, {5, 3, 6000}, {5, 2, 0}, {5, 9, 1200}}));
}

TEST_F(ServerTest, WalkAndProposalUnitsAreKeptUntilTheyPlay) {
  open_turn();
  // The doing flag makes the stored unit carry an action, and a missing expect becomes click.
  server(unit({{"i", 0},
               {"kind", "walk"},
               {"caption", "Click Save."},
               {"goal", "save the file"},
               {"target", {{"box", {40, 20, 240, 120}}}},
               {"doing", true},
               {"action", "click"}}));
  server(unit({{"i", 1}, {"kind", "walk"}, {"caption", "Now type."}, {"expect", "type"}}));
  server(unit({{"i", 2},
               {"kind", "proposal"},
               {"caption", "Fix it."},
               {"file", "main.c"},
               {"edits",
                {{{"rect", {{"x", 10}, {"y", 20}, {"w", 5}, {"h", 5}}}},
                 {{"rect", {{"x", 0}, {"y", 30}, {"w", 5}, {"h", 10}}}},
                 {{"line", 3}}}}}));
  const TurnState& state = *c().turn_state;
  EXPECT_EQ(state.walk_units.at(0), (WalkUnit{capture::Rect{120, 60, 100, 50}, "save the file",
                                              "click", Action{"click", "", "", {}}}));
  EXPECT_EQ(state.walk_units.at(1), (WalkUnit{std::nullopt, "", "type", std::nullopt}));
  const Proposal& p = state.proposals.at(2);
  EXPECT_EQ(p.file, "main.c");
  EXPECT_EQ(p.edits.size(), 3u);
  // The union of the edits that have a rect: x from 0 to 15 and y from 20 to 40. The edit with
  // only a line stays in the list but adds no area.
  EXPECT_EQ(p.rect, (capture::Rect{0, 20, 15, 20}));
}

TEST_F(ServerTest, RouteMetricsAndDone) {
  open_turn();
  clock.advance(std::chrono::milliseconds(120));
  server({{"t", "metric"}, {"id", 5}, {"name", "request_sent"}});
  server({{"t", "route"}, {"id", 5}, {"tier", "fast"}, {"intent", "explain"}});
  clock.advance(std::chrono::milliseconds(300));
  server({{"t", "metric"}, {"id", 5}, {"name", "first_text"}});
  clock.advance(std::chrono::milliseconds(300));
  // The clock stands at 720 ms now, but the first time recorded for each metric stays: 120 and
  // 420.
  server({{"t", "metric"}, {"id", 5}, {"name", "first_text"}});
  server({{"t", "metric"}, {"id", 5}, {"name", "request_sent"}});
  // The second route overwrites the first, and a tier that is not text or a missing intent becomes
  // empty.
  server({{"t", "route"}, {"id", 5}, {"tier", 3}});
  TurnTimes& times = c().turn_state->times;
  EXPECT_EQ(times.request_sent, 120u);
  EXPECT_EQ(times.first_text, 420u);
  EXPECT_EQ(times.tier, "");
  EXPECT_EQ(times.intent, "");
  EXPECT_FALSE(times.recovered);
  server({{"t", "done"}, {"id", 5}, {"units", 3}, {"recovered", false}});
  EXPECT_FALSE(c().turn_state->times.recovered);
  EXPECT_FALSE(c().turn_state->awaiting_answer);
  server({{"t", "metric"}, {"id", 5}, {"name", "recovery"}});
  // Recovery sticks once its metric has come: the false in done does not clear it. Missing units
  // are reported as 0.
  server({{"t", "done"}, {"id", 5}, {"recovered", false}});
  EXPECT_TRUE(c().turn_state->times.recovered);
  EXPECT_EQ(fakes.voice->totals,
            (std::vector<std::pair<std::uint32_t, std::uint16_t>>{{5, 3}, {5, 0}}));
}

TEST_F(ServerTest, NoticesTourResultsAndErrors) {
  open_turn();
  server({{"t", "notice"}, {"id", 5}, {"text", "Working on it."}});
  server({{"t", "notice"}, {"id", 5}, {"text", 7}});
  server({{"t", "tour"}, {"id", 5}, {"step", "hotkey"}, {"ok", true}});
  server({{"t", "tour"}, {"id", 5}});
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"),
            just(json{{"kind", "working"}, {"text", "Working on it."}}));
  EXPECT_EQ(
      payloads(got, "zolt://tour-result"),
      (std::vector<json>{{{"ok", true}, {"step", "hotkey"}}, {{"ok", false}, {"step", nullptr}}}));

  // Without a message the generic text is shown. The reason is compared with case: sign_in opens
  // nothing, SIGN_IN opens the dashboard.
  server({{"t", "error"}, {"id", 5}, {"reason", "sign_in"}});
  got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"),
            just(json{{"kind", "error"}, {"text", "Something went wrong."}}));
  EXPECT_TRUE(fakes.shell->take().empty());
  EXPECT_EQ(c().handle().turn_metrics().at(0).outcome, "error");

  open_turn();
  server({{"t", "error"}, {"id", 5}, {"message", "Please sign in."}, {"reason", "SIGN_IN"}});
  EXPECT_EQ(payloads(events(), "zolt://caption"),
            just(json{{"kind", "error"}, {"text", "Please sign in."}}));
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"dashboard"});
}

TEST_F(ServerTest, SendOffFliesToTheJobChipOrTheScreenCorner) {
  const std::string long_question = "  " + std::string(60, 'q') + "  ";
  struct Case {
    std::optional<Region> chip, screen;
    json to;
  };
  // The chip wins over the screen: its right edge 1340 and bottom edge 776, less 32, give (1308,
  // 744). Without a chip, the screen's edges 1920 and 1080, less 46, give (1874, 1034). With
  // neither, the target is the origin.
  const std::vector<Case> cases = {
      {Region{1000, 700, 340, 76}, Region{0, 0, 1920, 1080}, {{"x", 1308.0}, {"y", 744.0}}},
      {std::nullopt, Region{0, 30, 1920, 1050}, {{"x", 1874.0}, {"y", 1034.0}}},
      {std::nullopt, std::nullopt, {{"x", 0.0}, {"y", 0.0}}},
  };
  for (const Case& k : cases) {
    open_turn();
    c().turn_state->transcript = long_question;
    fakes.context->chip = k.chip;
    fakes.context->screen = k.screen;
    server({{"t", "delegated"}, {"id", 5}});
    EXPECT_EQ(payloads(events(), "zolt://send-off"),
              just(json{{"label", std::string(48, 'q')}, {"to", k.to}}));
  }

  // Unicode white space is trimmed too, before the 48 characters are counted.
  open_turn();
  // An ideographic space, a no-break space and an em space: a leading one left in would take a
  // place among the 48.
  c().turn_state->transcript = "\u3000\u00a0" + std::string(60, 'q') + "\u2003";
  server({{"t", "delegated"}, {"id", 5}});
  EXPECT_EQ(payloads(events(), "zolt://send-off"),
            just(json{{"label", std::string(48, 'q')}, {"to", {{"x", 0.0}, {"y", 0.0}}}}));
}

TEST_F(ServerTest, ServerTranscriptsAnswerOnlyPendingTurns) {
  open_turn();
  c().turn_state->awaiting_answer = false;
  // No pending entry waits for this text, and the message must not create one.
  server({{"t", "transcript"}, {"id", 5}, {"text", "ignored"}});
  EXPECT_TRUE(c().pending.empty());

  c().pending[5].transcribing = true;
  server({{"t", "transcript"}, {"id", 5}, {"text", " open the door "}});
  EXPECT_EQ(waiting(5).transcript, " open the door ");
  EXPECT_EQ(c().turn_state->transcript, " open the door ");
  server({{"t", "transcript"}, {"id", 5}, {"text", "again"}});
  EXPECT_EQ(waiting(5).transcript, " open the door ");
  // Discards the events so far, so the cases below see only their own.
  events();

  struct Case {
    json message;
    json caption;
    const char* reason;
  };
  // An error wins even when words came with it. Blank text, Unicode white space and no text at all
  // are treated the same.
  const std::vector<Case> cases = {
      {{{"error", "timeout"}, {"text", "words"}},
       {{"kind", "error"}, {"text", "Hearing failed: timeout"}},
       "hearing_failed"},
      {{{"text", "  \n"}},
       {{"kind", "notice"},
        {"text", "I didn't catch any words. Try again a little closer to the mic."}},
       "no_words"},
      {{{"text", "\u3000\u00a0\u2029"}},
       {{"kind", "notice"},
        {"text", "I didn't catch any words. Try again a little closer to the mic."}},
       "no_words"},
      {json::object(),
       {{"kind", "notice"},
        {"text", "I didn't catch any words. Try again a little closer to the mic."}},
       "no_words"},
  };
  for (const Case& k : cases) {
    open_turn();
    c().pending[5].transcribing = true;
    json message = k.message;
    message["t"] = "transcript";
    message["id"] = 5;
    server(message);
    auto got = events();
    EXPECT_EQ(payloads(got, "zolt://caption"), just(k.caption));
    EXPECT_EQ(payloads(got, "zolt://track"),
              just(json{{"event", "question_problem"}, {"props", {{"reason", k.reason}}}}));
    EXPECT_FALSE(c().turn_state.has_value());
  }
}

TEST_F(ServerTest, LosingTheLinkFailsATurnThatWaitsForTheBackend) {
  const json kUnreachable = {{"kind", "error"}, {"text", "Can't reach the ZOLT server."}};
  // Waiting for the answer to its request.
  open_turn();
  server({{"t", "link"}, {"up", false}});
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://link"), just(json{{"up", false}}));
  EXPECT_EQ(payloads(got, "zolt://caption"), just(kUnreachable));
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_EQ(c().handle().turn_metrics().at(0).outcome, "error");

  // Waiting for a server-side transcript.
  open_turn();
  // With this flag off, the pending transcription alone must be enough to fail the turn.
  c().turn_state->awaiting_answer = false;
  c().pending[5].transcribing = true;
  server({{"t", "link"}, {"up", false}});
  EXPECT_EQ(payloads(events(), "zolt://caption"), just(kUnreachable));
  EXPECT_TRUE(c().pending.empty());

  // An answer that is complete plays on.
  open_turn();
  // Completing the answer clears awaiting_answer, so the turn no longer depends on the link when
  // it drops.
  server({{"t", "done"}, {"id", 5}, {"units", 1}});
  server({{"t", "link"}, {"up", false}});
  EXPECT_TRUE(payloads(events(), "zolt://caption").empty());
  EXPECT_TRUE(c().turn_state.has_value());
}

}  // namespace
}  // namespace zolt::controller::testing
