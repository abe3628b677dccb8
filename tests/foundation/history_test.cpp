/*
 * Checks the history store, which keeps questions and answers as a sealed JSON list. Recording
 * trims and shortens the texts, drops entries that are too old or too many from the stored list,
 * appends the new one and writes the file again. Listing and counting apply the same limits to
 * what they return without rewriting the file, so the file can hold more than the list shows.
 * History has to be switched on in the settings first, which the fixture does in a temporary
 * application folder with a clock that moves only when a test advances it.
 */
#include "foundation/history.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/seal.h"
#include "foundation/settings.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace zolt::history {
namespace {

using nlohmann::json;
using runtime::ManualClock;
using testing::read_file;
using testing::write_file;

// Milliseconds since 1970. In hexadecimal this is 18bcfe56800, the id the first recorded entry
// gets.
constexpr std::int64_t kStart = 1'700'000'000'000;

class History : public ::testing::Test {
 protected:
  // Runs after the members are built, so the settings are saved in the temporary folder.
  void SetUp() override {
    testing::use_file_data_key();
    enable(json{{"historyEnabled", true}});
  }
  // Starts from the defaults on each call, so keys from an earlier call, such as historyDays, do
  // not linger. It returns void because ASSERT_TRUE needs that, and a failure there leaves only
  // this helper, not the test.
  static void enable(const json& ui) {
    settings::Settings s = settings::Settings::defaults();
    s.ui = ui;
    ASSERT_TRUE(settings::Settings::save(s));
  }
  // The id depends on the time alone: two entries made for the same time share an id even if one
  // of them is saved.
  static Entry entry(std::uint64_t at, bool saved = false, std::string asked = "q") {
    std::string id = json(at).dump();  // any unique text serves in a stored file
    return Entry{"e" + id, at, std::move(asked), "a", "app", saved};
  }
  static std::vector<std::string> ids(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
      out.push_back(e.id);
    return out;
  }

  testing::TempDir dir_;
  // Declared after dir_, whose path it needs, and destroyed before it.
  testing::ScopedAppDir app_{dir_.path()};
  ManualClock clock_{kStart};
};

TEST_F(History, RecordsOneExchangeWithItsTimeAsId) {
  record("  What is this?\n", " It is a window. ", "\tFirefox ", clock_);
  auto stored = load();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0], (Entry{"18bcfe56800", 1'700'000'000'000, "What is this?", "It is a window.",
                              "Firefox", false}));
  // The file is sealed: its text is nowhere in the bytes on disk.
  std::string bytes = read_file(history_file());
  EXPECT_TRUE(seal::has_header(bytes));
  EXPECT_EQ(bytes.find("window"), std::string::npos);
  EXPECT_EQ(seal::open_sealed(history_file()),
            std::optional<std::string>(
                R"([{"id":"18bcfe56800","at":1700000000000,"asked":"What is this?",)"
                R"("answered":"It is a window.","app":"Firefox","saved":false}])"));
}

TEST_F(History, RecordsOnlyWhenHistoryIsOnAndSomethingWasAsked) {
  // Only a JSON true switches history on; a missing key, the text "true" and the number 1 leave it
  // off.
  for (const json& ui : {json::object(), json{{"historyEnabled", false}},
                         json{{"historyEnabled", "true"}}, json{{"historyEnabled", 1}}}) {
    enable(ui);
    record("question", "answer", "app", clock_);
    EXPECT_FALSE(std::filesystem::exists(history_file())) << ui.dump();
  }
  enable(json{{"historyEnabled", true}});
  // A question of nothing but white space, the ideographic space included, counts as not asked. An
  // empty answer, as below, is accepted.
  record(" \n\t\u3000 ", "an answer", "app", clock_);
  EXPECT_FALSE(std::filesystem::exists(history_file()));
  record("asked", "", "", clock_);
  EXPECT_EQ(count(clock_), 1u);
}

TEST_F(History, TextsAreTrimmedAndCutByCharacters) {
  // Trimming comes before cutting: the other way round, the three spaces would use up places and
  // only 3997 letters would be left.
  std::string asked = "   " + std::string(4500, 'a') + std::string(500, 'b');
  // The é is character 4000 and stays although it ends at byte 4001; the ü is one too many.
  std::string answered = "\u00a0\u2003" + std::string(3999, 'x') + "é" + "ü" + "\u3000";
  std::string app;
  for (int i = 0; i < 200; ++i)
    app += "ö";
  record(asked, answered, app, clock_);
  Entry e = load().at(0);
  EXPECT_EQ(e.asked, std::string(4000, 'a'));
  EXPECT_EQ(e.answered, std::string(3999, 'x') + "é");
  std::string expected_app;
  for (int i = 0; i < 160; ++i)
    expected_app += "ö";
  EXPECT_EQ(e.app, expected_app);
}

TEST_F(History, RetentionDropsOldUnsavedEntries) {
  enable(json{{"historyEnabled", true}, {"historyDays", 7}});
  const std::uint64_t now = kStart;
  const std::uint64_t day = kDayMillis;
  // Of the two entries eight days old only the saved one survives. The one exactly seven days old
  // is still kept, so the cutoff itself is inside the limit.
  ASSERT_TRUE(save(
      {entry(now - 8 * day), entry(now - 8 * day, true), entry(now - 7 * day), entry(now - day)}));
  // Aged-out entries vanish from the list at once, and from the file at the
  // next record.
  EXPECT_EQ(ids(list(clock_)),
            (std::vector<std::string>{entry(now - day).id, entry(now - 7 * day).id,
                                      entry(now - 8 * day, true).id}));
  EXPECT_EQ(count(clock_), 3u);
  EXPECT_EQ(load().size(), 4u);
  record("new", "answer", "", clock_);
  auto stored = load();
  // Still four: one aged-out entry left the file and the new one joined it. The two oldest shared
  // an id, so the saved flag shows which of them stayed.
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_TRUE(stored[0].saved);
  EXPECT_EQ(stored[3].asked, "new");
}

TEST_F(History, RetentionDaysOtherThanSevenThirtyOrNinetyMeanThirty) {
  const std::uint64_t day = kDayMillis;
  // Ages of 60, 20 and 1 days tell the limits apart: 7 days keep one entry, 30 keep two and 90
  // keep three. The value 7.0 is not an integer in JSON and the text "90" is not a number, so both
  // fall back to 30.
  for (auto [ui_days, kept] : std::vector<std::pair<json, std::size_t>>{
           {14, 2}, {json(7.0), 2}, {"90", 2}, {7, 1}, {90, 3}, {30, 2}}) {
    enable(json{{"historyEnabled", true}, {"historyDays", ui_days}});
    ASSERT_TRUE(save({entry(kStart - 60 * day), entry(kStart - 20 * day), entry(kStart - day)}));
    EXPECT_EQ(count(clock_), kept) << ui_days.dump();
  }
}

TEST(HistoryRetention, CutoffNeverGoesBelowZero) {
  std::vector<Entry> entries = {Entry{"0", 0, "q", "", "", false}};
  // At 1000 ms, 90 days back lies before zero. Entry times are unsigned, so a cutoff that wrapped
  // round would be huge and drop this entry.
  retain(entries, 1000, 90);
  EXPECT_EQ(entries.size(), 1u);
}

TEST_F(History, StoreIsCappedAtTwoThousandFromTheOldestEnd) {
  std::vector<Entry> full;
  // Times rise by one millisecond and end before kStart, so the list is in order and the first
  // entry, the only saved one, is the oldest.
  for (std::uint64_t i = 0; i < 2000; ++i)
    full.push_back(entry(kStart - 5000 + i, i == 0));
  ASSERT_TRUE(save(full));

  // The cap is applied to the stored entries before the new one is added, so the file may hold
  // 2001 while the list and the count stop at 2000.
  record("one more", "", "", clock_);
  auto stored = load();
  ASSERT_EQ(stored.size(), 2001u);  // the 2000 kept and the new one
  EXPECT_EQ(stored.front().id, full.front().id);
  EXPECT_EQ(list(clock_).size(), 2000u);
  EXPECT_EQ(count(clock_), 2000u);
  EXPECT_EQ(list(clock_).front().asked, "one more");

  clock_.advance(std::chrono::milliseconds(1));
  record("and another", "", "", clock_);
  stored = load();
  ASSERT_EQ(stored.size(), 2001u);
  // The oldest goes even though it is saved: the cap counts every entry.
  EXPECT_EQ(stored.front().id, full[1].id);
  EXPECT_EQ(stored.back().asked, "and another");
}

TEST_F(History, EntriesOfOneMillisecondHaveTheirOwnIds) {
  record("first", "", "", clock_);
  record("second", "", "", clock_);
  auto stored = load();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_NE(stored[0].id, stored[1].id);
  // The clock has not moved, so the second entry takes the next free millisecond, and its time
  // moves along with the id made from it.
  EXPECT_EQ(stored[1].id, "18bcfe56801");
  EXPECT_EQ(stored[1].at, stored[0].at + 1);

  ASSERT_TRUE(delete_entry(stored[0].id));
  auto left = load();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].asked, "second");
}

TEST_F(History, DeleteAndMarkActOnEveryEntryWithTheId) {
  // Files written before ids were unique may repeat one.
  Entry twin = entry(kStart);
  // Saving keeps repeated ids as they are given, so both twins reach the file.
  ASSERT_TRUE(save({twin, entry(kStart - 1), twin}));
  ASSERT_TRUE(set_saved(twin.id, true));
  auto stored = load();
  EXPECT_TRUE(stored[0].saved && stored[2].saved);
  EXPECT_FALSE(stored[1].saved);

  ASSERT_TRUE(delete_entry(twin.id));
  EXPECT_EQ(ids(load()), (std::vector<std::string>{entry(kStart - 1).id}));

  // An id that matches nothing rewrites the same list and succeeds.
  ASSERT_TRUE(delete_entry("nothing"));
  ASSERT_TRUE(set_saved("nothing", true));
  EXPECT_EQ(ids(load()), (std::vector<std::string>{entry(kStart - 1).id}));
}

TEST_F(History, ClearDeletesTheFile) {
  EXPECT_TRUE(clear());  // nothing there yet
  record("q", "a", "", clock_);
  ASSERT_TRUE(std::filesystem::exists(history_file()));
  EXPECT_TRUE(clear());
  EXPECT_FALSE(std::filesystem::exists(history_file()));
  EXPECT_TRUE(list(clock_).empty());
}

TEST_F(History, DamagedFileIsKeptAsideAndNotLost) {
  const std::string damaged = std::string("ZOLTKEYCH1\n") + std::string(100, '\x7f');
  write_file(history_file(), damaged);
  // Reading alone is enough to set the damaged file aside; the later record starts a new file and
  // leaves that copy untouched.
  EXPECT_TRUE(list(clock_).empty());
  auto aside = history_file().string() + ".unreadable";
  EXPECT_EQ(read_file(aside), damaged);

  record("fresh start", "", "", clock_);
  EXPECT_EQ(load().size(), 1u);
  EXPECT_EQ(read_file(aside), damaged);
}

TEST_F(History, EntryMissingAKeyMakesTheWholeFileUnreadable) {
  // One fault a text: no saved key, a negative time, a fractional time, a numeric id, an object in
  // place of the list, and text after the end. They are sealed properly, so it is the JSON that is
  // refused, and one bad entry rejects the whole list.
  for (const char* text : {
           R"([{"id":"1","at":1,"asked":"q","answered":"a","app":""}])",
           R"([{"id":"1","at":-1,"asked":"q","answered":"a","app":"","saved":false}])",
           R"([{"id":"1","at":1.5,"asked":"q","answered":"a","app":"","saved":false}])",
           R"([{"id":1,"at":1,"asked":"q","answered":"a","app":"","saved":false}])",
           R"({"id":"1"})",
           R"([] x)",
       }) {
    ASSERT_TRUE(seal::seal_file(history_file(), text));
    EXPECT_TRUE(load().empty()) << text;
    // Kept aside rather than replaced by the next save.
    EXPECT_FALSE(std::filesystem::exists(history_file())) << text;
    // Removed so that the next round starts without a copy set aside.
    std::filesystem::remove(history_file().string() + ".unreadable");
  }
  // Unknown keys are skipped.
  ASSERT_TRUE(seal::seal_file(
      history_file(),
      R"([{"id":"1","at":1,"asked":"q","answered":"a","app":"","saved":true,"x":0}])"));
  EXPECT_EQ(load(), (std::vector<Entry>{Entry{"1", 1, "q", "a", "", true}}));
}

TEST_F(History, FileChangedBehindTheProcessIsReadAgain) {
  // The process keeps what it last read or wrote; another writer's file wins,
  // whether renamed over it or rewritten in place at the very same size.
  auto sealed_list = [](const std::string& asked) {
    // The entry is marked saved because its time, 1 ms after 1970, is far past any age limit and
    // the next record would drop it.
    return *seal::seal_text(*seal::data_key(), to_json({Entry{"1", 1, asked, "", "", true}}));
  };
  struct Case {
    const char* what;
    bool in_place;
  };
  for (const Case& c : {Case{"renamed over", false}, Case{"rewritten in place", true}}) {
    ASSERT_TRUE(seal::replace_file(history_file(), sealed_list("first")));
    record("mine", "", "", clock_);
    ASSERT_EQ(load().size(), 2u) << c.what;
    std::string before = read_file(history_file());
    // Ids and times unchanged: the same length as what this process wrote.
    std::string other = *seal::seal_text(
        *seal::data_key(), to_json({Entry{"1", 1, "other", "", "", true}, load()[1]}));
    // "first" and "other" both have five letters. Equal sizes make sure that the change can't be
    // noticed by the length of the file.
    ASSERT_EQ(other.size(), before.size());
    if (c.in_place) {
      write_file(history_file(), other);
    } else {
      ASSERT_TRUE(seal::replace_file(history_file(), other));
    }
    auto stored = load();
    ASSERT_EQ(stored.size(), 2u) << c.what;
    EXPECT_EQ(stored[0].asked, "other") << c.what;
    // Gives the next entry a time of its own instead of one moved on from "mine".
    clock_.advance(std::chrono::milliseconds(1));
    record("next", "", "", clock_);
    EXPECT_EQ(ids(load()).size(), 3u) << c.what;
    EXPECT_EQ(load()[0].asked, "other") << c.what;
    clock_.advance(std::chrono::milliseconds(1));
  }
}

TEST(HistoryJson, KeysInDeclarationOrderWithoutSpaces) {
  std::vector<Entry> entries = {Entry{"ff", 255, "a \"q\"", "é", "", true}};
  EXPECT_EQ(to_json(entries),
            R"([{"id":"ff","at":255,"asked":"a \"q\"","answered":"é","app":"","saved":true}])");
  EXPECT_EQ(from_json(to_json(entries)), entries);
  EXPECT_EQ(to_json({}), "[]");

  // Escapes match the JSON library's, and bytes that are not UTF-8 are replaced.
  const std::string odd = "tab\t nl\n cr\r \x01 \x1f \b\f \"q\" back\\ del\x7f é";
  // The broken byte goes into the answer, not into odd, because the JSON library's dump() throws
  // on invalid UTF-8 and the comparison below needs its output.
  std::string text = to_json({Entry{"x", 1, odd, std::string("bad \xff"), "", false}});
  EXPECT_NE(text.find(json(odd).dump()), std::string::npos) << text;
  auto back = from_json(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->at(0).asked, odd);
  EXPECT_EQ(back->at(0).answered, "bad \xef\xbf\xbd");  // U+FFFD
}

}  // namespace
}  // namespace zolt::history
