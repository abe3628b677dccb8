/*
 * Checks sealing from the byte layout up to where the data key is kept. Sealed text is an 11-byte
 * header, a 12-byte nonce, the AES-256-GCM ciphertext and a 16-byte tag. The format tests hand a
 * key straight to seal_text and open_text, while the file tests use a fixture that sets up the
 * process's data key first, because seal_file and read_sealed take no key. The keyring tests run
 * keychain_key on a FakeStore whose counters and preset errors show when a key is looked up or
 * stored, and KeyCache is then placed in front of it to check that callers share one lookup.
 */
#include "foundation/seal.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <functional>
#include <thread>
#include <vector>

#include "support/fake_store.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace zolt::seal {
namespace {

using testing::FakeStore;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A key of one repeated byte, so that two different keys are easy to make and a key can be
// compared with a stored secret such as Secret(32, 5).
Key key_of(unsigned char fill) {
  Key key;
  key.fill(fill);
  return key;
}

// AES-256-GCM with associated data of the caller's choosing, laid out like a
// sealed file: what another program (or a later format) would write.
std::string seal_with_associated_data(const Key& key, std::string_view text,
                                      std::string_view associated) {
  unsigned char nonce[kNonceBytes] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string out(kHeader);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  std::string cipher(text.size(), '\0');
  unsigned char tag[kTagBytes];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int n = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  // With a null output pointer OpenSSL takes the input as associated data. This has to come after
  // the key and nonce are set and before the text is encrypted.
  EVP_EncryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(associated.data()),
                    static_cast<int>(associated.size()));
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &n,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  // GCM has no padding, so the final call writes no bytes and needs no buffer. It still has to run
  // before the tag is fetched, because it completes the tag.
  EVP_EncryptFinal_ex(ctx, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagBytes, tag);
  EVP_CIPHER_CTX_free(ctx);
  out += cipher;
  out.append(reinterpret_cast<const char*>(tag), sizeof tag);
  return out;
}

TEST(SealFormat, RoundTripsTextsOfEveryLength) {
  Key key = key_of(7);
  for (std::string text : {std::string(), std::string("{\"a\":\"b\"}"),
                           std::string("Grüße, 世界 🎉"), std::string(100'000, 'x')}) {
    auto sealed = seal_text(key, text);
    ASSERT_TRUE(sealed) << sealed.error();
    // The overhead is fixed: 11 header, 12 nonce and 16 tag bytes make 39. The size counts bytes
    // and not characters, which matters for the non-ASCII text.
    EXPECT_EQ(sealed->size(), text.size() + 39);
    EXPECT_TRUE(sealed->starts_with("ZOLTKEYCH1\n"));
    auto opened = open_text(key, *sealed);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, text);
  }
}

// Using one nonce twice under the same key breaks GCM, so even equal texts must get different
// nonces.
TEST(SealFormat, EverySealHasItsOwnNonce) {
  Key key = key_of(7);
  auto first = seal_text(key, "same text");
  auto second = seal_text(key, "same text");
  ASSERT_TRUE(first && second);
  // Bytes 11 to 22, right after the header, are the nonce.
  EXPECT_NE(first->substr(11, 12), second->substr(11, 12));
  EXPECT_EQ(open_text(key, *first).value(), "same text");
  EXPECT_EQ(open_text(key, *second).value(), "same text");
}

// One way to spoil a sealed text. The change receives the good bytes, though some cases ignore
// them and build their own; error is the exact message open_text has to give.
struct Tampering {
  const char* name;
  std::function<std::string(const std::string&)> change;
  const char* error;
};

// The message depends on length first: below 23 bytes, header plus nonce, it is "Too short.", and
// from 23 on any failure is "Couldn't open.", even at 38 bytes, where the shortest sealed text has
// 39.
TEST(SealFormat, TamperedBytesNeverOpen) {
  Key key = key_of(7);
  const std::string good = seal_text(key, "the secret text").value();
  const std::vector<Tampering> cases = {
      {"ciphertext byte changed",
       [](std::string s) {
         // The ciphertext starts at offset 23, so this is its third byte.
         s[25] ^= 0x01;
         return s;
       },
       "Couldn't open."},
      {"nonce byte changed",
       [](std::string s) {
         // The nonce starts at offset 11, so this is its second byte.
         s[12] ^= 0x80;
         return s;
       },
       "Couldn't open."},
      {"tag byte changed",
       [](std::string s) {
         s.back() ^= 0x01;
         return s;
       },
       "Couldn't open."},
      {"tag cut off", [](const std::string& s) { return s.substr(0, s.size() - 16); },
       "Couldn't open."},
      {"byte appended", [](const std::string& s) { return s + "x"; }, "Couldn't open."},
      {"other associated data",
       [&](const std::string&) {
         // Key and text are both right here; the associated data alone makes the tag differ.
         return seal_with_associated_data(key, "the secret text", "ABCD");
       },
       "Couldn't open."},
      {"other key",
       [](const std::string&) { return seal_text(key_of(8), "the secret text").value(); },
       "Couldn't open."},
      {"38 bytes", [](const std::string& s) { return s.substr(0, 38); }, "Couldn't open."},
      {"header and nonce only", [](const std::string& s) { return s.substr(0, 23); },
       "Couldn't open."},
      {"22 bytes", [](const std::string& s) { return s.substr(0, 22); }, "Too short."},
      {"header only", [](const std::string&) { return std::string("ZOLTKEYCH1\n"); }, "Too short."},
  };
  for (const auto& c : cases) {
    auto opened = open_text(key, c.change(good));
    ASSERT_FALSE(opened) << c.name;
    EXPECT_EQ(opened.error(), c.error) << c.name;
  }
  // The untouched file still opens, so the table tests the changes alone.
  EXPECT_TRUE(open_text(key, good));
}

// Sealing takes any bytes, and the check comes on opening: decryption succeeds, but 0xff 0xfe is
// not valid UTF-8.
TEST(SealFormat, NonTextPlaintextIsRefused) {
  Key key = key_of(7);
  auto sealed = seal_text(key, std::string("\xff\xfe", 2));
  ASSERT_TRUE(sealed);
  EXPECT_EQ(open_text(key, *sealed).error(), "Not text.");
}

// Files sealed under this process's data key, kept in a file as in a
// development build.
class SealedFiles : public ::testing::Test {
 protected:
  void SetUp() override { testing::use_file_data_key(); }
  // Declared before app_, which is built from its path and is destroyed first.
  TempDir dir_;
  testing::ScopedAppDir app_{dir_.path()};
};

TEST_F(SealedFiles, SealedFileRoundTripsThroughItsTemporarySibling) {
  auto file = dir_ / "ZOLT/history.json";
  ASSERT_TRUE(seal_file(file, ""));
  EXPECT_EQ(std::filesystem::file_size(file), 39u);
  EXPECT_EQ(open_sealed(file), std::optional<std::string>(""));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ZOLT/history.tmp"));

  ASSERT_TRUE(seal_file(file, "[1,2,3]"));
  EXPECT_EQ(open_sealed(file), std::optional<std::string>("[1,2,3]"));
  // The sibling's .tmp replaces an extension, as in history.json to history.tmp, and is appended
  // where there is none.
  EXPECT_EQ(temporary_sibling(dir_ / "app-token"), dir_ / "app-token.tmp");
}

TEST_F(SealedFiles, MissingFileIsNothingAndPlainTextIsReadAsIs) {
  EXPECT_EQ(read_sealed(dir_ / "none.json").outcome, Outcome::Missing);
  EXPECT_EQ(open_sealed(dir_ / "none.json"), std::nullopt);

  write_file(dir_ / "plain.json", "{\"a\":\"b\"}");
  EXPECT_EQ(open_sealed(dir_ / "plain.json"), std::optional<std::string>("{\"a\":\"b\"}"));
  // These ten bytes are the header without its final newline, so the file still counts as plain
  // text.
  write_file(dir_ / "ten.json", "ZOLTKEYCH1");
  EXPECT_EQ(open_sealed(dir_ / "ten.json"), std::optional<std::string>("ZOLTKEYCH1"));

  // The next seal of the same store replaces the plain file with a sealed one.
  ASSERT_TRUE(seal_file(dir_ / "plain.json", "{\"a\":\"c\"}"));
  EXPECT_TRUE(has_header(read_file(dir_ / "plain.json")));
  EXPECT_EQ(open_sealed(dir_ / "plain.json"), std::optional<std::string>("{\"a\":\"c\"}"));
}

TEST_F(SealedFiles, FileThatCannotBeOpenedIsSetAsideNotLost) {
  ASSERT_TRUE(seal_file(dir_ / "good.json", "x"));
  std::string damaged = read_file(dir_ / "good.json");
  // The text "x" takes one ciphertext byte at offset 23, so offset 30 lies in the tag.
  damaged[30] ^= 0x10;
  // The second file has the header and is therefore treated as sealed, but is too short. The third
  // has no header and would be read as is, if it were valid UTF-8.
  const std::vector<std::pair<const char*, std::string>> files = {
      {"changed byte", damaged},
      {"header only", "ZOLTKEYCH1\n"},
      {"not text", std::string("\xff\xfe\xfd", 3)},
  };
  for (const auto& [name, bytes] : files) {
    auto file = dir_ / "store.json";
    write_file(file, bytes);
    Read read = read_sealed(file);
    EXPECT_EQ(read.outcome, Outcome::SetAside) << name;
    EXPECT_FALSE(std::filesystem::exists(file)) << name;
    EXPECT_EQ(read_file(dir_ / "store.json.unreadable"), bytes) << name;
    // Frees the name for the next case, whose copy would otherwise get a numbered one.
    std::filesystem::remove(dir_ / "store.json.unreadable");
  }
  // An earlier copy set aside is never overwritten by a later one.
  write_file(dir_ / "store.json.unreadable", "earlier");
  write_file(dir_ / "store.json", "ZOLTKEYCH1\n");
  EXPECT_EQ(open_sealed(dir_ / "store.json"), std::nullopt);
  EXPECT_EQ(read_file(dir_ / "store.json.unreadable"), "earlier");
  EXPECT_EQ(read_file(dir_ / "store.json.unreadable-2"), "ZOLTKEYCH1\n");
}

TEST_F(SealedFiles, FailedWriteKeepsTheOldFileAndReportsTheError) {
  auto file = dir_ / "history.json";
  ASSERT_TRUE(seal_file(file, "old"));
  // A folder sits where seal_file first writes its temporary file, so the write fails before the
  // old file is touched.
  std::filesystem::create_directory(dir_ / "history.tmp");
  auto written = seal_file(file, "new");
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().find("(os error"), std::string::npos) << written.error();
  EXPECT_EQ(open_sealed(file), std::optional<std::string>("old"));
}

// All writers go through the same shared.tmp, so without taking turns one could rename or
// overwrite another's half-written file.
TEST_F(SealedFiles, WritersOfOneFileTakeTurns) {
  auto file = dir_ / "shared.json";
  std::vector<std::jthread> writers;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int round = 0; round < 20; ++round) {
        if (!replace_file(file, std::string(1000 + i, static_cast<char>('a' + i)))) ++failures;
      }
    });
  }
  // Destroying the jthreads joins them, so the checks below run after the last write.
  writers.clear();
  EXPECT_EQ(failures.load(), 0);
  std::string last = read_file(file);
  ASSERT_GE(last.size(), 1000u);
  // Any writer may come last, so the test asks for a single letter throughout; a mix of two writes
  // would show another.
  EXPECT_EQ(last, std::string(last.size(), last[0]));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "shared.tmp"));
}

TEST_F(SealedFiles, NewFoldersArePrivate) {
  ASSERT_TRUE(replace_file(dir_ / "a/b/file", "x"));
  EXPECT_EQ(std::filesystem::status(dir_ / "a/b").permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::status(dir_ / "a/b/file").permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// --- keys

TEST(KeyHome, IdentifierChoosesWhereTheKeyLives) {
  std::filesystem::path config = "/home/u/.config";
  auto release = key_home(release_identifier, config);
  EXPECT_EQ(release.kind, KeyHome::Kind::Keyring);
  EXPECT_EQ(release.service, keychain_service);

  auto dev = key_home("app.zolt.desktop.dev", config);
  EXPECT_EQ(dev.kind, KeyHome::Kind::File);
  EXPECT_EQ(dev.file, config / "app.zolt.desktop.dev/data-key");
  // The ending ".dev" with its dot selects the key file, so a bare ".dev" matches and "dev" does
  // not.
  EXPECT_EQ(key_home(".dev", config).kind, KeyHome::Kind::File);
  EXPECT_EQ(key_home("dev", config).kind, KeyHome::Kind::Keyring);

  // Identifiers that are neither the release one nor end in .dev get a keyring service of their
  // own, the identifier appended to a fixed prefix. An empty identifier leaves just the prefix
  // with its dot.
  EXPECT_EQ(key_home("com.example.other", config).service, "app.zolt.keychain.com.example.other");
  EXPECT_EQ(key_home("", config).service, "app.zolt.keychain.");
}

TEST(KeychainKey, MissingItemGetsANewKeyStoredOnce) {
  FakeStore store;
  auto first = keychain_key(store, "svc");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(store.puts.load(), 1);
  EXPECT_EQ(store.get("svc", "data-key"), keystore::Secret(first->begin(), first->end()));
  auto again = keychain_key(store, "svc");
  EXPECT_EQ(again, first);
  EXPECT_EQ(store.puts.load(), 1);
}

// A key has 32 bytes, so an item of 31 cannot be one and is overwritten.
TEST(KeychainKey, ItemOfAnotherLengthIsReplaced) {
  FakeStore store;
  store.set("svc", "data-key", keystore::Secret(31, 9));
  auto key = keychain_key(store, "svc");
  ASSERT_TRUE(key);
  EXPECT_EQ(store.get("svc", "data-key")->size(), 32u);
  EXPECT_EQ(store.puts.load(), 1);
}

// A failed lookup must not be taken for a missing item: storing a new key would leave files sealed
// under the old one impossible to open.
TEST(KeychainKey, LockedOrFailingStoreNeverReplacesTheKey) {
  FakeStore store;
  store.set("svc", "data-key", keystore::Secret(32, 5));
  store.find_error = "The keyring is locked.";
  auto key = keychain_key(store, "svc");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "The keyring is locked.");
  EXPECT_EQ(store.puts.load(), 0);

  // Once the store answers again, the same key comes back.
  store.find_error.reset();
  EXPECT_EQ(keychain_key(store, "svc"), key_of(5));
}

TEST(KeychainKey, StoreFailureIsReported) {
  FakeStore store;
  store.put_error = "Access denied.";
  auto key = keychain_key(store, "svc");
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error(), "Access denied.");
}

TEST(KeyCache, SixteenCallersAtOnceStoreOneKey) {
  FakeStore store;
  // The delay keeps the first lookup running while the other callers arrive.
  store.find_delay = std::chrono::milliseconds(20);
  KeyCache cache;
  // Each thread writes its own slot, so the results need no lock, and the inner block joins the
  // threads before they are read.
  std::vector<std::expected<Key, std::string>> got(16);
  {
    std::vector<std::jthread> callers;
    for (int i = 0; i < 16; ++i) {
      callers.emplace_back(
          [&, i] { got[i] = cache.get([&] { return keychain_key(store, "svc"); }); });
    }
  }
  EXPECT_EQ(store.puts.load(), 1);
  EXPECT_EQ(store.finds.load(), 1);
  for (const auto& key : got) {
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, *got[0]);
  }
}

TEST(KeyCache, FailureIsNotKept) {
  FakeStore store;
  store.find_error = "The keyring did not answer.";
  KeyCache cache;
  auto find = [&] { return keychain_key(store, "svc"); };
  EXPECT_FALSE(cache.get(find));
  store.find_error.reset();
  auto key = cache.get(find);
  ASSERT_TRUE(key);
  EXPECT_EQ(cache.get(find), key);
  // One failed lookup and one successful one; the third get is answered from the cache.
  EXPECT_EQ(store.finds.load(), 2);
}

TEST(FileKey, MissingOrWrongSizedFileGetsANewPrivateKey) {
  TempDir dir;
  auto file = dir / "app.zolt.desktop.dev/data-key";
  auto made = file_key(file);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(read_file(file).size(), 32u);
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_EQ(file_key(file), made);

  write_file(file, std::string(31, 'k'));
  // Private permissions leave the wrong size as the one thing amiss; a file that others can read
  // is refused and not replaced.
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto replaced = file_key(file);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, made);
  EXPECT_EQ(read_file(file).size(), 32u);
}

TEST(FileKey, KeyFileOthersCanReadIsRefusedAndKept) {
  TempDir dir;
  auto file = dir / "data-key";
  write_file(file, std::string(32, 'k'));
  std::filesystem::permissions(
      file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  auto key = file_key(file);
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("other users"), std::string::npos);
  EXPECT_EQ(read_file(file), std::string(32, 'k'));

  std::filesystem::remove(file);
  // The link's target does not exist. file_key has to fail here and not treat it as a missing key
  // file.
  std::filesystem::create_symlink(dir / "elsewhere", file);
  EXPECT_FALSE(file_key(file));
}

}  // namespace
}  // namespace zolt::seal
