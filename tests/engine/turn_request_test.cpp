// The turn request built from a small look: the golden message, the edges of
// the display, and what the preferences make of "abilities" and "analytics".
#include <gtest/gtest.h>

#include <ostream>

#include "engine/turn_request.h"
#include "support/temp_dir.h"

namespace zolt::controller {
namespace {

using nlohmann::json;

// A small, fixed look is turned into request JSON and compared with what should be sent. One test
// checks the whole text against a stored message, and the others change a single input, such as a
// missing crop, too many titles or a preference, and check the fields it affects. small_look()
// supplies the picture, elements and window for them all, so a change to its numbers also changes
// the golden message. The rounding of points to pixels is tested on its own at the end.
capture::Jpeg jpeg(std::string name, std::vector<std::uint8_t> bytes, std::string note,
                   capture::Rect rect, std::uint32_t w, std::uint32_t h) {
  return capture::Jpeg{std::move(name), std::move(bytes), std::move(note), rect, w, h};
}

// A 200 × 100 point display at (100, 50) shown as a 400 × 200 pixel image,
// with a closer crop, three elements and the pointer in the middle.
Look small_look() {
  Look look;
  look.capture.screen = jpeg("screen", {0xFF, 0xD8, 0xFF, 0xD9}, "", {100, 50, 200, 100}, 400, 200);
  // The crop shows 100 × 50 points in 300 × 150 pixels, 3 pixels to a point against 2 on the full
  // screen, so using the wrong image's scale would give different numbers.
  look.capture.zoom = jpeg("zoom", {1, 2, 3, 4, 5}, "a closer view around their mouse pointer",
                           {150, 60, 100, 50}, 300, 150);
  look.capture.display_x = 100;
  look.capture.display_y = 50;
  look.capture.display_width = 200;
  look.capture.display_height = 100;
  look.elements = {
      // Centre (300, 70): exactly on the display's right edge.
      {"Save", "button", 280, 60, 320, 80},
      // Centre (300.5, 70): half a point beyond it, on the next display.
      {"Elsewhere", "link", 280.5, 60, 320.5, 80},
      {"Name", "textfield", 110.25, 90, 150.75, 101},
  };
  look.front_window = {"gedit", "notes.txt", 4242, {100, 50, 300, 150}};
  look.cursor = {150, 75};
  return look;
}

// Read from the source tree through a path fixed at build time, so the test does not depend on the
// directory it is run from.
std::string fixture(const char* name) {
  return testing::read_file(std::filesystem::path(ZOLT_SOURCE_DIR) / "tests/engine/fixtures" /
                            name);
}

TEST(TurnRequest, MatchesTheGoldenMessage) {
  RequestExtras extras;
  // One preference is a real false and the next is the text "false", so the golden message covers
  // both readings.
  extras.ui = {{"allowActions", false}, {"allowFiles", "false"}, {"analytics", false}};
  extras.tour = "hotkey";
  extras.library = {"Tide chart", "Kitchen plan"};
  extras.drawing = "Tide chart";
  json request = turn_request(7, "what is this button?", small_look(), extras);
  // The file may end in newlines, which dump() does not write, so they are removed before the
  // exact comparison.
  std::string golden = fixture("turn_request.json");
  while (!golden.empty() && golden.back() == '\n')
    golden.pop_back();
  // Compact, members in byte order, pixel values written with a fraction.
  EXPECT_EQ(request.dump(), golden);
}

TEST(TurnRequest, LeavesOutWhatIsNotThere) {
  Look look = small_look();
  look.capture.zoom.reset();
  look.elements.clear();
  // An empty front window does not remove the member: "app" is still sent, with two empty strings.
  // The optional members checked in the loop below are left out altogether.
  look.front_window = {};
  json request = turn_request(3, "hi", look, RequestExtras{});
  EXPECT_EQ(request["images"].size(), 1u);
  // The screen's note is empty in small_look(), and an empty note is omitted, not sent as an empty
  // string.
  EXPECT_FALSE(request["images"][0].contains("note"));
  EXPECT_EQ(request["elements"], json::array());
  EXPECT_EQ(request["app"], (json{{"process", ""}, {"title", ""}}));
  for (const char* key : {"tour", "walk", "library", "drawing"}) {
    EXPECT_FALSE(request.contains(key)) << key;
  }
}

// Of 25 titles the first 20 are kept, numbers 0 to 19, so the cut is made at the end of the list
// and the order is unchanged.
TEST(TurnRequest, SendsAtMostTwentyDrawingTitles) {
  RequestExtras extras;
  for (int i = 0; i < 25; ++i)
    extras.library.push_back("drawing " + std::to_string(i));
  json library = turn_request(3, "hi", small_look(), extras)["library"];
  ASSERT_EQ(library.size(), 20u);
  EXPECT_EQ(library.front(), "drawing 0");
  EXPECT_EQ(library.back(), "drawing 19");
}

struct PrefsCase {
  const char* name;
  json ui;
  json abilities;
  const char* analytics;
};
// GoogleTest finds this overload through the type's namespace and prints the case's name when it
// reports a parameter.
void PrintTo(const PrefsCase& k, std::ostream* os) {
  *os << k.name;
}

class RequestPrefs : public ::testing::TestWithParam<PrefsCase> {};

TEST_P(RequestPrefs, ReadAsStored) {
  RequestExtras extras;
  extras.ui = GetParam().ui;
  json request = turn_request(3, "hi", small_look(), extras);
  EXPECT_EQ(request["abilities"], GetParam().abilities);
  EXPECT_EQ(request["analytics"], GetParam().analytics);
}

// What is expected when no usable preference says otherwise: an ability is on unless it is
// explicitly switched off.
const json kAllAllowed = {{"act", true}, {"code", true}, {"files", true}};

// An ability goes off for a JSON false alone; a text, a missing key or a map of the wrong type
// leaves it on. For analytics, a true "analytics" gives "identified" whatever else is stored.
// Without it, a false "analyticsAnonymous" gives "off", and everything else falls back to
// "anonymous". The last case shows that a false "analytics" by itself does not turn reporting off.
INSTANTIATE_TEST_SUITE_P(
    TurnRequest, RequestPrefs,
    ::testing::Values(
        PrefsCase{"NoPreferenceMap", json(), kAllAllowed, "anonymous"},
        PrefsCase{"NotAnObject", json::array({1}), kAllAllowed, "anonymous"},
        PrefsCase{"FalseTextCountsAsTrue", {{"allowFiles", "false"}}, kAllAllowed, "anonymous"},
        PrefsCase{"EachBoolObeyed",
                  {{"allowActions", false}, {"allowCodeEdits", false}, {"allowFiles", false}},
                  {{"act", false}, {"code", false}, {"files", false}},
                  "anonymous"},
        PrefsCase{"Identified", {{"analytics", true}}, kAllAllowed, "identified"},
        PrefsCase{"AnonymousOff", {{"analyticsAnonymous", false}}, kAllAllowed, "off"},
        PrefsCase{"IdentifiedBeatsOff",
                  {{"analytics", true}, {"analyticsAnonymous", false}},
                  kAllAllowed,
                  "identified"},
        PrefsCase{"FalseWithoutAnonymousKey", {{"analytics", false}}, kAllAllowed, "anonymous"}));

// The arguments are the point, the display's origin, its size in points and its size in pixels.
// For 100.25 that is 0.25 × 400 / 200 = 0.5. The negative case matters because adding a half and
// rounding down would give 0 there. A display of size zero returns 0 where the division would have
// no usable result.
TEST(TurnRequest, PixelsRoundHalfAwayFromZero) {
  EXPECT_EQ(to_pixels(100.25, 100, 200, 400), 1.0);  // 0.5 → 1
  EXPECT_EQ(to_pixels(99.75, 100, 200, 400), -1.0);  // −0.5 → −1
  EXPECT_EQ(to_pixels(150, 100, 0, 400), 0.0);       // a display without size
}

}  // namespace
}  // namespace zolt::controller
