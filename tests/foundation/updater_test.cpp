// The updater's pure rules: version order, reading the manifest, and the
// what's-new check.
#include "foundation/updater.h"

#include <gtest/gtest.h>

#include "foundation/text.h"
#include "support/temp_dir.h"

namespace zolt::updater {
namespace {

using Json = nlohmann::json;

TEST(Updater, SemverOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Prerelease parts compare one by one: a longer list beats its own prefix, a number ranks below
  // a word, and numbers go by value, so beta.2 comes before beta.11. Anything after + is ignored,
  // hence the 0 in the last row.
  const std::vector<Case> cases = {
      {"1.0.14", "1.0.13", 1},
      {"1.0.13", "1.0.13", 0},
      {"1.0.9", "1.0.10", -1},
      {"2.0.0", "1.99.99", 1},
      {"1.0.0-alpha", "1.0.0", -1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(compare(*a, *b), c.order) << c.a << " vs " << c.b;
    // The swapped call must give the opposite sign, which catches a compare that favours one side.
    EXPECT_EQ(compare(*b, *a), -c.order) << c.b << " vs " << c.a;
  }
  // Parsing is strict: exactly three numbers, no leading zero (nor in a numeric prerelease part
  // such as 01), no prefix or blank, and no empty tail after - or +.
  for (const char* bad : {"", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "v1.0.0", "1.0.0-", "1.0.0-01",
                          "1.0.0+", " 1.0.0"})
    EXPECT_EQ(parse_version(bad), std::nullopt) << bad;
  EXPECT_TRUE(newer("1.0.14", "1.0.13"));
  EXPECT_FALSE(newer("1.0.13", "1.0.13"));
  // A version that does not parse counts as not newer.
  EXPECT_FALSE(newer("garbage", "1.0.13"));
}

TEST(Updater, ManifestForThisPlatform) {
  const std::string sig = text::base64("untrusted comment: x\n");
  // The version is Json rather than a string so that a row can pass the number 14.
  auto manifest = [&](Json platforms, Json version = "1.0.14") {
    return Json{{"version", version}, {"notes", "New things"}, {"platforms", platforms}}.dump();
  };
  const Json entry = {{"linux-x86_64", {{"url", "https://x/a.tar.gz"}, {"signature", sig}}}};
  auto found = read_manifest(manifest(entry), "1.0.13");
  ASSERT_TRUE(std::holds_alternative<Update>(found));
  const auto& update = std::get<Update>(found);
  EXPECT_EQ(update.version, "1.0.14");
  EXPECT_EQ(update.notes, "New things");
  EXPECT_EQ(update.url, "https://x/a.tar.gz");
  EXPECT_EQ(update.signature, "untrusted comment: x\n");

  // Every row must give NoUpdate against 1.0.13. The older version is 1.0.2 because, compared as
  // text, it would wrongly sort after 1.0.13.
  const std::vector<std::pair<const char*, std::string>> none = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"no entry for this platform",
       manifest({{"darwin-aarch64", {{"url", "https://x"}, {"signature", sig}}}})},
      {"signature not base64",
       manifest({{"linux-x86_64", {{"url", "https://x"}, {"signature", "***"}}}})},
      {"same version", manifest(entry, "1.0.13")},
      {"older version", manifest(entry, "1.0.2")},
      {"version not a version", manifest(entry, "latest")},
      {"version a number", manifest(entry, 14)},
  };
  for (const auto& [name, body] : none)
    EXPECT_TRUE(std::holds_alternative<NoUpdate>(read_manifest(body, "1.0.13"))) << name;
}

TEST(Updater, WhatsNewTable) {
  struct Case {
    const char* name;
    Json last;  // null: missing
    bool first_launch;
    const char* notes;
    std::optional<std::pair<std::string, std::string>> card;
  };
  // Notes are trimmed, and blank ones fall back to a stock sentence. A stored number or a missing
  // key counts as a different version, so a card appears unless this is the first launch.
  const std::vector<Case> cases = {
      {"first launch records, no card", nullptr, true, "Zolt 1.0.13", std::nullopt},
      {"same version", "1.0.13", false, "Zolt 1.0.13", std::nullopt},
      {"after an update", "1.0.12", false, "  Zolt 1.0.13\n", std::pair{"1.0.13", "Zolt 1.0.13"}},
      {"stored as a number", 12, false, "Zolt 1.0.13", std::pair{"1.0.13", "Zolt 1.0.13"}},
      {"missing, not first", nullptr, false, " \n", std::pair{"1.0.13", "Improvements and fixes."}},
  };
  for (const auto& c : cases) {
    // A fresh directory for each row, so a settings.json written by an earlier row cannot satisfy
    // the check on the file.
    testing::TempDir dir;
    testing::ScopedAppDir app(dir.path());
    settings::Settings s;
    if (!c.last.is_null()) s.ui["lastVersion"] = c.last;
    settings::Cell memory(s);
    EXPECT_EQ(whats_new(memory, c.first_launch, "1.0.13", c.notes), c.card) << c.name;
    EXPECT_EQ(memory.get().ui["lastVersion"], "1.0.13") << c.name;
    // Written to settings.json unless nothing changed.
    const bool written = c.last != "1.0.13";
    // The row's lastVersion was put only into the cell, so finding 1.0.13 on disk proves that
    // whats_new saved it. In the same-version row the file must still lack it.
    EXPECT_EQ(settings::read_ui().value("lastVersion", Json()) == "1.0.13", written) << c.name;
  }
}

}  // namespace
}  // namespace zolt::updater
