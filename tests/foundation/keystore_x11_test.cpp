// The data key in a real Secret Service: gnome-keyring-daemon on a private
// session bus, its login keyring unlocked with a test password.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "foundation/history.h"
#include "foundation/keystore.h"
#include "foundation/keystore_secret.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "support/keyring.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace zolt::keystore {
namespace {

class SecretServiceKeyring : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { keyring_ = testing::PrivateKeyring::start(why_).release(); }
  static void TearDownTestSuite() {
    secret_service_disconnect();
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override {
    if (keyring_ == nullptr) GTEST_SKIP() << "no Secret Service for this test: " << why_;
  }

  // Items stored for (service, "data-key"), locked ones included.
  static int stored_items(const char* service) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (secrets == nullptr) {
      g_clear_error(&error);
      return -1;
    }
    GHashTable* attributes =
        secret_attributes_build(&schema(), "service", service, "account", "data-key", nullptr);
    GList* items = secret_service_search_sync(secrets, &schema(), attributes, SECRET_SEARCH_ALL,
                                              nullptr, &error);
    int count = error == nullptr ? static_cast<int>(g_list_length(items)) : -1;
    g_list_free_full(items, g_object_unref);
    g_hash_table_unref(attributes);
    g_clear_error(&error);
    g_object_unref(secrets);
    return count;
  }

  static void lock_every_collection() {
    GError* error = nullptr;
    SecretService* secrets =
        secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
    ASSERT_NE(secrets, nullptr);
    GList* collections = secret_service_get_collections(secrets);
    secret_service_lock_sync(secrets, collections, nullptr, nullptr, &error);
    ASSERT_EQ(error, nullptr) << error->message;
    g_list_free_full(collections, g_object_unref);
    g_object_unref(secrets);
  }

  static testing::PrivateKeyring* keyring_;
  static std::string why_;
};

testing::PrivateKeyring* SecretServiceKeyring::keyring_ = nullptr;
std::string SecretServiceKeyring::why_;

TEST_F(SecretServiceKeyring, FindsNothingThenWhatWasPut) {
  Store& store = secret_service();
  auto none = store.find("zolt.test.put", "data-key");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(store.put("zolt.test.put", "data-key", Secret{0, 1, 2, 255}));
  EXPECT_EQ(store.find("zolt.test.put", "data-key").value(), (Secret{0, 1, 2, 255}));
  ASSERT_TRUE(store.put("zolt.test.put", "data-key", Secret(32, 7)));
  EXPECT_EQ(store.find("zolt.test.put", "data-key").value(), Secret(32, 7));
  EXPECT_EQ(stored_items("zolt.test.put"), 1);
  EXPECT_EQ(store.find("zolt.test.put", "other").value(), std::nullopt);
}

TEST_F(SecretServiceKeyring, KeyIsCreatedOnceAndFoundByTheNextStart) {
  auto first = seal::keychain_key("zolt.test.start");
  ASSERT_TRUE(first) << first.error();
  // A later process starts with an empty cache and finds the same key.
  seal::KeyCache next_start;
  auto again = next_start.get([] { return seal::keychain_key("zolt.test.start"); });
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(stored_items("zolt.test.start"), 1);
}

TEST_F(SecretServiceKeyring, SixteenThreadsAtOnceStoreOneKey) {
  seal::KeyCache cache;
  std::vector<std::expected<seal::Key, std::string>> got(16);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 16; ++i) {
      callers.emplace_back(
          [&, i] { got[i] = cache.get([] { return seal::keychain_key("zolt.test.threads"); }); });
    }
  }
  for (const auto& key : got) {
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(*key, *got[0]);
  }
  EXPECT_EQ(stored_items("zolt.test.threads"), 1);
}

// A keyring that answers keeps the program's key; the file kept on desktops
// without one is never made.
TEST_F(SecretServiceKeyring, AnsweringKeyringHoldsTheProgramsKey) {
  testing::TempDir dir;
  auto home = seal::key_home(seal::release_identifier, dir / "config", dir / "data");
  ASSERT_EQ(home.file, dir / "data/zolt/data-key");
  auto key = seal::find_key(home, secret_service());
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(stored_items(std::string(seal::keychain_service).c_str()), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "data/zolt"));
  EXPECT_EQ(seal::find_key(home, secret_service()), key);
}

// Last: the keyring stays locked for the rest of the process.
TEST_F(SecretServiceKeyring, LockedKeyringIsAnErrorAndNeverGetsANewKey) {
  ASSERT_TRUE(seal::keychain_key("zolt.test.locked"));
  lock_every_collection();

  auto found = secret_service().find("zolt.test.locked", "data-key");
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error(), "The keyring is locked.");
  auto key = seal::keychain_key("zolt.test.locked");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "The keyring is locked.");
  EXPECT_EQ(stored_items("zolt.test.locked"), 1);

  // Locked is not absent: the key stays where it is, no file takes its place.
  testing::TempDir dir;
  auto home = seal::key_home(seal::release_identifier, dir / "config", dir / "data");
  EXPECT_FALSE(seal::find_key(home, secret_service()));
  EXPECT_FALSE(std::filesystem::exists(home.file));
}

// A session bus on which no Secret Service runs or can be started, as on a
// desktop with a bare window manager: the program keeps its key in a private
// file outside the application folder, says so once, and history is kept.
TEST(NoSecretService, DataKeyIsKeptInAPrivateFileAndHistoryIsRecorded) {
  testing::TempDir dir;
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir / "config").string());
  testing::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  testing::PrivateBus bus({}, testing::PrivateBus::Activation::Off);
  ASSERT_TRUE(bus.ready());
  ASSERT_FALSE(bus.has_owner("org.freedesktop.secrets"));
  ASSERT_EQ(seal::program_identifier(), seal::release_identifier);

  settings::Settings s = settings::Settings::defaults();
  s.ui = {{"historyEnabled", true}};
  ASSERT_TRUE(settings::Settings::save(s));
  ::testing::internal::CaptureStderr();
  history::record("what is on my screen", "a terminal", "Terminal");
  auto again = seal::find_key(
      seal::key_home(seal::release_identifier, dir / "config", dir / "data"), secret_service());
  std::string told = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(history::list().size(), 1u) << told;
  EXPECT_TRUE(seal::has_header(testing::read_file(history::history_file())));
  auto file = dir / "data/zolt/data-key";
  EXPECT_EQ(seal::keyless_desktop_key_file(), file);
  ASSERT_TRUE(std::filesystem::exists(file)) << told;
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(std::filesystem::status(dir / "data/zolt").permissions(),
            std::filesystem::perms::owner_all);
  EXPECT_EQ(testing::read_file(file).size(), seal::kKeyBytes);
  EXPECT_EQ(again, seal::data_key());
  // Said once, naming the file.
  auto at = told.find(file.string());
  EXPECT_NE(at, std::string::npos) << told;
  EXPECT_EQ(told.find(file.string(), at + 1), std::string::npos) << told;

  // The data wipe takes the file with it.
  ASSERT_TRUE(seal::remove_keyless_desktop_key());
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_TRUE(seal::remove_keyless_desktop_key());
  secret_service_disconnect();
}

}  // namespace
}  // namespace zolt::keystore
