/*
 * Checks what the program settles as it starts: whether a settings file is present, which argument
 * is the deep link, and what the generated context carries. The three tests share no state, and
 * the first one works in a temporary folder.
 */
#include <gtest/gtest.h>

#include "app/context.h"
#include "app/run.h"
#include "shell/assets.h"
#include "support/temp_dir.h"

namespace zolt::app {
namespace {

TEST(Startup, FirstLaunchIsAboutTheSettingsFileExisting) {
  testing::TempDir dir;
  EXPECT_TRUE(is_first_launch_at(dir.path() / "missing-folder"));
  EXPECT_TRUE(is_first_launch_at(dir.path()));
  testing::write_file(dir / "settings.json", "");  // empty or corrupt still counts as present
  EXPECT_FALSE(is_first_launch_at(dir.path()));
}

TEST(Startup, FirstDeepLinkArgument) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> link;
  };
  const std::vector<Case> cases = {
      {{"/usr/bin/zolt", "zolt://auth/callback?code=1", "zolt://auth/callback?code=2"},
       "zolt://auth/callback?code=1"},
      {{"/usr/bin/zolt", "--autostart", "zolt://", "zolt://auth/callback?x=1"},
       "zolt://auth/callback?x=1"},
      {{"/usr/bin/zolt", "ZOLT://auth/callback"}, std::nullopt},
      {{"/usr/bin/zolt", "--autostart"}, std::nullopt},
      {{"zolt://auth/callback"}, "zolt://auth/callback"},
  };
  for (const auto& c : cases) {
    const std::string* link = first_deep_link(c.args);
    EXPECT_EQ(link ? std::optional(*link) : std::nullopt, c.link);
  }
}

TEST(Startup, ContextCarriesPolicyGrantsAndAssets) {
  AppContext context = generated_context();
  EXPECT_EQ(context.config.version, "1.0.13");
  EXPECT_FALSE(context.policy.production.empty());
  EXPECT_EQ(context.grants.size(), 3u);
  // Fatal, because the next line dereferences the pointer.
  ASSERT_NE(context.assets, nullptr);
  EXPECT_TRUE(context.assets->contains("/index.html"));
}

}  // namespace
}  // namespace zolt::app
