// Sending the turn request: once both halves are in, whichever comes last;
// the voice queue opens first; a link that is down ends the turn.
#include <gtest/gtest.h>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

// Drives the controller's request path against fakes and reads the JSON that leaves on the wire. A
// test opens a turn by writing the controller's state directly, stores halves in the pending entry
// and calls ask, or calls send_turn with both in hand. Reading the sent messages also empties the
// wire, so a check sees just what went out since the last one. The look is a 200 by 100 image of a
// 100 by 50 display, so image and display sizes can't be mistaken for each other.
Look small_look() {
  Look look;
  look.capture.screen = {"screen", {0xFF, 0xD8}, "", {0, 0, 100, 50}, 200, 100};
  look.capture.display_width = 100;
  look.capture.display_height = 50;
  look.front_window = {"gedit", "● notes.txt", 77, {0, 0, 100, 50}};
  look.cursor = {10, 20};
  return look;
}

class RequestTest : public ControllerTest {
 protected:
  void open_turn(std::uint32_t turn, TurnKind kind = TurnKind::Ask) {
    c().turn_counter = turn;
    c().turn_state = new_turn(turn, kind, 0, clock);
  }
  // Sent messages of other types are taken off the wire too and are lost to later calls.
  std::vector<json> turn_requests() {
    std::vector<json> out;
    for (json& m : wires.sent()) {
      if (m["t"] == "turn") out.push_back(std::move(m));
    }
    return out;
  }
};

TEST_F(RequestTest, GoesOutWhenTheSecondHalfArrivesWhicheverItIs) {
  for (bool look_first : {true, false}) {
    SCOPED_TRACE(look_first ? "look first" : "transcript first");
    // The rounds share one controller, so each takes its own turn number and the second can't pass
    // on what the first left behind.
    std::uint32_t turn = look_first ? 2 : 3;
    open_turn(turn);
    c().pending[turn].relooked = true;
    if (look_first) {
      c().pending[turn].look = small_look();
      // One half alone must leave the pending entry in place, or the second ask would find nothing
      // to join.
      c().ask(turn);
      EXPECT_TRUE(turn_requests().empty());
      c().pending[turn].transcript = "what is this";
    } else {
      c().pending[turn].transcript = "what is this";
      c().ask(turn);
      EXPECT_TRUE(turn_requests().empty());
      c().pending[turn].look = small_look();
    }
    c().ask(turn);
    auto sent = turn_requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["id"], turn);
    EXPECT_EQ(sent[0]["transcript"], "what is this");
    EXPECT_EQ(fakes.voice->begun.back(), turn);
    // With the entry gone, the repeated ask below has nothing to send.
    EXPECT_TRUE(c().pending.empty());
    // The geometry moves to the turn because answer units are mapped with it after the request is
    // out.
    ASSERT_TRUE(c().turn_state->look_geometry.has_value());
    EXPECT_EQ(c().turn_state->look_geometry->screen.width, 200u);
    EXPECT_EQ(c().turn_state->front_window->title, "● notes.txt");
    // Asking again sends nothing more.
    c().ask(turn);
    EXPECT_TRUE(turn_requests().empty());
  }
}

TEST_F(RequestTest, ReadsPreferencesDrawingsAndTourAtEachRequest) {
  open_turn(2);
  // The act and files abilities have no preference here and still come out true, so a missing one
  // counts as allowed, while the explicit false turns code off.
  fakes.context->ui = {{"allowCodeEdits", false}, {"analytics", true}};
  fakes.context->tour = "intro";
  fakes.context->drawings = {{"Tide chart", json::object()}};
  c().drawing.panel = Drawing{"Tide chart", 0, 0, 10, 10};
  c().drawing.shown = true;
  c().send_turn(2, "q", small_look(), std::nullopt);
  auto sent = turn_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["abilities"], (json{{"act", true}, {"code", false}, {"files", true}}));
  EXPECT_EQ(sent[0]["analytics"], "identified");
  EXPECT_EQ(sent[0]["tour"], "intro");
  EXPECT_EQ(sent[0]["library"], json::array({"Tide chart"}));
  EXPECT_EQ(sent[0]["drawing"], (json{{"title", "Tide chart"}}));

  // A drawing record without the panel shown is not mentioned.
  open_turn(3);
  // The panel record from the first request is still set, so the shown flag alone decides.
  c().drawing.shown = false;
  c().send_turn(3, "q", small_look(), std::nullopt);
  sent = turn_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].contains("drawing"));
}

TEST_F(RequestTest, LinkDownEndsTheTurnAsAnError) {
  open_turn(2);
  wires.link.set_connected(false);
  c().pending[2].transcript = "hello";
  c().pending[2].look = small_look();
  c().ask(2);
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"),
            just(json{{"kind", "error"}, {"text", "Can't reach the ZOLT server."}}));
  EXPECT_EQ(
      payloads(got, "zolt://track"),
      just(json{{"event", "question_problem"}, {"props", {{"reason", "server_unreachable"}}}}));
  EXPECT_FALSE(c().turn_state.has_value());
  auto metrics = c().handle().turn_metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].outcome, "error");
  EXPECT_EQ(phases(got).back(), "idle");
}

TEST_F(RequestTest, WalkStepAsksTheWalkthroughsQuestion) {
  open_turn(4, TurnKind::WalkStep);
  // A walk step gets no transcript: the look is the only half to wait for, and the walkthrough's
  // overall goal is sent as the question.
  c().pending[4].look = small_look();
  c().walk = Walk{};
  c().walk->goal = "turn on dark mode";
  c().walk->step_goal = "open Appearance";
  c().walk->steps = {"Open Settings."};
  // An expect of scroll goes out as lastExpect click, while type further down goes out unchanged.
  c().walk->expect = "scroll";
  c().walk->last_action = "clicked Settings";
  c().walk->doing = true;
  c().ask(4);
  auto sent = turn_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["transcript"], "turn on dark mode");
  EXPECT_EQ(sent[0]["walk"], (json{{"clickedOnTarget", false},
                                   {"doing", true},
                                   {"goal", "open Appearance"},
                                   {"handedOver", false},
                                   {"lastAction", "clicked Settings"},
                                   {"lastExpect", "click"},
                                   {"steps", {"Open Settings."}}}));

  c().walk->expect = "type";
  // The first request used up the previous look, so another one has to be stored.
  c().pending[4].look = small_look();
  c().ask(4);
  sent = turn_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["walk"]["lastExpect"], "type");

  // Without a walkthrough the look is dropped and nothing goes out.
  c().walk.reset();
  c().pending[4].look = small_look();
  c().ask(4);
  EXPECT_TRUE(turn_requests().empty());
  EXPECT_TRUE(c().pending.empty());
}

}  // namespace
}  // namespace zolt::controller::testing
