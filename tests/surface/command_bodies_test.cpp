// The command bodies against real files in a private application, Pictures
// and Documents folder: settings and their effects, the controller-bound
// family, saved drawings, export and wipe, the session store, job files and
// the status helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "foundation/history.h"
#include "foundation/settings.h"
#include "support/keyring.h"
#include "support/temp_dir.h"
#include "surface/app_state.h"
#include "surface/controller_commands.h"
#include "surface/data_commands.h"
#include "surface/drawings.h"
#include "surface/history_commands.h"
#include "surface/session_commands.h"
#include "surface/settings_commands.h"
#include "surface/status_commands.h"

namespace zolt::surface {
namespace {

using Json = nlohmann::json;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

// Builds an AppState over a folder of its own, with the environment pointing every base directory
// into it. Member order matters: `dir_` comes before the variables that name it, and the channel
// and flags come before `state_`, which is built from them.
class Bodies : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::use_file_data_key();
    // The desktop's own file for user folders, read from XDG_CONFIG_HOME; it keeps exports and
    // pictures inside the test's folder.
    write_file(dir_ / "config/user-dirs.dirs", "XDG_PICTURES_DIR=\"" +
                                                   (dir_ / "Pictures").string() +
                                                   "\"\n"
                                                   "XDG_DOCUMENTS_DIR=\"" +
                                                   (dir_ / "Documents").string() + "\"\n");
    fs::create_directories(dir_ / "Pictures");
    fs::create_directories(dir_ / "Documents");
  }
  fs::path app_dir() const { return settings::app_dir(); }
  // Takes what has been pushed so far without waiting, so a second call returns only what came
  // after the first.
  std::vector<controller::Ui> pushed() {
    std::vector<controller::Ui> out;
    while (auto m = ui_rx_.try_recv())
      out.push_back(std::move(*m));
    return out;
  }

  testing::TempDir dir_;
  testing::ScopedEnv home_{"HOME", dir_.path().string()};
  testing::ScopedEnv config_{"XDG_CONFIG_HOME", (dir_ / "config").string()};
  testing::ScopedEnv data_{"XDG_DATA_HOME", (dir_ / "data").string()};
  std::pair<runtime::Sender<controller::Ui>, runtime::Receiver<controller::Ui>> ui_ =
      runtime::channel<controller::Ui>();
  runtime::Receiver<controller::Ui>& ui_rx_ = ui_.second;
  // Shared with the handle inside `state_`, so a test can preset a flag and see a command change
  // it.
  std::shared_ptr<std::atomic<bool>> paused_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> signed_in_ = std::make_shared<std::atomic<bool>>(true);
  AppState state_{controller::ControllerHandle{nullptr, nullptr, nullptr, ui_.first, signed_in_,
                                               paused_, nullptr},
                  link::Link(runtime::channel<std::string>().first),
                  settings::Cell(settings::Settings::defaults())};
};

// ---- settings

TEST(SettingsRules, RelaunchOnlyForAddressTokenMicOrAVolumeStep) {
  struct Case {
    const char* what;
    std::function<void(settings::Settings&)> change;
    bool relaunch;
  };
  // Each case changes one thing from the defaults, where the volume is 1. The float just below 1
  // differs by 2^-24, under the 2^-23 step, so it counts as unchanged, while 0.99 differs by about
  // 0.01 and needs a relaunch.
  const Case cases[] = {
      {"theme", [](auto& s) { s.theme = "dark"; }, false},
      {"captions and ui",
       [](auto& s) {
         s.captions = false;
         s.ui["x"] = 1;
       },
       false},
      {"server", [](auto& s) { s.server_url = "https://other"; }, true},
      {"token", [](auto& s) { s.app_token = "t2"; }, true},
      {"mic", [](auto& s) { s.mic = "USB"; }, true},
      {"volume 1 to 0.99", [](auto& s) { s.volume = 0.99f; }, true},
      {"volume below 2^-23", [](auto& s) { s.volume = std::nextafter(1.0f, 0.0f); }, false},
  };
  for (const auto& c : cases) {
    settings::Settings stored = settings::Settings::defaults(), next = stored;
    c.change(next);
    EXPECT_EQ(relaunch_needed(stored, next), c.relaunch) << c.what;
  }
}

// A volume out of range is clamped to 0 or 1, and a value of the wrong type leaves its field at
// the default.
TEST(SettingsRules, PatchesSetTheirFieldsOnlyWithTheirTypes) {
  struct Case {
    Json patch;
    float volume;
    std::string mic;
    bool captions;
  };
  const Case cases[] = {
      {{{"volume", 3}}, 1.0f, "default", true},
      {{{"volume", -0.5}}, 0.0f, "default", true},
      {{{"volume", "loud"}}, 1.0f, "default", true},
      {{{"micDevice", "USB"}, {"captions", false}}, 1.0f, "USB", false},
      {{{"captions", "no"}, {"micDevice", 4}}, 1.0f, "default", true},
  };
  for (const auto& c : cases) {
    settings::Settings s = settings::Settings::defaults();
    s.ui = Json{{"kept", true}};
    merge_patch(s, c.patch);
    EXPECT_EQ(s.volume, c.volume) << c.patch;
    EXPECT_EQ(s.mic, c.mic) << c.patch;
    EXPECT_EQ(s.captions, c.captions) << c.patch;
    // The interface's map takes each value as sent, even a clamped or rejected one: after
    // {"volume": 3} the field is 1 but ui["volume"] is 3. Keys that the patch does not name stay.
    for (const auto& [k, v] : c.patch.items())
      EXPECT_EQ(s.ui[k], v) << k;
    EXPECT_EQ(s.ui["kept"], true);
  }
}

// Each effect writes its name into `steps`, so the test can compare the whole order at once.
TEST_F(Bodies, SetUiSettingsSavesThenAnnouncesThenActsInOrder) {
  std::vector<std::string> steps;
  PrefEffects fx;
  fx.sync_autostart = [&](bool on) { steps.push_back(on ? "autostart on" : "autostart off"); };
  fx.set_mic = [&](const std::string& m) { steps.push_back("mic " + m); };
  fx.emit_all = [&](std::string_view e, const Json& p) {
    // Checked inside the callback: by the time the windows hear of a change, the file must already
    // exist.
    EXPECT_TRUE(fs::exists(app_dir() / "settings.json"));
    steps.push_back(std::string(e) + " " + p.dump());
  };
  fx.show_in_recordings = [&](bool v) { steps.push_back(v ? "shown" : "hidden"); };
  fx.parse_chord = [&](const std::string& c) { steps.push_back("chord " + c); };
  fx.send_hello = [&] { steps.push_back("hello"); };
  Json patch{{"launchOnStartup", true},
             {"micDevice", "USB"},
             {"paused", true},
             {"showInRecordings", true},
             {"hotkey", "ctrl+shift"}};
  auto answer = set_ui_settings(state_, patch, fx);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, patch);
  // The order is the command's own, not the patch's. "paused" adds no step, as it only sets the
  // shared flag checked below.
  const std::vector<std::string> expected = {
      "autostart on", "mic USB",          "zolt://prefs " + patch.dump(),
      "shown",        "chord ctrl+shift", "hello"};
  EXPECT_EQ(steps, expected);
  EXPECT_TRUE(paused_->load());
  EXPECT_EQ(state_.settings.get().mic, "USB");
  EXPECT_EQ(settings::read_ui(), patch);

  // {} re-applies the stored paused flag and answers the stored map.
  paused_->store(false);
  // An empty patch saves no new value, so the stored launch, microphone and hotkey settings must
  // not run their effects again; only the announcement repeats.
  steps.clear();
  EXPECT_EQ(*set_ui_settings(state_, Json::object(), fx), patch);
  EXPECT_TRUE(paused_->load());
  EXPECT_EQ(steps, (std::vector<std::string>{"zolt://prefs " + patch.dump()}));
}

TEST_F(Bodies, SetUiSettingsThatCannotSaveAnswersTheErrorAndAnnouncesNothing) {
  // A folder in the file's place makes the save fail whatever rights the test runs with, which a
  // permission bit would not do for root.
  fs::create_directories(app_dir() / "settings.json");
  bool emitted = false;
  PrefEffects fx;
  fx.emit_all = [&](std::string_view, const Json&) { emitted = true; };
  auto answer = set_ui_settings(state_, Json{{"paused", true}}, fx);
  EXPECT_FALSE(answer);
  EXPECT_FALSE(emitted);
  // The patch asked for a pause, but the flag follows only a successful save, so memory and disk
  // stay in agreement.
  EXPECT_FALSE(paused_->load());
}

TEST_F(Bodies, SaveSettingsRelaunchesOnlyWhenItMust) {
  int relaunched = 0;
  settings::Settings next = settings::Settings::defaults();
  next.theme = "dark";
  // The answer tells whether a relaunch was needed; a theme alone does not need one.
  EXPECT_EQ(*save_settings(state_, next, [&] { ++relaunched; }), false);
  EXPECT_EQ(relaunched, 0);
  // `next` still has the dark theme, which is stored by now, so the volume going from 1 to 0.5 is
  // the only difference and causes the one relaunch.
  next.volume = 0.5f;
  (void)save_settings(state_, next, [&] { ++relaunched; });
  EXPECT_EQ(relaunched, 1);
  EXPECT_EQ(state_.settings.get(), next);
}

TEST(ServerInfo, TrailingSlashesGo) {
  settings::Settings s = settings::Settings::defaults();
  s.server_url = "https://api.example.com//";
  s.app_token = "tok";
  EXPECT_EQ(server_info(s), (Json{{"url", "https://api.example.com"}, {"token", "tok"}}));
}

// ---- controller-bound

TEST(SayText, CutsAtThreeHundredCharactersAndSkipsBlankText) {
  // Each of these characters takes four bytes in UTF-8. All 300, 1200 bytes, must come back whole,
  // so the limit counts characters and not bytes.
  std::string emoji;
  for (int i = 0; i < 300; ++i)
    emoji += "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    std::optional<std::string> said;
  };
  // Blank text gives nothing to say, but spaces around real words are kept.
  const Case cases[] = {
      {std::string(301, 'a'), std::string(300, 'a')},
      {emoji, emoji},
      {"   ", std::nullopt},
      {"", std::nullopt},
      {"  hi  ", "  hi  "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(say_text(c.text), c.said) << c.text.size();
}

// ---- drawings

TEST(DrawingNames, SlugsAndFileNames) {
  struct Slug {
    std::string title, slug;
  };
  // The apostrophe and the space each become a dash, hence the double one, and dashes at the end
  // go. A title with nothing left becomes "drawing". Letters beyond ASCII stay as they are, with
  // their case, and 70 letters are cut to 60. The literals are split because a hex escape would
  // swallow a following "b" or "e" as one more digit.
  const Slug slugs[] = {
      {"Pythagoras' Theorem!", "pythagoras--theorem"},
      {"!!!", "drawing"},
      {"\xC3\x9C"
       "ber Stra\xC3\x9F"
       "e",
       "\xC3\x9C"
       "ber-stra\xC3\x9F"
       "e"},
      {std::string(70, 'Q'), std::string(60, 'q')},
  };
  for (const auto& c : slugs)
    EXPECT_EQ(drawing_slug(c.title), c.slug) << c.title;
  struct Name {
    std::string name, base;
  };
  // Slashes and the other marks are dropped before the name is judged, so "../.." turns into the
  // harmless-looking but ordinary name "....", while "." and ".." alone fall back to the default.
  const Name names[] = {{"a/b:c?.png", "abc.png"}, {"   ", "Zolt drawing.png"},
                        {".", "Zolt drawing.png"}, {"..", "Zolt drawing.png"},
                        {"../..", "...."},         {"Chart", "Chart"}};
  for (const auto& c : names)
    EXPECT_EQ(picture_base(c.name), c.base) << c.name;
  // The number goes before the extension, or at the end when there is none.
  EXPECT_EQ(numbered_name("Chart.png", 2), "Chart (2).png");
  EXPECT_EQ(numbered_name("Chart", 3), "Chart (3)");
}

TEST(DrawingSearch, ScoresWordsAndPrefersTheOlderOnATie) {
  // The numbers stand in for drawings and show which entry was found. Both 4 and 5 contain "chart"
  // and the later entry wins, so the list counts as newest first. "tide chart" is the full title
  // of 4, which puts it ahead of 5 although 5 has both words too.
  const std::vector<settings::LibraryItem> saved = {{"Pythagoras", Json(1)},
                                                    {"The Pythagoras theorem", Json(2)},
                                                    {"it", Json(3)},
                                                    {"Tide chart", Json(4)},
                                                    {"Old tide chart", Json(5)}};
  struct Case {
    std::string query;
    std::optional<int> found;
  };
  const Case cases[] = {{"Pythagoras theorem", 2}, {"IT", 3},    {"it is", std::nullopt},
                        {"tide chart", 4},         {"chart", 5}, {"nothing", std::nullopt}};
  for (const auto& c : cases) {
    auto found = settings::find_drawings(c.query, saved);
    EXPECT_EQ(found ? std::optional<int>(found->drawing.get<int>()) : std::nullopt, c.found)
        << c.query;
  }
}

TEST_F(Bodies, SaveDrawingNumbersPicturesAndNeverWritesThroughALink) {
  const std::string png = "iVBORw0KGgoAAAANSUhEUg==";  // "\x89PNG\r\n\x1a\n" and more
  const fs::path folder = dir_ / "Pictures/ZOLT";
  fs::create_directories(folder);
  const fs::path outside = dir_ / "outside.txt";
  write_file(outside, "keep");
  // The link occupies the plain name, so the first save has to move on to "Chart (2).png" and the
  // second to "Chart (3).png", with the link's target left alone.
  fs::create_symlink(outside, folder / "Chart.png");

  std::vector<std::string> paths;
  for (int i = 0; i < 2; ++i) {
    auto saved = save_drawing(state_, png, "Chart.png", "Tide chart", Json{{"kind", "line"}});
    ASSERT_TRUE(saved) << saved.error();
    paths.push_back(saved->get<std::string>());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{(folder / "Chart (2).png").string(),
                                             (folder / "Chart (3).png").string()}));
  EXPECT_EQ(read_file(outside), "keep");
  // Both saves have the same title and so the same slug, which names the library file. The keys
  // come out in alphabetical order.
  EXPECT_EQ(read_file(app_dir() / "drawings/tide-chart.json"),
            R"({"drawing":{"kind":"line"},"title":"Tide chart"})");
  EXPECT_EQ(pushed().size(), 2u);

  auto dot = save_drawing(state_, png, "..", std::nullopt, std::nullopt);
  EXPECT_EQ(dot->get<std::string>(), (folder / "Zolt drawing.png").string());
  // This text is valid base64 but holds a JPEG, so the bytes decide and not the .png name. The
  // next call fails earlier, at the decoding.
  auto jpeg = save_drawing(state_, "/9j/4AAQSkZJRg==", "x.png", std::nullopt, std::nullopt);
  EXPECT_EQ(jpeg.error(), "Not a PNG.");
  EXPECT_FALSE(save_drawing(state_, "not base64!", "x.png", std::nullopt, std::nullopt));
  // Of the three calls since the last count only the one named ".." saved a picture, and a refused
  // one pushes nothing.
  EXPECT_EQ(pushed().size(), 1u);
}

// ---- export and wipe

TEST_F(Bodies, EmptyExportIsTheGoldenDocument) {
  // The time is passed in, which keeps the text constant. Empty history and drawings appear as
  // empty lists rather than being left out.
  EXPECT_EQ(export_document(Json::object(), Json::object(), 42), R"({
  "about": "Everything Zolt holds about you. Screenshots and audio are never kept, so there are none to include.",
  "account": {},
  "conversationHistory": [],
  "exportedAt": 42,
  "savedDrawings": [],
  "settings": {}
})");
  std::vector<std::string> revealed;
  auto path =
      export_my_data(state_, Json{{"id", 7}}, [&](const std::string& p) { revealed.push_back(p); });
  ASSERT_TRUE(path) << path.error();
  const fs::path file = dir_ / "Documents/Zolt/Zolt data export.json";
  EXPECT_EQ(path->get<std::string>(), file.string());
  EXPECT_EQ(revealed, (std::vector<std::string>{file.string()}));
  // A link planted at the name is replaced, not written through.
  fs::remove(file);
  write_file(dir_ / "target", "keep");
  fs::create_symlink(dir_ / "target", file);
  ASSERT_TRUE(export_my_data(state_, Json::object(), [](const std::string&) {}));
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_file(dir_ / "target"), "keep");
}

TEST_F(Bodies, WipeRemovesTheFolderOrKeepsTheStateWhenItCannot) {
  settings::Settings changed = settings::Settings::defaults();
  changed.theme = "dark";
  state_.settings.set(changed);
  ASSERT_TRUE(settings::Settings::save(changed));
  const fs::path outside = dir_ / "kept";
  write_file(outside / "file", "x");
  // The removal must delete this link itself and not walk through it; the file behind it is read
  // again at the end.
  fs::create_symlink(outside, app_dir() / "link");
  // The data key kept in a file on a desktop without a keyring goes too.
  const fs::path key_file = dir_ / "data/zolt/data-key";
  write_file(key_file, "key");
  int relaunched = 0;

  // The remover is passed in so that it can fail on demand. The settings in memory and the key
  // file must survive this, and no relaunch may follow.
  auto failed = wipe_local_data(
      state_, [&] { ++relaunched; },
      [](const fs::path&) { return std::make_error_code(std::errc::permission_denied); });
  EXPECT_EQ(failed.error(), "Couldn't remove Zolt's data folder: Permission denied (os error 13)");
  EXPECT_EQ(relaunched, 0);
  EXPECT_EQ(state_.settings.get().theme, "dark");
  // The flag began as true, so the user is signed out even when the folder cannot be removed.
  EXPECT_FALSE(signed_in_->load());
  EXPECT_TRUE(fs::exists(key_file));

  // Without a remover of the test's own the real removal runs, on the same state, so a failed wipe
  // can be tried again.
  ASSERT_TRUE(wipe_local_data(state_, [&] { ++relaunched; }));
  EXPECT_EQ(relaunched, 1);
  EXPECT_FALSE(fs::exists(app_dir()));
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(read_file(outside / "file"), "x");
  // The copy in memory is reset along with the files; otherwise the old theme would live on and
  // could be saved again.
  EXPECT_EQ(state_.settings.get(), settings::Settings::defaults());
  EXPECT_TRUE(settings::is_first_launch());
}

// ---- sign-in session

TEST(AuthConfig, OverridesTakeOnlyNonEmptyTexts) {
  const Json builtin{{"url", "https://a"},
                     {"anonKey", "k"},
                     {"siteUrl", "https://s"},
                     {"authCallbackUrl", "https://s/auth/callback"}};
  struct Case {
    std::optional<std::string> text;
    Json expected;
  };
  Json url_only = builtin;
  url_only["url"] = "https://b";
  // Each field is judged by itself: a good url is taken although the anonKey beside it is a
  // number. An empty text, or input that is not JSON, leaves the built-in values.
  const Case cases[] = {
      {std::nullopt, builtin},
      {R"({"url": ""})", builtin},
      {R"({"url": "https://b", "anonKey": 5})", url_only},
      {"not json", builtin},
  };
  for (const auto& c : cases)
    EXPECT_EQ(auth_config(builtin, c.text), c.expected) << c.text.value_or("none");
  // Keeps the two built-in addresses in step: changing the site means changing the callback too.
  EXPECT_EQ(builtin_auth_config()["authCallbackUrl"],
            builtin_auth_config()["siteUrl"].get<std::string>() + "/auth/callback");
}

TEST_F(Bodies, SessionStoreSetsGetsRemovesAndSetsADamagedFileAside) {
  EXPECT_EQ(session_get("sb"), std::nullopt);
  ASSERT_TRUE(session_set("sb", "v1"));
  EXPECT_EQ(session_get("sb"), "v1");
  session_remove("sb");
  EXPECT_EQ(session_get("sb"), std::nullopt);
  EXPECT_EQ(settings::load_session().size(), 0u);

  // Reading a file that cannot be opened as a session answers nothing and moves it aside with its
  // bytes intact, so the next set starts a new file rather than overwriting the old one.
  write_file(app_dir() / "session.json", "garbage that is not sealed");
  EXPECT_EQ(session_get("sb"), std::nullopt);
  EXPECT_EQ(read_file(app_dir() / "session.json.unreadable"), "garbage that is not sealed");
  ASSERT_TRUE(session_set("sb", "v2"));
  EXPECT_EQ(session_get("sb"), "v2");
}

// ---- job files

TEST_F(Bodies, JobFilesOpenOnlyFromTheReportsFolder) {
  // On a case-sensitive file system these are two folders, so the comparison with the reports
  // folder must heed case, although the .MD extension may be in capitals.
  const fs::path zolt = dir_ / "Documents/Zolt";
  const fs::path other = dir_ / "Documents/ZOLT";
  fs::create_directories(zolt / "old");
  fs::create_directories(other);
  for (const char* name : {"report.MD", "report.pdf", "old/report.md", "noext"})
    write_file(zolt / name, "x");
  write_file(other / "report.md", "x");
  write_file(dir_ / "secret.md", "x");
  // One link leads out of the folder and one leads in. The place a path resolves to decides, so
  // out.md is refused and in.md is accepted.
  fs::create_symlink(dir_ / "secret.md", zolt / "out.md");
  fs::create_symlink(zolt / "report.MD", dir_ / "in.md");
  // A pipe has the right name and place but is no regular file, and opening one to read can block
  // until a writer comes.
  ASSERT_EQ(::mkfifo((zolt / "pipe.md").c_str(), 0600), 0);

  const std::string reports = zolt.string();
  const std::string refused(kNotAJobFile);
  struct Case {
    fs::path path;
    std::string error;  // empty: accepted
  };
  // Accepted paths all resolve to the same report.MD, which is what the loop compares with. A file
  // in a subfolder is refused, as only the folder's direct entries count, and a missing file has
  // an error of its own.
  const Case cases[] = {
      {zolt / "report.MD", ""},          {dir_ / "in.md", ""},
      {zolt / "old/../report.MD", ""},   {zolt / "report.pdf", refused},
      {zolt / "old/report.md", refused}, {zolt / "noext", refused},
      {other / "report.md", refused},    {zolt / "out.md", refused},
      {zolt / "pipe.md", refused},       {zolt / "gone.md", std::string(kFileGone)},
  };
  for (const auto& c : cases) {
    auto file = job_file(c.path.string(), reports);
    if (c.error.empty())
      EXPECT_EQ(file.value_or("refused"), (zolt / "report.MD").string()) << c.path;
    else
      EXPECT_EQ(file ? std::string() : file.error(), c.error) << c.path;
  }
}

// ---- status

TEST(Status, OsNameAndCardSlot) {
  // PRETTY_NAME is used with or without quotes; when it or the whole text is missing, the name is
  // "Linux" and the kernel release.
  EXPECT_EQ(os_name("NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "6.1.0"),
            "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(os_name("NAME=Debian\n", "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(os_name(std::nullopt, "6.1.0"), "Linux 6.1.0");
  EXPECT_EQ(os_name("PRETTY_NAME=Plain\n", "x"), "Plain");

  commands::store_card(Json{{"job", "a"}});
  EXPECT_EQ(commands::current_card(), Json({{"job", "a"}}));
  // Storing nothing clears the slot, which outlives the call that filled it, so no card is left
  // for a later test.
  commands::store_card(std::nullopt);
  EXPECT_EQ(commands::current_card(), std::nullopt);
}

}  // namespace
}  // namespace zolt::surface
