/*
 * Checks what the program's context is built from: the plugin settings as exact text, the identity
 * and package fields one by one, and the choice of front end in each kind of build. The last test
 * provokes a panic in a forked child, because it ends the process, and the parent then reads the
 * exit status and the log left in a temporary app folder.
 */
#include "app/context.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "foundation/crashlog.h"
#include "runtime/panic.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "zolt/config.h"

namespace zolt::app {
namespace {

// Text is compared, not parsed JSON, so a change of key order or spacing fails too.
TEST(Context, PluginSettingsAreExact) {
  EXPECT_EQ(plugin_settings_json(),
            "{\"deep-link\":{\"desktop\":{\"schemes\":[\"zolt\"]}},"
            "\"updater\":{\"endpoints\":[\"https://zoltapp.supabase.co/storage/v1/object/public/"
            "releases/latest-mac.json\"],\"pubkey\":\"" +
                std::string(config::kUpdatePublicKey) +
                "\",\"windows\":{\"installMode\":\"passive\"}}}");
  // The expected text above is built from this same constant, so a truncated key would pass there;
  // its length is checked separately.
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
  // A null value and "0" both leave the embedded front end in place, in either kind of build.
  EXPECT_EQ(dev_frontend(config, nullptr), std::nullopt);
  EXPECT_EQ(dev_frontend(config, "0"), std::nullopt);
#ifdef ZOLT_DEVELOPMENT
  EXPECT_EQ(dev_frontend(config, "1"), std::optional<std::string>(config::kDevServerUrl));
#else
  EXPECT_EQ(dev_frontend(config, "1"), std::nullopt);
#endif
}

// A builder that panics: the panic reaches crash.log through the hook and the
// process ends with status 101.
TEST(Context, BuilderPanicIsLoggedAndEndsTheProcessWith101) {
  testing::TempDir home;
  testing::ScopedAppDir app(home.path());
  std::filesystem::create_directories(app.app_dir());
  auto child = testing::fork_process(
      [](int, int) {
        crashlog::install_panic_hook();
        (void)context_thread([]() -> AppContext { runtime::panic("no security policy"); });
        // Reached only if the panic did not end the process; status 0 then fails the check for
        // 101.
        return 0;
      },
      {.quiet = true});
  ASSERT_TRUE(child);
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  ASSERT_TRUE(WIFEXITED(*status)) << *status;
  EXPECT_EQ(WEXITSTATUS(*status), 101);
  std::string log = testing::read_file(app.app_dir() / "crash.log");
  EXPECT_NE(log.find("no security policy"), std::string::npos) << log;
}

}  // namespace
}  // namespace zolt::app
