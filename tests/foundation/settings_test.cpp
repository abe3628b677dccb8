/*
 * Checks how the settings record is loaded, saved, shared between threads and built from a
 * caller's JSON. Most tests work on real files in a temporary app folder: settings.json holds the
 * fields, while the token goes into the sealed app-token file, and load puts the two together
 * again. Saving replaces files through a temporary sibling, which several tests block to show that
 * the old content survives. The free-form ui object is stored as it is and gets its meaning from
 * the ui:: readers, each with a fallback of its own. Sessions and the drawing library are read
 * from the same app folder.
 */
#include "foundation/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>

#include "foundation/seal.h"
#include "foundation/settings_cell.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace zolt::settings {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Gives each test an empty app folder of its own and a data key kept in a file, which the sealed
// app-token and session.json need.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_file_data_key(); }
  std::filesystem::path folder() const { return app_.app_dir(); }
  std::filesystem::path file(const char* name) const { return folder() / name; }
  void write_settings(const std::string& text) const { write_file(file("settings.json"), text); }

  // Has to be declared before app_, which takes its path and must be gone before the folder is.
  testing::TempDir dir_;
  testing::ScopedAppDir app_{dir_.path()};
};

// The expected record is the defaults with expect applied, so a case names just what differs. A
// null expect covers both rejected files and values that equal the defaults.
struct LoadCase {
  const char* name;
  std::string text;
  std::function<void(Settings&)> expect;  // changes from the defaults; null: all defaults
};

// Loading is all or nothing: one field of a wrong type drops the good ones too, so a volume of
// "loud" also loses ui.paused. Unknown keys are ignored, even when repeated, while a known field
// given twice rejects the file. White space may follow the object, but other text may not. A
// volume of 1e39 is valid JSON but beyond the largest float, about 3.4e38.
TEST_F(SettingsFile, LoadTable) {
  const std::vector<LoadCase> cases = {
      {"only mic and an unknown key", R"({"mic": "USB Mic", "extra": [1, 2]})",
       [](Settings& s) { s.mic = "USB Mic"; }},
      {"integer volume", R"({"volume": 1})", nullptr},
      {"fraction volume", R"({"volume": 0.25})", [](Settings& s) { s.volume = 0.25f; }},
      {"every field",
       R"({"serverUrl": "https://api.example.com", "appToken": "t", "mic": "m", "volume": 0.5,
           "theme": "dark", "captions": false, "ui": {"paused": true}})",
       [](Settings& s) {
         s.server_url = "https://api.example.com";
         s.app_token = "t";
         s.mic = "m";
         s.volume = 0.5f;
         s.theme = "dark";
         s.captions = false;
         s.ui = json{{"paused", true}};
       }},
      {"trailing white space", "{\"theme\": \"dark\"}\n\t \r\n",
       [](Settings& s) { s.theme = "dark"; }},
      {"a key of ui given twice keeps the last", R"({"ui": {"a": 1, "a": 2}})",
       [](Settings& s) {
         // Inside ui a repeated key is no error and the last value wins, unlike a repeated field
         // of the record itself.
         s.ui = json{{"a", 2}};
       }},
      {"unknown key given twice", R"({"x": 1, "x": 2, "mic": "m"})",
       [](Settings& s) { s.mic = "m"; }},
      {"keys are case-sensitive", R"({"Mic": "m"})", nullptr},
      {"wrong type", R"({"volume": "loud", "ui": {"paused": true}})", nullptr},
      {"null", R"({"mic": null, "ui": {"paused": true}})", nullptr},
      {"ui not an object", R"({"ui": [], "mic": "m"})", nullptr},
      {"field given twice",
       R"({"serverUrl": "https://a.example", "serverUrl": "https://b.example"})", nullptr},
      {"trailing text", R"({"mic": "m"} x)", nullptr},
      {"two objects", R"({"mic": "m"}{})", nullptr},
      {"syntax error", R"({"mic": "m",})", nullptr},
      {"an array", R"(["m"])", nullptr},
      {"empty file", "", nullptr},
      {"volume beyond a float", R"({"volume": 1e39, "mic": "m"})", nullptr},
      {"not UTF-8", "{\"mic\": \"\xff\"}", nullptr},
  };
  for (const auto& c : cases) {
    write_settings(c.text);
    Settings expected = Settings::defaults();
    if (c.expect) c.expect(expected);
    EXPECT_EQ(Settings::load(), expected) << c.name;
  }
}

// Spells out each default as a literal, since other tests compare with Settings::defaults() and
// would not notice a changed value.
TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
  Settings s = Settings::load();
  EXPECT_EQ(s.server_url, "https://api.zolt.app");
  EXPECT_EQ(s.app_token, "");
  EXPECT_EQ(s.mic, "default");
  EXPECT_EQ(s.volume, 1.0f);
  EXPECT_EQ(s.theme, "light");
  EXPECT_TRUE(s.captions);
  EXPECT_EQ(s.ui, json::object());
  EXPECT_EQ(s, Settings::defaults());
}

TEST_F(SettingsFile, LocalServerAddressesMoveToTheDefault) {
  for (const char* url : {"", "http://localhost:1420", "ws://127.0.0.1:9000/v1", "localhost"}) {
    write_settings(json{{"serverUrl", url}}.dump());
    EXPECT_EQ(Settings::load().server_url, "https://api.zolt.app") << url;
    // In memory only: the file keeps what it had until the next save.
    EXPECT_EQ(json::parse(read_file(file("settings.json")))["serverUrl"], url);
  }
  write_settings(R"({"serverUrl": "https://zolt.example.org"})");
  EXPECT_EQ(Settings::load().server_url, "https://zolt.example.org");
}

TEST_F(SettingsFile, DefaultsAreSavedAsNineExactLines) {
  ASSERT_TRUE(Settings::save(Settings::defaults()));
  // The whole file is compared, so the order of the fields, the two-space indent, the ".0" of a
  // whole volume and the missing newline at the end are all fixed.
  EXPECT_EQ(read_file(file("settings.json")),
            "{\n"
            "  \"serverUrl\": \"https://api.zolt.app\",\n"
            "  \"appToken\": \"\",\n"
            "  \"mic\": \"default\",\n"
            "  \"volume\": 1.0,\n"
            "  \"theme\": \"light\",\n"
            "  \"captions\": true,\n"
            "  \"ui\": {}\n"
            "}");
}

// The record's own fields keep their declared order, while keys inside ui come out sorted:
// allowFiles precedes paused although it was given second. Empty objects and arrays stay on one
// line.
TEST_F(SettingsFile, SavedBytesOfNestedPreferencesAndSpecialValues) {
  Settings s = Settings::defaults();
  s.mic = "Mic \"A\" \\ \x01 é";
  s.volume = 0.1f;
  s.captions = false;
  s.ui = json::parse(R"({"paused": true, "allowFiles": false, "denylist": [{"pattern": "Bank",
      "kind": "title"}], "empty": {}, "none": [], "soundVolume": 0.4})");
  ASSERT_TRUE(Settings::save(s));
  EXPECT_EQ(read_file(file("settings.json")),
            "{\n"
            "  \"serverUrl\": \"https://api.zolt.app\",\n"
            "  \"appToken\": \"\",\n"
            "  \"mic\": \"Mic \\\"A\\\" \\\\ \\u0001 é\",\n"
            "  \"volume\": 0.1,\n"
            "  \"theme\": \"light\",\n"
            "  \"captions\": false,\n"
            "  \"ui\": {\n"
            "    \"allowFiles\": false,\n"
            "    \"denylist\": [\n"
            "      {\n"
            "        \"kind\": \"title\",\n"
            "        \"pattern\": \"Bank\"\n"
            "      }\n"
            "    ],\n"
            "    \"empty\": {},\n"
            "    \"none\": [],\n"
            "    \"paused\": true,\n"
            "    \"soundVolume\": 0.4\n"
            "  }\n"
            "}");
  EXPECT_EQ(Settings::load(), s);
}

// The text is the shortest that reads back as the same float. Widened to a double, 0.3f would
// print as 0.30000001192092896; here it has to be 0.3. Small values are written without an
// exponent, so 1e-7f becomes 0.0000001.
TEST_F(SettingsFile, VolumeIsWrittenAsTheShortestFloatText) {
  const std::vector<std::pair<float, const char*>> volumes = {{1.0f, "1.0"},
                                                              {0.0f, "0.0"},
                                                              {0.3f, "0.3"},
                                                              {0.75f, "0.75"},
                                                              {2.5f, "2.5"},
                                                              {1e-7f, "0.0000001"},
                                                              {1.0f / 3.0f, "0.33333334"},
                                                              {-0.5f, "-0.5"}};
  for (auto [volume, text] : volumes) {
    Settings s = Settings::defaults();
    s.volume = volume;
    ASSERT_TRUE(Settings::save(s));
    // The comma and line end belong to the search text, or "0.3" would also match the start of
    // 0.33333334.
    std::string line = "\"volume\": " + std::string(text) + ",\n";
    EXPECT_NE(read_file(file("settings.json")).find(line), std::string::npos) << text;
    EXPECT_EQ(Settings::load().volume, volume) << text;
  }
}

// JSON has no form for infinity or NaN, so save has to refuse them.
TEST_F(SettingsFile, NonFiniteVolumeIsRefusedAndNothingIsWritten) {
  ASSERT_TRUE(Settings::save(Settings::defaults()));
  const std::string before = read_file(file("settings.json"));
  for (float volume :
       {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::quiet_NaN()}) {
    Settings s = Settings::defaults();
    s.volume = volume;
    // A token is set so that the check for app-token below shows the volume is tested before the
    // token is sealed.
    s.app_token = "should-not-be-written";
    auto saved = Settings::save(s);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "The volume has to be a finite number.");
    EXPECT_EQ(read_file(file("settings.json")), before);
    EXPECT_FALSE(std::filesystem::exists(file("app-token")));
  }
}

// A plain token in settings.json is accepted on load, and the next save moves it: sealed into
// app-token, with an empty string left in settings.json.
TEST_F(SettingsFile, TokenInSettingsMovesIntoTheSealedFile) {
  write_settings(R"({"appToken": "tok-123", "mic": "m"})");
  Settings loaded = Settings::load();
  EXPECT_EQ(loaded.app_token, "tok-123");
  ASSERT_TRUE(Settings::save(loaded));

  EXPECT_EQ(json::parse(read_file(file("settings.json")))["appToken"], "");
  std::string sealed = read_file(file("app-token"));
  EXPECT_TRUE(seal::has_header(sealed));
  // The token must not appear in the sealed bytes as readable text.
  EXPECT_EQ(sealed.find("tok-123"), std::string::npos);
  EXPECT_EQ(seal::open_sealed(file("app-token")), std::optional<std::string>("tok-123"));
  EXPECT_EQ(Settings::load().app_token, "tok-123");

  // The same token again leaves the sealed file alone.
  struct stat before {};
  stat(file("app-token").c_str(), &before);
  ASSERT_TRUE(Settings::save(loaded));
  struct stat after {};
  stat(file("app-token").c_str(), &after);
  // A rewrite would rename a new file into place and so change the inode number. The same number
  // shows that save left the file alone.
  EXPECT_EQ(before.st_ino, after.st_ino);

  // Clearing the token removes the file.
  loaded.app_token.clear();
  ASSERT_TRUE(Settings::save(loaded));
  EXPECT_FALSE(std::filesystem::exists(file("app-token")));
  EXPECT_EQ(Settings::load().app_token, "");
}

TEST_F(SettingsFile, DamagedTokenFileIsSetAsideAndReadsAsEmpty) {
  write_settings("{}");
  // The 40 bytes after the header are enough for a nonce of 12, a ciphertext of 12 and a tag of
  // 16, so the file fails on its tag and not on its length.
  write_file(file("app-token"), std::string("ZOLTKEYCH1\n") + std::string(40, 'z'));
  EXPECT_EQ(Settings::load().app_token, "");
  EXPECT_TRUE(std::filesystem::exists(file("app-token.unreadable")));
  EXPECT_FALSE(std::filesystem::exists(file("app-token")));
}

TEST_F(SettingsFile, ReadUiReadsTheFileWithoutOpeningTheToken) {
  // A token file that cannot be opened: a load would set it aside.
  const std::string damaged = std::string("ZOLTKEYCH1\n") + std::string(40, 'z');
  write_file(file("app-token"), damaged);
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no settings.json
    json ui;
  };
  // read_ui is as strict as load: a bad volume or a repeated field gives an empty object, even
  // where ui itself reads well.
  const std::vector<Case> cases = {
      {"preferences",
       R"({"appToken": "", "ui": {"allowFiles": false, "denylist": [{"kind": "title"}]}})",
       json{{"allowFiles", false}, {"denylist", {{{"kind", "title"}}}}}},
      {"no ui", R"({"mic": "m"})", json::object()},
      {"not JSON", R"({"ui": {"paused": true})", json::object()},
      {"a field of another type", R"({"volume": "loud", "ui": {"paused": true}})", json::object()},
      {"a field given twice", R"({"ui": {"paused": true}, "ui": {}})", json::object()},
      {"not UTF-8", "{\"ui\": {\"x\": \"\xff\"}}", json::object()},
      {"no file", std::nullopt, json::object()},
  };
  for (const Case& k : cases) {
    if (k.text) {
      write_settings(*k.text);
    } else {
      // The case before left a settings.json behind, which has to go for this one to test a
      // missing file.
      std::filesystem::remove(file("settings.json"));
    }
    EXPECT_EQ(read_ui(), k.ui) << k.name;
  }
  EXPECT_EQ(read_file(file("app-token")), damaged);
  EXPECT_FALSE(std::filesystem::exists(file("app-token.unreadable")));
}

// A Cell is a handle: copies refer to the same record, so a change made through one shows in the
// others.
TEST(SettingsCell, CopiesShareOneRecordAndNoChangeIsLost) {
  Cell cell(Settings::defaults());
  Cell copy = cell;
  copy.update([](Settings& s) { s.ui["n"] = 0; });
  EXPECT_EQ(cell.get().ui, json({{"n", 0}}));
  // The Cell is taken by value, so each thread works on its own copy of the handle. The increment
  // reads and writes inside one update call; a get followed by a set could lose counts between the
  // two threads.
  auto count = [](Cell c) {
    for (int i = 0; i < 1000; ++i)
      c.update([](Settings& s) { s.ui["n"] = s.ui["n"].get<int>() + 1; });
  };
  std::thread a(count, cell);
  std::thread b(count, copy);
  a.join();
  b.join();
  // update passes on what the function returns. Two threads of 1000 steps each, starting from 0,
  // must give 2000.
  EXPECT_EQ(cell.update([](const Settings& s) { return s.ui["n"].get<int>(); }), 2000);
  copy.set(Settings::defaults());
  EXPECT_EQ(cell.get(), Settings::defaults());
}

TEST_F(SettingsFile, FailedWriteKeepsTheOldFileAndReportsTheError) {
  Settings old = Settings::defaults();
  old.theme = "dark";
  ASSERT_TRUE(Settings::save(old));
  const std::string before = read_file(file("settings.json"));

  // The temporary sibling cannot be created.
  std::filesystem::create_directory(file("settings.tmp"));
  Settings next = Settings::defaults();
  next.theme = "blue";
  auto saved = Settings::save(next);
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();
  EXPECT_EQ(read_file(file("settings.json")), before);
  // With the blocker gone, the second half gets past the temporary file and reaches the rename.
  std::filesystem::remove(file("settings.tmp"));

  // settings.json itself is a folder: the rename fails and says why.
  std::filesystem::remove(file("settings.json"));
  std::filesystem::create_directory(file("settings.json"));
  saved = Settings::save(next);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
  EXPECT_TRUE(std::filesystem::is_directory(file("settings.json")));
  // A failed rename must not leave its temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(file("settings.tmp")));
  // A folder in place of settings.json reads like a missing file.
  EXPECT_EQ(Settings::load(), Settings::defaults());
}

TEST_F(SettingsFile, FolderThatCannotBeCreatedIsReported) {
  // The app folder is dir_/ZOLT, so a regular file of that name keeps save from creating it.
  write_file(dir_ / "ZOLT", "a file where the folder belongs");
  auto saved = Settings::save(Settings::defaults());
  ASSERT_FALSE(saved);
  EXPECT_NE(saved.error().find("(os error"), std::string::npos) << saved.error();
}

TEST_F(SettingsFile, FirstLaunchIsTrueUntilSettingsExist) {
  EXPECT_TRUE(is_first_launch());
  EXPECT_FALSE(std::filesystem::exists(folder()));  // the test created nothing
  ASSERT_TRUE(Settings::save(Settings::defaults()));
  EXPECT_FALSE(is_first_launch());
}

// Unlike the saved file, this text contains the token itself. Keys inside ui are sorted, so b and
// a come out as a and b.
TEST(SettingsRecord, SerializeIsCompactInFieldOrder) {
  Settings s = Settings::defaults();
  s.app_token = "tok";
  s.ui = json{{"b", 1}, {"a", true}};
  EXPECT_EQ(Settings::serialize(s),
            R"({"serverUrl":"https://api.zolt.app","appToken":"tok","mic":"default",)"
            R"("volume":1.0,"theme":"light","captions":true,"ui":{"a":true,"b":1}})");
}

TEST(SettingsRecord, FromArgTakesDefaultsForMissingFields) {
  auto only_url = Settings::from_arg(json{{"serverUrl", "https://x.example"}});
  ASSERT_TRUE(only_url);
  Settings expected = Settings::defaults();
  expected.server_url = "https://x.example";
  EXPECT_EQ(*only_url, expected);

  // An array fills the fields in their declared order, and those past its end keep their defaults.
  auto by_position = Settings::from_arg(json::array({"https://y.example", "tok", "mic"}));
  ASSERT_TRUE(by_position);
  EXPECT_EQ(by_position->app_token, "tok");
  EXPECT_EQ(by_position->mic, "mic");
  EXPECT_EQ(by_position->theme, "light");

  auto full = Settings::from_arg(json::parse(Settings::serialize(expected)));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, expected);
}

TEST(SettingsRecord, FromArgRejectsWhatIsNotASettingsRecord) {
  // The eight elements have the right types for the seven fields plus one more, so the count alone
  // is at fault. The value 1e300 fits a double but not a float.
  const std::vector<std::pair<const char*, json>> bad = {
      {"text", "settings"},
      {"number", 3},
      {"null", nullptr},
      {"eight elements", json::array({"a", "b", "c", 1, "d", true, json::object(), 1})},
      {"wrong field type", json{{"captions", "yes"}}},
      {"wrong type by position", json::array({1})},
      {"huge volume", json{{"volume", 1e300}}},
  };
  for (const auto& [name, value] : bad) {
    auto result = Settings::from_arg(value);
    EXPECT_FALSE(result) << name;
  }
  EXPECT_NE(Settings::from_arg("x").error().find("struct Settings"), std::string::npos);
  // Index 3 is the eight-element array, so this check depends on the order of the table above.
  EXPECT_NE(Settings::from_arg(bad[3].second).error().find("struct Settings"), std::string::npos);
}

TEST(Preferences, ReadersFallBackToTheirOwnDefaults) {
  const json empty = json::object();
  // Each value is close to a valid one but has the wrong type or form: 0 is not false, "true" is
  // not true, 7.0 is not an integer, and "short" is no install id. The readers must treat them
  // like missing keys.
  const json wrong = json{{"allowActions", "no"},   {"historyEnabled", "true"}, {"pauseOnLock", 0},
                          {"startInTray", nullptr}, {"installId", "short"},     {"soundEffects", 1},
                          {"historyDays", 7.0},     {"denylist", "x"}};
  // The loop variable does not hide the ui namespace, because a name before :: is looked up among
  // namespaces and types and not variables.
  for (const json& ui : {empty, wrong}) {
    EXPECT_TRUE(ui::allow_actions(ui));
    EXPECT_TRUE(ui::allow_code_edits(ui));
    EXPECT_TRUE(ui::allow_files(ui));
    EXPECT_EQ(ui::analytics_mode(ui), "anonymous");
    EXPECT_TRUE(ui::auto_update(ui));
    EXPECT_FALSE(ui::cursor_scope(ui));
    EXPECT_EQ(ui::denylist(ui), json::array());
    EXPECT_EQ(ui::history_days(ui), 30);
    EXPECT_FALSE(ui::history_enabled(ui));
    // Where no default makes sense the reader returns nullopt, and the caller has to decide.
    EXPECT_EQ(ui::install_id(ui), std::nullopt);
    EXPECT_FALSE(ui::launch_on_startup(ui));
    EXPECT_FALSE(ui::onboarding_complete(ui));
    EXPECT_TRUE(ui::pause_on_lock(ui));
    EXPECT_FALSE(ui::paused(ui));
    EXPECT_FALSE(ui::show_in_recordings(ui));
    EXPECT_EQ(ui::sound_effects(ui), std::nullopt);
    EXPECT_EQ(ui::sound_volume(ui), std::nullopt);
    EXPECT_TRUE(ui::start_in_tray(ui));
  }
}

TEST(Preferences, ReadersTakeValuesOfTheirType) {
  json ui = json::parse(R"({"allowActions": false, "allowFiles": false, "analytics": true,
      "captureScope": "cursor", "historyDays": 90, "historyEnabled": true, "hotkey": "Ctrl+Alt",
      "installId": "123e4567-e89b-42d3-a456-426614174000", "pauseOnLock": false,
      "soundVolume": 3, "startInTray": false, "denylist": [{"pattern": "x", "kind": "title"}]})");
  EXPECT_FALSE(ui::allow_actions(ui));
  EXPECT_FALSE(ui::allow_files(ui));
  // Two keys set the mode: analytics true gives "identified", analyticsAnonymous false gives
  // "off", and with neither the result is "anonymous".
  EXPECT_EQ(ui::analytics_mode(ui), "identified");
  EXPECT_TRUE(ui::cursor_scope(ui));
  EXPECT_EQ(ui::history_days(ui), 90);
  EXPECT_TRUE(ui::history_enabled(ui));
  EXPECT_EQ(ui::hotkey(ui), "Ctrl+Alt");
  EXPECT_EQ(ui::install_id(ui), "123e4567-e89b-42d3-a456-426614174000");
  EXPECT_FALSE(ui::pause_on_lock(ui));
  // Out-of-range volumes are clamped and not rejected: 3 becomes 1.0, and -1 below becomes 0.0.
  EXPECT_EQ(ui::sound_volume(ui), 1.0);
  EXPECT_FALSE(ui::start_in_tray(ui));
  EXPECT_EQ(ui::denylist(ui).size(), 1u);

  EXPECT_EQ(ui::sound_volume(json{{"soundVolume", -1}}), 0.0);
  EXPECT_EQ(ui::analytics_mode(json{{"analyticsAnonymous", false}}), "off");
  EXPECT_EQ(ui::history_days(json{{"historyDays", 7}}), 7);
  // The accepted day counts are a set and not a range: 7 and 90 are taken, but 14, which lies
  // between them, falls back to 30.
  EXPECT_EQ(ui::history_days(json{{"historyDays", 14}}), 30);
  EXPECT_EQ(ui::history_days(json{{"historyDays", -7}}), 30);
}

TEST_F(SettingsFile, SessionStoreReadsOneObject) {
  auto session = file("session.json");
  EXPECT_TRUE(settings::load_session().empty());

  ASSERT_TRUE(seal::seal_file(session, "[]"));
  EXPECT_TRUE(settings::load_session().empty());

  // A repeated key keeps the last value, so "a" is "3" and two entries remain. The number under
  // "b" is kept as it is, so callers must check the type before using a value as a string.
  ASSERT_TRUE(seal::seal_file(session, R"({"a": "1", "b": 2, "a": "3"})"));
  auto store = settings::load_session();
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store["a"], "3");
  EXPECT_FALSE(store["b"].is_string());

  ASSERT_TRUE(seal::seal_file(session, R"({"a": "1"} trailing)"));
  EXPECT_TRUE(settings::load_session().empty());
}

TEST_F(SettingsFile, LibraryListsTheNewestFortyValidDrawings) {
  auto drawings = folder() / "drawings";
  // Times are set by hand, since files written this quickly could share a timestamp and leave the
  // order open. Record i gets base plus i seconds, which makes d44 the newest of the 45.
  auto base = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 45; ++i) {
    auto record = drawings / ("d" + std::to_string(i) + ".json");
    write_file(record, json{{"drawing", {{"n", i}}}, {"title", "T" + std::to_string(i)}}.dump());
    std::filesystem::last_write_time(record, base + std::chrono::seconds(i));
  }
  // Later than all 45 records, so an invalid file that was wrongly listed would appear at the top
  // or push a valid one out of the forty.
  auto newest = base + std::chrono::seconds(100);
  const std::vector<std::pair<const char*, std::string>> skipped = {
      {"no-title.json", R"({"drawing": {}})"},
      {"number-title.json", R"({"title": 5, "drawing": {}})"},
      {"no-drawing.json", R"({"title": "x"})"},
      {"broken.json", R"({"title": "x", )"},
  };
  for (const auto& [name, text] : skipped) {
    write_file(drawings / name, text);
    std::filesystem::last_write_time(drawings / name, newest);
  }
  std::filesystem::create_directory(drawings / "folder.json");
  // This one counts: the extension does not matter, and a drawing of null is still present, unlike
  // a missing one.
  write_file(drawings / "null.txt", R"({"title": "Null", "drawing": null})");
  std::filesystem::last_write_time(drawings / "null.txt", newest);

  auto items = library_list();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items[0].title, "Null");
  EXPECT_TRUE(items[0].drawing.is_null());
  EXPECT_EQ(items[1].title, "T44");
  EXPECT_EQ(items[1].drawing, json({{"n", 44}}));
  // "Null" takes the first place and T44 the second, so the fortieth is T6, and T5 to T0 are cut
  // off.
  EXPECT_EQ(items[39].title, "T6");
}

TEST_F(SettingsFile, LibraryOfAMissingFolderIsEmpty) {
  EXPECT_TRUE(library_list().empty());
}

}  // namespace
}  // namespace zolt::settings
