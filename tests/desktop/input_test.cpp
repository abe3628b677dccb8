/*
 * Checks the parts of input handling that need no display: reading key names and shortcuts,
 * cutting text into chunks for typing, and keeping track of what the program itself posts. The two
 * name readers differ in strictness: parse_shortcut ignores case and surrounding space, while
 * key_code takes the name exactly as given.
 */
#include "desktop/input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zolt::input {
namespace {

// Both delete and backspace mean Key::Backspace. Callers must fold case first, since "Return"
// fails where "return" is found.
TEST(KeyCode, NamesInTheTable) {
  struct Case {
    const char* name;
    std::optional<Key> key;
  } cases[] = {
      {"return", Key::Return},
      {"enter", Key::Return},
      {"tab", Key::Tab},
      {"space", Key::Space},
      {"delete", Key::Backspace},
      {"backspace", Key::Backspace},
      {"esc", Key::Escape},
      {"escape", Key::Escape},
      {"pageup", Key::PageUp},
      {"pagedown", Key::PageDown},
      {"home", Key::Home},
      {"end", Key::End},
      {"left", Key::Left},
      {"up", Key::Up},
      {"comma", Key::Comma},
      {"f1", Key::F1},
      {"f12", Key::F12},
      {"a", Key::A},
      {"z", Key::Z},
      {"0", Key::Digit0},
      {"9", Key::Digit9},
      {",", Key::Comma},
      {".", Key::Period},
      {"/", Key::Slash},
      // Not in the table: upper case, other punctuation, keypad, forward delete.
      {"A", std::nullopt},
      {"Return", std::nullopt},
      {";", std::nullopt},
      {"ü", std::nullopt},
      {"kp1", std::nullopt},
      {"f13", std::nullopt},
      {"", std::nullopt},
      {"forwarddelete", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(key_code(c.name), c.key) << c.name;
}

// Empty parts are skipped, so cmd++v is read as cmd+v, but a key must remain, so " + " gives
// nothing. Repeated names of one modifier merge. What ctrl becomes depends on the key: ctrl+c
// gives kCommand, ctrl+tab kControl.
TEST(ParseShortcut, ModifiersAndKeys) {
  struct Case {
    const char* text;
    std::optional<Shortcut> press;
  } cases[] = {
      {"cmd+shift+z", Shortcut{Key::Z, kShift | kCommand}},
      {"Cmd+Shift+Z", Shortcut{Key::Z, kShift | kCommand}},
      {"ctrl+c", Shortcut{Key::C, kCommand}},
      {"ctrl+tab", Shortcut{Key::Tab, kControl}},
      {"ctrl+f5", Shortcut{Key::F5, kControl}},
      {"control+g", Shortcut{Key::G, kControl}},
      {"alt+opt+option+left", Shortcut{Key::Left, kOption}},
      {"win+meta+super+1", Shortcut{Key::Digit1, kCommand}},
      {"escape", Shortcut{Key::Escape, 0}},
      {" cmd + v ", Shortcut{Key::V, kCommand}},
      {"\u00a0cmd\u2003+\u3000v\u0085", Shortcut{Key::V, kCommand}},
      {"cmd++v", Shortcut{Key::V, kCommand}},
      {"fn+k", std::nullopt},
      {"cmd+ü", std::nullopt},
      {"cmd+;", std::nullopt},
      {"rightctrl+k", std::nullopt},
      {"", std::nullopt},
      {" + ", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_shortcut(c.text), c.press) << c.text;
}

TEST(TypingChunks, SplitsAtSixteenUnitsWithoutBreakingPairs) {
  auto chunks = typing_chunks(std::string(40, 'a'));
  ASSERT_EQ(chunks.size(), 3u);
  // size() counts code points, which here equal units because each letter is one unit: 40 = 16 +
  // 16 + 8.
  EXPECT_EQ(chunks[0].size(), 16u);
  EXPECT_EQ(chunks[1].size(), 16u);
  EXPECT_EQ(chunks[2].size(), 8u);

  // 15 units and an emoji (two units) do not fit in one chunk.
  chunks = typing_chunks(std::string(15, 'a') + "\xF0\x9F\x98\x80" + "b");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], std::u32string(15, U'a'));
  // The emoji moves over whole, since 15 + 2 = 17 is more than 16; this chunk has two code points
  // but three units.
  EXPECT_EQ(chunks[1], U"\U0001F600b");

  // A malformed sequence (here an overlong form and a surrogate) is typed as
  // one U+FFFD.
  chunks = typing_chunks("\xC0\xAF\xED\xA0\x80z");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], U"\uFFFD\uFFFDz");

  EXPECT_TRUE(typing_chunks("").empty());
}

TEST(OwnPosting, CountsDuringAndShortlyAfter) {
  {
    imp::Posting posting;
    EXPECT_TRUE(imp::own_moment());
  }
  // The Posting is already destroyed here, so this holds only because the moment outlasts it for a
  // while.
  EXPECT_TRUE(imp::own_moment());
}

TEST(OwnKeys, SetAndClearBits) {
  imp::OwnKeys keys;
  keys.set(37, true);
  keys.set(255, true);
  EXPECT_TRUE(keys.held(37));
  EXPECT_TRUE(keys.held(255));
  // 37 and 38 are neighbouring bits, so setting one must not touch the other.
  EXPECT_FALSE(keys.held(38));
  keys.set(37, false);
  EXPECT_FALSE(keys.held(37));
  // With 64 keys to a word, 255 falls in word 255 / 64 = 3 at bit 255 - 192 = 63, and clearing 37
  // in word 0 leaves it set.
  EXPECT_EQ(keys.bits()[3], std::uint64_t{1} << 63);
}

}  // namespace
}  // namespace zolt::input
