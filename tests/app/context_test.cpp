#include "app/context.h"

#include <gtest/gtest.h>

#include "zolt/config.h"

namespace zolt::app {
namespace {

TEST(Context, PluginSettingsAreExact) {
  EXPECT_EQ(plugin_settings_json(),
            "{\"deep-link\":{\"desktop\":{\"schemes\":[\"zolt\"]}},"
            "\"updater\":{\"endpoints\":[\"https://zoltapp.supabase.co/storage/v1/object/public/"
            "releases/latest-mac.json\"],\"pubkey\":\"" +
                std::string(config::kUpdatePublicKey) +
                "\",\"windows\":{\"installMode\":\"passive\"}}}");
  EXPECT_EQ(config::kUpdatePublicKey.size(), 152u);
}

TEST(Context, IdentityAndPackage) {
  auto context = context_thread();
  ASSERT_TRUE(context);
  EXPECT_EQ(context->config.product_name, "ZOLT");
  EXPECT_EQ(context->config.version, "1.0.13");
  EXPECT_EQ(context->config.frontend_dist, "../dist");
  EXPECT_EQ(context->package.version.patch, 13);
  EXPECT_EQ(context->package.description, "ZOLT, the companion that lives at your cursor");
  EXPECT_EQ(context->package.package_name, "zolt");
  EXPECT_TRUE(context->package.authors.empty());
}

// The development server's front end replaces the embedded one only in
// development builds; a release build ignores the variable.
TEST(Context, DevelopmentFrontEndOnlyInDevelopmentBuilds) {
  CompiledConfig config = generated_context().config;
  EXPECT_EQ(dev_frontend(config, nullptr), std::nullopt);
  EXPECT_EQ(dev_frontend(config, "0"), std::nullopt);
#ifdef ZOLT_DEVELOPMENT
  EXPECT_EQ(dev_frontend(config, "1"), std::optional<std::string>(config::kDevServerUrl));
#else
  EXPECT_EQ(dev_frontend(config, "1"), std::nullopt);
#endif
}

}  // namespace
}  // namespace zolt::app
