/*
 * Checks the privacy rules as plain functions over settings JSON, app names, titles and window
 * rows, with no real windows involved. The shared settings object kUi is parsed by denylist(), and
 * the resulting entries drive sensitive_reason() and masked_windows(), while blocked_app() and
 * cursor_scope() take the JSON itself. The word search and process key cases fix the matching
 * details that the later, combined cases build on. Tests keep no state between them, so they can
 * run in any order.
 */
#include "desktop/privacy.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace zolt::privacy {
namespace {

using nlohmann::json;
using win::imp::Row;

// Three of the eight items are usable. The others each fail in one way: blank after trimming,
// unknown kind, no kind, a pattern that is not a string, an item that is not an object. Several
// tests below rely on the words bank, slack and signal-desktop from here.
const json kUi = json::parse(R"({
  "denylist": [
    {"id": "a", "pattern": "  Bank ", "kind": "title"},
    {"id": "b", "pattern": "C:\\Apps\\Slack.EXE", "kind": "process"},
    {"pattern": "   ", "kind": "title"},
    {"pattern": "secret", "kind": "window"},
    {"pattern": "nokind"},
    {"pattern": 7, "kind": "title"},
    "just text",
    {"pattern": "/usr/bin/Signal-Desktop", "kind": "process"}
  ],
  "captureScope": "cursor"
})");

TEST(Privacy, DenylistKeepsWellFormedItemsOnly) {
  std::vector<DenyEntry> expected = {
      {DenyEntry::Kind::Title, "bank"},
      {DenyEntry::Kind::Process, "c:\\apps\\slack.exe"},
      {DenyEntry::Kind::Process, "/usr/bin/signal-desktop"},
  };
  // Entries keep the order of the JSON. Process patterns stay full paths at this stage, only
  // trimmed and lower-cased.
  EXPECT_EQ(denylist(kUi), expected);
  // A missing list, a list of the wrong type and a root that is not an object all give an empty
  // result instead of an exception.
  for (const char* text :
       {"{}", R"({"denylist": {"pattern": "x"}})", R"({"denylist": null})", "[]", "null"}) {
    EXPECT_TRUE(denylist(json::parse(text)).empty()) << text;
  }
}

TEST(Privacy, CursorScopeOnlyForExactWord) {
  EXPECT_TRUE(cursor_scope(kUi));
  for (const char* text : {R"({"captureScope": "Cursor"})", R"({"captureScope": "screen"})",
                           R"({"captureScope": true})", "{}", "null"}) {
    EXPECT_FALSE(cursor_scope(json::parse(text))) << text;
  }
}

TEST(Privacy, WholeWordSearch) {
  struct Case {
    std::string_view text, pattern;
    bool match;
  };
  // A match needs a character that is neither letter nor number, or the end of the text, on both
  // sides. In "bankbank bank" the hits at 0 and 4 touch other letters, and the one at 9 stands
  // free.
  const Case cases[] = {
      {"my bank - statement", "bank", true},
      {"bankside gallery", "bank", false},
      {"e-banking", "bank", false},
      {"e-banking", "banking", true},
      {"chase online", "chase", true},
      {"purchased items", "chase", false},
      {"purchase then chase", "chase", true},  // a later occurrence counts
      {"bankbank bank", "bank", true},
      {"bank", "bank", true},
      {"anything", "", false},
      {"caf\u00e9bank", "bank", false},  // é is a letter
      {"\u00b2bank", "bank", false},     // superscript two is numeric
      {"\u2014bank\u2014", "bank", true},
      {"aaa", "aa", false},  // overlapping occurrences are not retried
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_word(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
  }
}

TEST(Privacy, ProcessKey) {
  EXPECT_EQ(process_key("C:\\Apps\\Slack.EXE"), "slack");
  EXPECT_EQ(process_key("/usr/lib/slack/slack"), "slack");
  EXPECT_EQ(process_key("  KeePassXC  "), "keepassxc");
  // The no-break space comes after the slash, so trimming has to happen once the directory is cut
  // off, and it must know Unicode spaces.
  EXPECT_EQ(process_key("/opt/\u00a0KeePassXC\u3000"), "keepassxc");
  // One ".exe" is removed, not a run of them.
  EXPECT_EQ(process_key("tool.exe.exe"), "tool.exe");
  EXPECT_EQ(process_key("dir/"), "");
}

TEST(Privacy, SensitiveReasons) {
  const std::vector<DenyEntry> entries = denylist(kUi);
  struct Case {
    std::string_view app, title;
    std::optional<std::string> reason;
  };
  // Built-in app names must match whole, so "Keychain Access Pro" passes. A title with both a
  // payment and a private browsing word reports private browsing. A denylist title hit quotes the
  // stored lower-case pattern, and a process hit gives the key with its first letter raised:
  // signal-desktop becomes "Signal-desktop".
  const Case cases[] = {
      {"Keychain Access", "Login", "a password or security window"},
      {"KEYCHAIN ACCESS", "", "a password or security window"},
      {"Keychain Access Pro", "Login", std::nullopt},
      {"KeePassXC", "Passwords.kdbx", "a password or security window"},
      {"Notes", "My Bank - Statement",
       "\u201c"
       "bank"
       "\u201d"},
      {"Notes", "Bankside Gallery", std::nullopt},
      {"Slack", "general", "Slack"},
      {"/opt/Slack/slack.exe", "general", "Slack"},
      {"signal-desktop", "Chats", "Signal-desktop"},
      {"Firefox", "PayPal and Incognito", "a private browsing window"},
      {"Firefox", "PayPal: Summary", "a banking, payment or password page"},
      {"Firefox", "Chase Online", "a banking, payment or password page"},
      {"Firefox", "purchased items", std::nullopt},
      {"Firefox", "Send money - wise.com", "a banking, payment or password page"},
      {"", "Tor Browser", "a private browsing window"},
      {"Terminal", "vim notes.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sensitive_reason(c.app, c.title, entries), c.reason) << c.app << " / " << c.title;
  }
  // Without a denylist the user's words mean nothing.
  EXPECT_EQ(sensitive_reason("Slack", "My Bank", {}), std::nullopt);
}

TEST(Privacy, BlockedAppReadsTheFrontWindow) {
  win::imp::FrontWindow front{"Slack", "general", 12, {0, 0, 10, 10}};
  EXPECT_EQ(blocked_app(front, kUi), "Slack");
  // The same window passes once the settings are empty, so the block above came from the denylist
  // and not from a built-in word.
  EXPECT_EQ(blocked_app(front, json::object()), std::nullopt);
}

TEST(Privacy, MaskedWindowsOverRows) {
  std::vector<Row> rows = {
      {"ZOLT", "Online banking overlay", 1, 0, 0, 100, 100, 25, 10},
      {"Firefox", "Online Banking - Barclays", 2, 10, 20, 300, 400, 0, 11},
      {"Terminal", "bash", 3, 5, 5, 50, 50, 0, 12},
      {"Bitwarden", "Vault", 4, 600, 0, 900, 300, 3, 13},  // kept above others
      {"Slack", "general", 5, -10, -10, 40, 40, 0, 14},
  };
  // Boxes follow the row order, ignore the layer and are not clipped, hence -10 survives. The
  // first row has "banking" in its title but is left out because its owner equals "zolt" without
  // regard to case.
  std::vector<Box> expected = {{10, 20, 300, 400}, {600, 0, 900, 300}, {-10, -10, 40, 40}};
  EXPECT_EQ(masked_windows(rows, denylist(kUi), "zolt"), expected);

  // When the executable's name is unknown the program's own windows are not
  // recognised and follow the same rules.
  expected.insert(expected.begin(), Box{0, 0, 100, 100});
  EXPECT_EQ(masked_windows(rows, denylist(kUi), ""), expected);
}

TEST(Privacy, BuiltInListsAreLowerCase) {
  for (auto name : SENSITIVE_APPS)
    EXPECT_EQ(text::lower_full(name), name);
  for (auto word : SENSITIVE_TITLE_WORDS)
    EXPECT_EQ(text::lower_full(word), word);
  // Fixed positions guard the order of the list: a word inserted before index 39 would push
  // "wise.com" to 40 and fail here.
  EXPECT_EQ(SENSITIVE_TITLE_WORDS[4], "tor browser");
  EXPECT_EQ(SENSITIVE_TITLE_WORDS[39], "wise.com");
  EXPECT_EQ(SENSITIVE_TITLE_WORDS[53], "zelle");
}

}  // namespace
}  // namespace zolt::privacy
