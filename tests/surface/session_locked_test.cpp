// While the data key is locked, the sign-in session store is neither read nor
// replaced: set fails with the key's error and the sealed file stays as it was.
// A key file other users could read stands in for a locked keyring.
#include <gtest/gtest.h>

#include "foundation/seal.h"
#include "support/temp_dir.h"
#include "surface/session_commands.h"

namespace zolt::surface {
namespace {

namespace fs = std::filesystem;

TEST(SessionStore, ALockedKeyFailsTheSetAndLeavesTheFile) {
  testing::TempDir dir;
  testing::ScopedAppDir app(dir.path());
  seal::set_program_identifier("app.zolt.session-locked.dev");
  seal::Key key{};
  key.fill(0x17);
  const fs::path key_file = dir / "app.zolt.session-locked.dev/data-key";
  testing::write_file(key_file, std::string(key.begin(), key.end()));
  fs::permissions(key_file,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const fs::path session = app.app_dir() / "session.json";
  testing::write_file(session, seal::seal_text(key, R"({"sb":"kept"})").value());
  const std::string before = testing::read_file(session);

  EXPECT_EQ(session_get("sb"), std::nullopt);
  auto set = session_set("sb", "new");
  ASSERT_FALSE(set);
  EXPECT_NE(set.error().find("other users"), std::string::npos) << set.error();
  session_remove("sb");
  EXPECT_EQ(testing::read_file(session), before);
  EXPECT_FALSE(fs::exists(app.app_dir() / "session.json.unreadable"));

  // Once the key is back the old session opens again.
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(session_get("sb"), "kept");
}

}  // namespace
}  // namespace zolt::surface
