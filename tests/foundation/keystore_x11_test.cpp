// The data key in a real Secret Service: gnome-keyring-daemon on a private
// session bus, its login keyring unlocked with a test password.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <thread>
#include <vector>

#include "foundation/keystore.h"
#include "foundation/keystore_secret.h"
#include "foundation/seal.h"
#include "support/keyring.h"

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
}

}  // namespace
}  // namespace zolt::keystore
