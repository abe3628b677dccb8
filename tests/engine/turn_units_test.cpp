// The rules behind answer units: targets from image pixels to screen points,
// hold and reading times, snapping marks to words, bounding boxes, titles.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/turn_units.h"

namespace zolt::controller {
namespace {

using nlohmann::json;

// A 200 × 100 point display at (100, 50) in a 400 × 200 pixel screen image,
// and a 300 × 150 pixel crop of (150, 60, 100, 50).
capture::Capture two_images(bool with_zoom = true) {
  // Screen pixels lie two to a point and zoom pixels three to a point, so a box read against the
  // wrong image gives a different rectangle.
  capture::Capture cap;
  cap.screen = {"screen", {}, "", {100, 50, 200, 100}, 400, 200};
  if (with_zoom) cap.zoom = capture::Jpeg{"zoom", {}, "note", {150, 60, 100, 50}, 300, 150};
  // These four repeat the point rectangle of the screen image above; change both together.
  cap.display_x = 100;
  cap.display_y = 50;
  cap.display_width = 200;
  cap.display_height = 100;
  return cap;
}

// An empty rect means the target has to be refused. Cases that leave out with_zoom get a capture
// with both images.
struct TargetCase {
  const char* name;
  json target;
  std::optional<capture::Rect> rect;
  bool with_zoom = true;
};
// GoogleTest finds this through the argument's namespace and shows the name for a failing case;
// without it the report would fall back to the raw bytes of the struct.
void PrintTo(const TargetCase& k, std::ostream* os) {
  *os << k.name;
}

class TargetMapping : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TargetMapping, MapsPixelsToPoints) {
  const TargetCase& k = GetParam();
  EXPECT_EQ(look_target(two_images(k.with_zoom), k.target), k.rect);
}

// Pixels (40, 20) to (240, 120) halve to (20, 10) to (120, 60); adding the display origin (100,
// 50) gives the corner (120, 60) and the size 100 × 50.
const capture::Rect kMiddle{120, 60, 100, 50};

// No name generator is passed, so the tests are numbered and the case name shows only through
// PrintTo. In the zoom case (30, 15) divides by three to (10, 5) and lands at (160, 65). The box
// one pixel wide and zero high starts at 10 / 2 + 100 = 105 and is widened to 2 × 2 points. A box
// needs exactly four numbers, while an unknown image name is read as the screen.
INSTANTIATE_TEST_SUITE_P(
    TurnUnits, TargetMapping,
    ::testing::Values(
        TargetCase{"Screen", {{"image", "screen"}, {"box", {40, 20, 240, 120}}}, kMiddle},
        TargetCase{"CornersSwapped", {{"image", "screen"}, {"box", {240, 120, 40, 20}}}, kMiddle},
        TargetCase{"NoImageMeansScreen", {{"box", {40, 20, 240, 120}}}, kMiddle},
        TargetCase{"Zoom", {{"image", "zoom"}, {"box", {30, 15, 90, 45}}}, {{160, 65, 20, 10}}},
        TargetCase{
            "ZoomIsCaseSensitive", {{"image", "Zoom"}, {"box", {40, 20, 240, 120}}}, kMiddle},
        TargetCase{"ZoomMissingFallsBackToScreen",
                   {{"image", "zoom"}, {"box", {40, 20, 240, 120}}},
                   kMiddle,
                   false},
        TargetCase{"AtLeastTwoPoints", {{"box", {10, 10, 11, 10}}}, {{105, 55, 2, 2}}},
        TargetCase{"ThreeNumbers", {{"box", {1, 2, 3}}}, std::nullopt},
        TargetCase{"StringAmongFour", {{"box", {1, 2, "3", 4}}}, std::nullopt},
        TargetCase{"FiveNumbers", {{"box", {1, 2, 3, 4, 5}}}, std::nullopt},
        TargetCase{"BoxNotAnArray", {{"box", "1,2,3,4"}}, std::nullopt},
        TargetCase{"NoBox", {{"image", "screen"}}, std::nullopt},
        TargetCase{"NotAnObject", json::array({1, 2, 3, 4}), std::nullopt}));

// Kinds match exactly: an empty or differently cased one gets the same 1500 ms as speech.
TEST(TurnUnits, HoldTimesByKind) {
  const std::vector<std::pair<const char*, std::uint64_t>> table = {
      {"show", 4500},   {"point", 2250}, {"diagram", 30000}, {"illustration", 30000},
      {"speech", 1500}, {"walk", 1500},  {"", 1500},         {"Show", 1500},
  };
  for (const auto& [kind, ms] : table)
    EXPECT_EQ(unit_hold_ms(kind), ms) << kind;
}

// The values fit 60 ms a character, held between 1200 and 6000: 10 characters would give 600 and
// are raised, 500 would give 30000 and are cut.
TEST(TurnUnits, ReadingTimeCountsCharacters) {
  EXPECT_EQ(reading_ms(""), 1200u);
  EXPECT_EQ(reading_ms(std::string(10, 'a')), 1200u);
  EXPECT_EQ(reading_ms(std::string(50, 'a')), 3000u);
  EXPECT_EQ(reading_ms(std::string(500, 'a')), 6000u);
  std::string accents;
  for (int i = 0; i < 30; ++i)
    accents += "é";
  // Counting bytes would give 3600 here.
  EXPECT_EQ(reading_ms(accents), 1800u);  // 30 characters, 60 bytes
}

// 65541 keeps its low 16 bits, which are 5. Whatever is not a non-negative integer reads as 0, so
// a caller can't tell it from a real index 0.
TEST(TurnUnits, IndexesAreNonNegativeIntegersCutTo16Bits) {
  EXPECT_EQ(read_u16(json(3)), 3);
  EXPECT_EQ(read_u16(json(65536 + 5)), 5);
  EXPECT_EQ(read_u16(json(-1)), 0);
  EXPECT_EQ(read_u16(json(2.5)), 0);
  EXPECT_EQ(read_u16(json("2")), 0);
  EXPECT_EQ(read_u16(json()), 0);
}

ocr::Word word(double x, double y, double w, double h) {
  return ocr::Word{"w", x, y, w, h, 1.0};
}

TEST(TurnUnits, MarksSnapToTheWordsTheyCover) {
  capture::Rect mark{100, 100, 80, 20};
  // Two words of height 16 under the mark: their box grows by 4 and 2.88.
  std::vector<ocr::Word> words = {word(104, 102, 30, 16), word(140, 103, 36, 16)};
  // The words span x 104 to 176 and y 102 to 119, a box of 72 × 17. Growing it on both sides moves
  // the corner to (100, 99.12) and makes the size 80 × 22.76.
  capture::Rect snapped = snap_to_words(mark, words);
  EXPECT_DOUBLE_EQ(snapped.x, 100);
  EXPECT_DOUBLE_EQ(snapped.y, 102 - 2.88);
  EXPECT_DOUBLE_EQ(snapped.w, 72 + 8);
  EXPECT_DOUBLE_EQ(snapped.h, 17 + 2 * 2.88);

  // A word mostly outside the widened mark does not count.
  EXPECT_EQ(snap_to_words(mark, {word(185, 102, 40, 16)}), mark);
  // Words spread well beyond the mark's height leave it as it was.
  EXPECT_EQ(snap_to_words(mark, {word(104, 95.5, 30, 1), word(104, 123.5, 30, 1)}), mark);
  // No words, or a mark without area, stays.
  EXPECT_EQ(snap_to_words(mark, {}), mark);
  capture::Rect flat{100, 100, 80, 0};
  EXPECT_EQ(snap_to_words(flat, words), flat);
}

// Edges are taken one by one, so a partly broken rectangle still counts where it can. In the
// second case y = 0 moves the top edge, but w = 100 is ignored because a right edge needs a
// numeric x as well; right and bottom stay at 15 and 25.
TEST(TurnUnits, BoundingBoxSkipsWhatIsNotANumber) {
  EXPECT_EQ(union_rect({}), std::nullopt);
  EXPECT_EQ(union_rect({json{{"x", 10}, {"y", 20}, {"w", 5}, {"h", 5}},
                        json{{"x", 0}, {"y", 30}, {"w", 5}, {"h", 10}}}),
            (capture::Rect{0, 20, 15, 20}));
  EXPECT_EQ(union_rect({json{{"x", 10}, {"y", 20}, {"w", 5}, {"h", 5}},
                        json{{"x", "0"}, {"y", 0}, {"w", 100}, {"h", "big"}}}),
            (capture::Rect{10, 0, 5, 25}));
  EXPECT_EQ(union_rect({json("no rect")}), std::nullopt);
}

TEST(TurnUnits, ActionsReadWithDefaults) {
  EXPECT_EQ(read_action(json::object()), Action{});
  EXPECT_EQ(read_action(json{{"action", "open"}, {"url", "https://example.org"}, {"text", 3}}),
            (Action{"open", "https://example.org", "", ""}));
  // A string is the chord as sent; a list is joined, skipping what is not text.
  EXPECT_EQ(read_action(json{{"action", "key"}, {"keys", "ctrl+shift+t"}}),
            (Action{"key", "", "", "ctrl+shift+t"}));
  // The number leaves no empty place behind: the result is ctrl+s, not ctrl++s.
  EXPECT_EQ(read_action(json{{"action", "key"}, {"keys", {"ctrl", 1, "s"}}}),
            (Action{"key", "", "", "ctrl+s"}));
}

TEST(TurnUnits, TitlesLoseEditorMarkers) {
  EXPECT_EQ(clean_title("● • *Notes ●"), "Notes");
  EXPECT_EQ(clean_title("Report.docx ● - Writer"), "Report.docx - Writer");
  EXPECT_EQ(clean_title("  Plain title  "), "Plain title");
  EXPECT_EQ(clean_title("*"), "");
  // Only the space and the bullet right after it go. The second bullet then touches the text and
  // stays, as does a star inside a word.
  EXPECT_EQ(clean_title("a*b ●●"), "a*b●");
  EXPECT_EQ(clean_title("\u25cf\u00a0Notes\u3000"), "Notes");
}

}  // namespace
}  // namespace zolt::controller
