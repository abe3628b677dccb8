// What a dictated transcript becomes, and how typing waits for the keys.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/dictate.h"

namespace zolt::dictate {
namespace {

using namespace std::chrono_literals;

// Drives type_dictation with a scripted desk and checks its return code, the text that reaches the
// desk and the time spent waiting. One table covers cleaning of the transcript, a second covers
// the wait for held modifier keys, and a last test covers boxes that get no text. FakeDesk keeps
// no real time and touches no real keyboard: each test sets its fields first, makes one call per
// desk, then reads back what was recorded.
struct TextCase {
  const char* transcript;
  const char* typed;  // null when nothing is typed (no words)
};
void PrintTo(const TextCase& k, std::ostream* os) {
  *os << '"' << k.transcript << '"';
}

// Records what would be typed; holds the modifiers for `held_polls` checks.
class FakeDesk final : public Desk {
 public:
  input::Mods modifiers() override {
    ++checks;
    // The count goes up before the comparison, so held_polls = 3 reports the keys as held on
    // checks 1 to 3 and as released from check 4 on.
    return checks <= held_polls ? held : 0;
  }
  // Adds the pause up instead of sleeping, so the 800 ms case costs no real time and the total can
  // be compared exactly.
  void pause(std::chrono::milliseconds d) override { waited += d; }
  bool focus_is_secure() override { return secure; }
  bool type_text(std::string_view text) override {
    // The text is recorded even when the answer below is a refusal, so typed shows attempts, not
    // successes.
    typed.emplace_back(text);
    return takes_typing;
  }
  input::Mods held = input::kOption | input::kCommand;
  int held_polls = 0;
  int checks = 0;
  std::chrono::milliseconds waited{0};
  bool secure = false;
  bool takes_typing = true;
  std::vector<std::string> typed;
};

class Transcript : public ::testing::TestWithParam<TextCase> {};

TEST_P(Transcript, TypesTheCleanedText) {
  const TextCase& k = GetParam();
  FakeDesk desk;
  std::uint8_t result = type_dictation(k.transcript, desk);
  if (!k.typed) {
    EXPECT_EQ(result, kNoWords);
    EXPECT_TRUE(desk.typed.empty());
    EXPECT_EQ(desk.checks, 0);  // no wait for nothing
    return;
  }
  EXPECT_EQ(result, kTyped);
  EXPECT_EQ(desk.typed, std::vector<std::string>{k.typed});
}

// A filler word is dropped only when it is the whole text: "um" gives nothing, "um, yes" stays.
// Brackets nest, so "a [b [c] d] e" becomes "a e"; an unclosed one cuts to the end, while a stray
// closing one is kept.
INSTANTIATE_TEST_SUITE_P(
    Dictation, Transcript,
    ::testing::Values(TextCase{"um", nullptr}, TextCase{"Hmm...", nullptr},
                      TextCase{"  \"Erm!\" ", nullptr}, TextCase{"um, yes", "um, yes"},
                      TextCase{"[inaudible]", nullptr}, TextCase{"...", nullptr},
                      TextCase{"", nullptr}, TextCase{"hello [laughs] world", "hello world"},
                      TextCase{"a [b [c] d] e", "a e"}, TextCase{"keep ] this", "keep ] this"},
                      TextCase{"cut [here and the rest", "cut"},
                      TextCase{"\u201cQuoted words\u201d", "Quoted words"},
                      TextCase{"\u201c\" inner \"quote\" stays\u201d\"", "inner \"quote\" stays"},
                      TextCase{" \t spaced\t\tout \u00a0 text \n", "spaced out text"},
                      TextCase{"héllo  wörld ✓", "héllo wörld ✓"}, TextCase{"42", "42"},
                      TextCase{"日本語", "日本語"}));

struct WaitCase {
  const char* name;
  input::Mods held;
  int held_polls;
  std::chrono::milliseconds waited;
};
void PrintTo(const WaitCase& k, std::ostream* os) {
  *os << k.name;
}

class ModifierWait : public ::testing::TestWithParam<WaitCase> {};

TEST_P(ModifierWait, WaitsForTheKeysAtMost800Ms) {
  const WaitCase& k = GetParam();
  FakeDesk desk;
  desk.held = k.held;
  desk.held_polls = k.held_polls;
  EXPECT_EQ(type_dictation("hello", desk), kTyped);
  EXPECT_EQ(desk.waited, k.waited);
  EXPECT_EQ(desk.typed.size(), 1u);
}

// Three held checks cost 30 ms, so each check that finds a key down is followed by 10 ms of pause.
// With 1000 held checks the wait stops at 800 ms and the text is typed anyway.
INSTANTIATE_TEST_SUITE_P(
    Dictation, ModifierWait,
    ::testing::Values(WaitCase{"nothing held", input::kCommand, 0, 0ms},
                      WaitCase{"released after three checks", input::kControl, 3, 30ms},
                      WaitCase{"shift counts too", input::kShift, 5, 50ms},
                      WaitCase{"option and command held on", input::kOption | input::kCommand, 1000,
                               800ms}));

TEST(Dictation, APasswordBoxOrARefusingBoxGetsItsCode) {
  FakeDesk secure;
  secure.secure = true;
  EXPECT_EQ(type_dictation("my secret", secure), kPasswordBox);
  // The secure box must be noticed before typing, as FakeDesk would have recorded an attempt.
  EXPECT_TRUE(secure.typed.empty());

  FakeDesk refusing;
  refusing.takes_typing = false;
  EXPECT_EQ(type_dictation("hello", refusing), kRefused);
}

}  // namespace
}  // namespace zolt::dictate
