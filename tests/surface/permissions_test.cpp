// The rules of the permission alert, guide and tour over given data: the
// microphone's meaning, the placements, the watcher's passes, the settings
// window match, the drag icon's file and the tour's step.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/temp_dir.h"
#include "surface/permissions.h"
#include "surface/permissions_alert.h"
#include "surface/permissions_guide.h"
#include "surface/tour.h"

namespace zolt::surface {
namespace {

// A present source list decides alone, even an empty one: rows one and three give "ask" although
// audio_inputs is true, and row two gives "granted" although it is false. Only nullopt, meaning no
// server answered, lets audio_inputs decide, so an empty list and a missing one must stay
// distinct.
TEST(Microphone, ASourceThatIsNotAMonitorIsTheGrant) {
  using Sources = std::optional<std::vector<SoundSource>>;
  struct Case {
    Sources sources;
    bool audio_inputs;
    std::string want;
  } cases[] = {
      {Sources{{{"null.monitor", true}}}, true, "ask"},  // a sink's echo is no microphone
      {Sources{{{"null.monitor", true}, {"sine", false}}}, false, "granted"},
      {Sources{std::vector<SoundSource>{}}, true, "ask"},  // the server decides when it answers
      {std::nullopt, true, "granted"},                     // no server: the audio layer's inputs
      {std::nullopt, false, "ask"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(microphone_value(c.sources, c.audio_inputs), c.want);
}

TEST(SettingsEntries, OnePerKindInOrder) {
  auto a = settings_entries("accessibility");
  // Stops the test here on a wrong size, since the indexing below would read past the end of a
  // shorter list.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a[0], "gnome-universal-access-panel");
  EXPECT_EQ(a[2], "mate-at-properties");
  auto m = settings_entries("microphone");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[1], "pavucontrol");
  EXPECT_TRUE(settings_entries("screen").empty());
  EXPECT_TRUE(settings_entries("no-mic").empty());
  // Other platforms' microphone panes are sent to the sound settings; nothing else is.
  EXPECT_TRUE(is_sound_settings_url("ms-settings:privacy-microphone"));
  EXPECT_TRUE(is_sound_settings_url(
      "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));
  // Shares the "ms-settings:privacy-" prefix with the accepted address, so a match on the prefix
  // alone would fail here.
  EXPECT_FALSE(is_sound_settings_url("ms-settings:privacy-webcam"));
  EXPECT_FALSE(is_sound_settings_url("https://example.com"));
}

TEST(AlertFrame, CentredAtTheTopOfTheDisplay) {
  // Half of the spare width goes to the left: (1512 - 480) / 2 = 516.
  EXPECT_EQ(alert_frame({0, 0, 1512, 982, 0, 0, 1512, 982}), (AlertFrame{516, 0, 480, 96}));
  // The display's own origin is added, 1512 + (1920 - 480) / 2 = 2232, and a negative top is kept.
  // The last four numbers are zero here, so the frame has to come from the first four.
  EXPECT_EQ(alert_frame({1512, -200, 1920, 1080, 0, 0, 0, 0}), (AlertFrame{2232, -200, 480, 96}));
  // Narrower than the pill: the division truncates toward zero.
  EXPECT_EQ(alert_frame({0, 0, 401, 300, 0, 0, 0, 0}), (AlertFrame{-39, 0, 480, 96}));
}

// A scripted desktop for the watcher: what each probe answers on each pass.
struct Desk {
  // Everything starts out granted, so each pass changes only what its description names.
  bool onboarded = true, touring = false, accessibility = true, screen = true, mic = true;
  WatchProbes probes() {
    return {[this] { return onboarded; },     [this] { return touring; },
            [this] { return accessibility; }, [] { return false; },
            [this] { return screen; },        [this] { return mic; }};
  }
};

// The passes form one sequence, and reordering them changes the expected steps. The first must not
// store "accessibility" in remembered: the second would then see the same kind again and show
// nothing. The fourth probe answers false throughout, yet the "all fixed" pass still hides, so its
// false does not count as a missing permission.
TEST(Watcher, PassSequence) {
  using Act = WatchStep::Act;
  struct Pass {
    const char* what;
    std::function<void(Desk&)> change;
    WatchStep want;
  } passes[] = {
      {"not onboarded, all missing",
       [](Desk& d) {
         d.onboarded = false;
         d.accessibility = d.screen = d.mic = false;
       },
       {}},
      {"onboarded", [](Desk& d) { d.onboarded = true; }, {Act::show, "accessibility"}},
      {"same kind again: a closed alert stays closed", [](Desk&) {}, {}},
      {"accessibility fixed: replaced by screen",
       [](Desk& d) { d.accessibility = true; },
       {Act::show, "screen"}},
      {"tour window open: paused",
       [](Desk& d) {
         d.touring = true;
         d.screen = true;
       },
       {}},
      {"tour over: the microphone is next",
       [](Desk& d) { d.touring = false; },
       {Act::show, "no-mic"}},
      {"all fixed: hidden once", [](Desk& d) { d.mic = true; }, {Act::hide, ""}},
      {"still fixed: nothing", [](Desk&) {}, {}},
      {"breaks again: shown again",
       [](Desk& d) { d.accessibility = false; },
       {Act::show, "accessibility"}},
  };
  // The probes capture this desk's address, so it must outlive them and stay in place; in return
  // they see each change without being rebuilt.
  Desk desk;
  WatchProbes probes = desk.probes();
  // Carries the last kind from pass to pass. It tells a new problem from one already shown, and
  // makes the hide step come once.
  std::optional<std::string> remembered;
  for (const auto& p : passes) {
    p.change(desk);
    EXPECT_EQ(watch_pass(remembered, probes), p.want) << p.what;
  }
}

TEST(Watcher, ProbesStopAtTheFirstMissing) {
  int asked = 0;
  // The last three probes count their calls through the comma operator before answering. With the
  // third already false, a single call to any of them would make asked nonzero.
  WatchProbes probes{[] { return true; },           [] { return false; },
                     [] { return false; },          [&] { return ++asked, false; },
                     [&] { return ++asked, true; }, [&] { return ++asked, true; }};
  std::optional<std::string> remembered;
  EXPECT_EQ(watch_pass(remembered, probes).kind, "accessibility");
  EXPECT_EQ(asked, 0);
}

// Bounds are left, top, right, bottom. The panel is 350 wide and sits 18 from the window: 968 + 18
// = 986 on the right. In the second row 1300 + 18 + 350 passes 1512, so it goes left, at 700 - 18
// - 350 = 332. The clamped row's top of 716 leaves room for a panel 258 high and the 8 point
// margin: 982 - 8 - 258.
TEST(GuidePlacement, BesideInsideAndClamped) {
  const win::imp::Screen laptop{0, 0, 1512, 982, 0, 0, 1512, 982};
  struct Case {
    const char* what;
    win::imp::Bounds window;
    std::optional<win::imp::Screen> display;
    GuidePlacement want;
  } cases[] = {
      {"right of the window",
       {300, 200, 968, 900},
       laptop,
       {986, 270, GuideRect{540, 300, 400, 260}}},
      {"no room right: left of it",
       {700, 200, 1300, 600},
       laptop,
       {332, 270, GuideRect{916, 300, 360, 240}}},
      {"no room either side: inside its bottom-left corner",
       {100, 100, 1450, 900},
       laptop,
       {116, 626, GuideRect{586, 200, 810, 260}}},
      {"inside, clamped to 8 points above the display's bottom",
       {100, 300, 1450, 1200},
       laptop,
       {116, 716, GuideRect{586, 400, 810, 260}}},
      {"short window: list 80 high, top at least 30 below the display's top",
       {300, -60, 968, 140},
       laptop,
       {986, 30, GuideRect{540, 40, 400, 80}}},
      {"no display known",
       {300, 200, 968, 900},
       std::nullopt,
       {986, 270, GuideRect{540, 300, 400, 260}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(place_guide(c.window, c.display), c.want) << c.what;
  // With no window to sit beside, the panel goes 40 right of the pointer and is centred on it
  // vertically, 400 - 258 / 2 = 271, with no rectangle to point out.
  EXPECT_EQ(place_guide_at_pointer(500, 400), (GuidePlacement{540, 271, std::nullopt}));
}

TEST(GuideWindow, MatchesTheLaunchedProgramOnly) {
  auto row = [](std::string owner) {
    win::imp::Row r;
    r.owner = std::move(owner);
    return r;
  };
  LaunchedSettings pavu{"", "pavucontrol"};
  LaunchedSettings gnome{"gnome-control-center", "gnome-control-center"};
  EXPECT_TRUE(is_settings_app(row("Pavucontrol"), pavu));       // WM_CLASS letter case aside
  EXPECT_TRUE(is_settings_app(row("gnome-control-c"), gnome));  // comm is cut to 15 bytes
  EXPECT_TRUE(is_settings_app(row("Gnome-control-center"), gnome));
  // The first field of pavu is empty, and an empty name must not match every window.
  EXPECT_FALSE(is_settings_app(row("Firefox"), pavu));
  // Plain equality of two empty strings would match here, so a window without an owner has to be
  // refused explicitly.
  EXPECT_FALSE(is_settings_app(row(""), LaunchedSettings{}));
}

TEST(DragIcon, MadeOnceAndNeverThroughALink) {
  testing::TempDir dir;
  std::string path = drag_icon(dir.path());
  ASSERT_EQ(path, (dir.path() / "zolt-drag-icon-64.png").string());
  std::ifstream in(path, std::ios::binary);
  std::string head(8, '\0');
  in.read(head.data(), 8);
  // The eight bytes are the PNG signature, which shows that a real image was written and not just
  // an empty file.
  EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; what remains must be read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An existing icon is used unchanged, whatever it holds.
  { std::ofstream(path, std::ios::trunc) << "mine"; }
  // The braces above close the stream first, so "mine" is on disk before the icon is asked for
  // again.
  EXPECT_EQ(drag_icon(dir.path()), path);
  std::ifstream again(path);
  std::string kept;
  again >> kept;
  EXPECT_EQ(kept, "mine");

  // A planted link is neither followed nor handed out.
  testing::TempDir other;
  std::filesystem::path target = other / "victim";
  { std::ofstream(target) << "precious"; }
  std::filesystem::create_symlink(target, other / "zolt-drag-icon-64.png");
  // An empty path is how the caller learns there is no icon to drag.
  EXPECT_EQ(drag_icon(other.path()), "");
  std::ifstream victim(target);
  std::string still;
  victim >> still;
  // Checked apart from the returned path, because a write through the link could have happened
  // even when nothing is handed out.
  EXPECT_EQ(still, "precious");
}

TEST(Tour, StepSlotAndPage) {
  struct Case {
    std::optional<std::string> step;
    std::optional<std::string> kept;
  } cases[] = {
      {"draw", "draw"}, {"allow", std::nullopt},     {"hi", "hi"},       {"done", std::nullopt},
      {"job", "job"},   {"Hi", std::nullopt},        {"point", "point"}, {"", std::nullopt},
      {"hi", "hi"},     {std::nullopt, std::nullopt}};
  // The step outlives each call, so the order of rows matters: each refused value follows an
  // accepted one, which proves that it clears the slot instead of leaving the old step. "Hi" after
  // "job" gives nullopt, so letter case counts. The last row leaves the slot empty for later
  // tests.
  for (const auto& c : cases) {
    set_tour_step(c.step);
    EXPECT_EQ(tour_step(), c.kept) << c.step.value_or("(none)");
  }
  EXPECT_EQ(tour_url(true), "index.html?view=tourctl&preview=1");
  EXPECT_EQ(tour_url(false), "index.html?view=tourctl&preview=0");
}

}  // namespace
}  // namespace zolt::surface
