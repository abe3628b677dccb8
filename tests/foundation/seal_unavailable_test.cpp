// While the data key cannot be had, sealed files stay exactly as they are:
// readers see nothing, writers fail with the key's error, and once the key is
// back the old files open again. A key file other users could read stands in
// for a locked keyring (both refuse to hand out the key).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/history.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "support/temp_dir.h"

namespace zolt::seal {
namespace {

using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

class KeyUnavailable : public ::testing::Test {
 protected:
  void SetUp() override {
    set_program_identifier("app.zolt.unavailable.dev");
    key_.fill(0x42);
    key_file_ = dir_ / "app.zolt.unavailable.dev/data-key";
    write_file(key_file_, std::string(key_.begin(), key_.end()));
    lock_key(true);
  }
  // Makes the key file readable by others (refused) or private again.
  void lock_key(bool locked) {
    auto perms = fs::perms::owner_read | fs::perms::owner_write;
    if (locked) perms |= fs::perms::others_read;
    fs::permissions(key_file_, perms);
  }
  void put_sealed(const fs::path& file, std::string_view text) {
    write_file(file, seal_text(key_, text).value());
  }

  testing::TempDir dir_;
  testing::ScopedAppDir app_{dir_.path()};
  Key key_{};
  fs::path key_file_;
};

// One test: the process keeps the key once it has been found.
TEST_F(KeyUnavailable, FilesAreNeitherReadNorReplacedUntilTheKeyIsBack) {
  auto history = app_.app_dir() / "history.json";
  auto token = app_.app_dir() / "app-token";
  const std::string entries =
      R"([{"id":"1","at":1,"asked":"kept","answered":"","app":"","saved":false}])";
  put_sealed(history, entries);
  put_sealed(token, "tok");
  const std::string history_bytes = read_file(history);
  const std::string token_bytes = read_file(token);

  Read read = read_sealed(history);
  EXPECT_EQ(read.outcome, Outcome::Unavailable);
  EXPECT_NE(read.error.find("other users"), std::string::npos) << read.error;
  EXPECT_EQ(open_sealed(history), std::nullopt);
  auto written = seal_file(history, "[]");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), read.error);

  // Settings: the token reads as empty; an empty token does not remove it...
  EXPECT_EQ(settings::Settings::load().app_token, "");
  settings::Settings s = settings::Settings::defaults();
  s.ui = nlohmann::json{{"historyEnabled", true}};
  ASSERT_TRUE(settings::Settings::save(s));
  EXPECT_EQ(read_file(token), token_bytes);
  // ...and a new one cannot be sealed: the save fails before settings.json.
  const std::string settings_before = read_file(app_.app_dir() / "settings.json");
  settings::Settings next = s;
  next.app_token = "new";
  next.theme = "dark";
  EXPECT_FALSE(settings::Settings::save(next));
  EXPECT_EQ(read_file(token), token_bytes);
  EXPECT_EQ(read_file(app_.app_dir() / "settings.json"), settings_before);

  // History: nothing recorded, deleted or marked, and nothing set aside.
  history::record("question", "answer", "app");
  EXPECT_FALSE(history::delete_entry("1"));
  EXPECT_FALSE(history::set_saved("1", true));
  EXPECT_TRUE(history::list().empty());
  EXPECT_EQ(read_file(history), history_bytes);
  EXPECT_FALSE(fs::exists(history.string() + ".unreadable"));

  lock_key(false);
  EXPECT_EQ(open_sealed(history), std::optional<std::string>(entries));
  EXPECT_EQ(settings::Settings::load().app_token, "tok");
  EXPECT_EQ(history::list().size(), 0u);  // the entry is long past its retention
  EXPECT_EQ(history::load().size(), 1u);
}

}  // namespace
}  // namespace zolt::seal
