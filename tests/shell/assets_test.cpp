// Asset path resolution, content types and the embedded table.
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <set>

namespace zolt::shell {
namespace {

// Resolution is tested against a made-up file set, so the results do not depend on what is
// embedded in the build.
TEST(AssetPaths, ResolveWithTheFallbacks) {
  const std::set<std::string, std::less<>> files = {
      "/index.html", "/assets/app.js", "/guide.html", "/docs/index.html", "/a b.png", "/é.png"};
  // Looking up a string_view without building a string works only because the set's comparator is
  // the transparent std::less<>.
  auto exists = [&](std::string_view p) { return files.contains(p); };
  struct Case {
    std::string url, served;
  };
  // Query, fragment and trailing slash are cut and a missing leading slash is added before the
  // lookup. "/guide" is then found as "/guide.html" and "/docs" as "/docs/index.html", while a
  // path that matches nothing, such as "/assets/missing.js", gets the index page.
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html?view=tray", "/index.html"},
      {"index.html?view=tray#x", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},
      {"/assets/missing.js", "/index.html"},
      {"/guide", "/guide.html"},
      {"/docs", "/docs/index.html"},
      {"/a%20b.png", "/a b.png"},
      {"/%C3%A9.png", "/é.png"},
      {"/%zz", "/index.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_asset_path(c.url, exists), c.served) << c.url;
  // With no index page to fall back on, there is no result at all.
  EXPECT_EQ(resolve_asset_path("/x", [](std::string_view) { return false; }), std::nullopt);
}

TEST(AssetPaths, PercentDecodingReplacesInvalidSequences) {
  EXPECT_EQ(percent_decode("a%2Fb"), "a/b");
  EXPECT_EQ(percent_decode("%"), "%");
  EXPECT_EQ(percent_decode("%4"), "%4");
  // FF never occurs in UTF-8 and C3 needs a following byte, so each becomes one U+FFFD, the bytes
  // EF BF BD.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode("%C3"), "\xEF\xBF\xBD");
  // An encoded surrogate is not UTF-8 either.
  EXPECT_EQ(percent_decode("%ED%A0%80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(AssetPaths, ContentTypes) {
  struct Case {
    std::string path, type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/assets/a.js", "text/javascript"},
      {"/assets/a.css", "text/css"},
      {"/f.woff2", "font/woff2"},
      {"/f.woff", "font/woff"},
      {"/f.ttf", "font/ttf"},
      {"/i.png", "image/png"},
      {"/i.webp", "image/webp"},
      {"/i.svg", "image/svg+xml"},
      {"/manifest.json", "application/json"},
      {"/unknown.bin", "application/octet-stream"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mime_type(c.path), c.type) << c.path;
}

TEST(EmbeddedAssets, ServesTheBuiltFrontEnd) {
  const AssetTable& table = AssetTable::embedded();
  auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(page->find("<title>ZOLT</title>"), std::string::npos);
  EXPECT_EQ(page->find("<script>"), std::string::npos) << "the page must carry no inline script";

  std::size_t scripts = 0;
  for (auto path : table.paths()) {
    EXPECT_TRUE(path.starts_with("/")) << path;
    EXPECT_TRUE(table.get(path)) << path;
    if (path.ends_with(".js")) ++scripts;
  }
  auto hashes = table.script_hashes();
  // Each .js path must add its own hash.
  EXPECT_EQ(hashes.size(), scripts);
  EXPECT_TRUE(std::is_sorted(hashes.begin(), hashes.end()));
  // A SHA-256 digest has 32 bytes, which base64 pads with exactly one "=" before the closing
  // quote.
  for (const auto& h : hashes)
    EXPECT_TRUE(h.starts_with("'sha256-") && h.ends_with("='")) << h;
  EXPECT_FALSE(table.get("/assets/none.js"));
  EXPECT_TRUE(table.page_hashes("/index.html").empty());
}

}  // namespace
}  // namespace zolt::shell
