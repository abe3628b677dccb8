// Spoken commands: stop, undo and save-drawing before anything is asked, and
// dictation that types every word.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/controller/controller_fakes.h"
#include "engine/spoken.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Feeds one heard sentence at a time to match_spoken_command and checks whether it is acted on at
// once or sent as a question. A parameterized case sets up an open turn and, where given, an
// applied fix or a drawing of some age, then calls the matcher. An asked question keeps the turn
// open and puts one request on the wire; the other outcomes end the turn and record their name in
// its metrics. Dictation uses the same entry point with its flag set, and the word splitter is
// tested by itself.
enum class Outcome { Asked, Stopped, Undone, Saved };
// These strings are compared with the outcome in the turn metrics, so they must match the
// controller's wording.
const char* word(Outcome o) {
  switch (o) {
    case Outcome::Asked:
      return "asked";
    case Outcome::Stopped:
      return "stopped";
    case Outcome::Undone:
      return "undid a fix";
    case Outcome::Saved:
      return "saved drawing";
  }
  return "";
}

struct SpokenCase {
  const char* text;
  Outcome outcome;
  bool fix_applied = false;
  std::optional<std::chrono::seconds> drawing_age{};  // a drawing on screen this long
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SpokenCase.
void PrintTo(const SpokenCase& k, std::ostream* os) {
  *os << '"' << k.text << "\" → " << word(k.outcome);
}

class SpokenCommand : public ControllerTest, public ::testing::WithParamInterface<SpokenCase> {};

TEST_P(SpokenCommand, DecidesBeforeAsking) {
  const SpokenCase& k = GetParam();
  c().turn_counter = 2;
  c().turn_state = new_turn(2, TurnKind::Ask, 0, clock);
  if (k.fix_applied) {
    c().fix_card = FixCard{};
    // One applied fix gives an undo something to act on; without it, "Undo that" is asked as a
    // question.
    c().fix_card->applied = {0};
  }
  if (k.drawing_age) {
    c().drawing.panel = Drawing{"Tide chart", 0, 0, 10, 10};
    // Stamped before the clock moves, so the drawing is drawing_age old when the command arrives.
    c().drawing.since = clock.now();
    clock.advance(*k.drawing_age);
  }
  c().pending[2].look = Look{};
  c().match_spoken_command(2, k.text, false);
  auto got = events();
  auto captions = payloads(got, "zolt://caption");
  if (k.outcome == Outcome::Asked) {
    // The look was there, so the request went out with the text as heard.
    auto sent = wires.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["t"], "turn");
    EXPECT_EQ(sent[0]["transcript"], k.text);
    EXPECT_TRUE(c().turn_state.has_value());
    EXPECT_EQ(c().turn_state->transcript, k.text);
    return;
  }
  EXPECT_FALSE(c().turn_state.has_value());
  // A command drops the stored look, so it can't be joined to a later transcript.
  EXPECT_FALSE(waiting(2).look);
  auto metrics = c().handle().turn_metrics();
  ASSERT_EQ(metrics.size(), 1u);
  EXPECT_EQ(metrics[0].outcome, word(k.outcome));
  EXPECT_EQ(phases(got).back(), "idle");
  switch (k.outcome) {
    case Outcome::Stopped:
      EXPECT_EQ(captions.back(), (json{{"kind", "notice"}, {"text", "Okay, I've stopped."}}));
      EXPECT_FALSE(payloads(got, "zolt://home").empty());
      break;
    case Outcome::Undone:
      EXPECT_EQ(captions.back(), (json{{"kind", "notice"}, {"text", "Putting that back."}}));
      break;
    case Outcome::Saved:
      EXPECT_EQ(payloads(got, "zolt://save-drawing"), just(json::object()));
      EXPECT_TRUE(c().drawing.save_requested);
      break;
    case Outcome::Asked:
      break;
  }
}

// Wording and length both count: the six words of "okay stop talking right now thanks" stop, while
// the seven beginning with "Please stop" are asked, as are "Stop?" and "Why did you stop". "Save
// it" needs a recent drawing: at 10 seconds it saves, at 600 seconds or with no drawing it is
// asked.
INSTANTIATE_TEST_SUITE_P(
    Controller, SpokenCommand,
    ::testing::Values(
        SpokenCase{"Stop.", Outcome::Stopped}, SpokenCase{"Stop?", Outcome::Asked},
        SpokenCase{"Why did you stop", Outcome::Asked},
        SpokenCase{"Please stop talking right now, okay, thanks", Outcome::Asked},
        SpokenCase{"okay stop talking right now thanks", Outcome::Stopped},
        SpokenCase{"That's it", Outcome::Stopped}, SpokenCase{"Thats it", Outcome::Stopped},
        SpokenCase{"That\u2019s all", Outcome::Stopped}, SpokenCase{"I'm done", Outcome::Stopped},
        SpokenCase{"never mind", Outcome::Stopped}, SpokenCase{"Nevermind!", Outcome::Stopped},
        SpokenCase{"STOP", Outcome::Stopped}, SpokenCase{"Undo that", Outcome::Asked},
        SpokenCase{"Undo that", Outcome::Undone, true},
        SpokenCase{"please put it back", Outcome::Undone, true},
        SpokenCase{"How do I undo that", Outcome::Asked, true},
        SpokenCase{"undo the change you made to the header file", Outcome::Asked, true},
        SpokenCase{"Save it", Outcome::Saved, false, 10s},
        SpokenCase{"Save it", Outcome::Asked, false, 600s}, SpokenCase{"Save it", Outcome::Asked},
        SpokenCase{"Save", Outcome::Asked, false, 10s},
        SpokenCase{"could you download that picture for me please", Outcome::Saved, false, 10s},
        // Stop comes first: a stop request never saves.
        SpokenCase{"stop, save it", Outcome::Stopped, false, 10s}));

TEST_F(ControllerTest, DictationTypesEveryWord) {
  c().turn_counter = 2;
  c().turn_state = new_turn(2, TurnKind::Dictate, 0, clock);
  // With this look stored, an ordinary transcript would go out at once; dictation discards the
  // look instead.
  c().pending[2].look = Look{};
  clock.advance(std::chrono::milliseconds(640));
  c().match_spoken_command(2, "stop", true);
  EXPECT_FALSE(waiting(2).look);
  EXPECT_TRUE(wires.sent().empty());
  ASSERT_TRUE(c().turn_state.has_value());
  EXPECT_EQ(c().turn_state->transcript, "stop");
  EXPECT_EQ(c().turn_state->times.transcript_final, 640u);
  // No metrics yet, because the turn is still open.
  EXPECT_TRUE(c().handle().turn_metrics().empty());
}

// Case is kept, and punctuation, including the long dash, separates words. Text outside ASCII has
// to be read as whole letters rather than bytes, or a word such as "über" would break up.
TEST(SpokenWords, RunsOfLettersAndDigitsInAnyScript) {
  EXPECT_EQ(words_of("  Save it, now!! 42x"),
            (std::vector<std::string>{"Save", "it", "now", "42x"}));
  EXPECT_EQ(words_of("日本 über—straße"), (std::vector<std::string>{"日本", "über", "straße"}));
  EXPECT_TRUE(words_of(" ¿…!? ").empty());
}

}  // namespace
}  // namespace zolt::controller::testing
