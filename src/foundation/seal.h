#pragma once
// Sealed files: text encrypted and authenticated with AES-256-GCM under the
// user's data key. Layout: "ZOLTKEYCH1\n", a 12-byte nonce, the ciphertext
// (as long as the text) and the 16-byte tag. Files without the header are
// read as plain text. Also the one way files in the application folder are
// rewritten: through a temporary sibling, flushed and renamed, one writer
// per file at a time.
#include <array>
#include <atomic>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/keystore.h"
#include "zolt/config.h"

namespace zolt::seal {

inline constexpr std::string_view kHeader = "ZOLTKEYCH1\n";
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kOverhead = 11 + kNonceBytes + kTagBytes;  // 39
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::string_view kKeyAccount = "data-key";

// The identifier the program is released under, and the keyring service of
// its data key. Changing either makes existing sealed files unreadable.
inline constexpr std::string_view release_identifier = config::kIdentifier;
inline constexpr std::string_view keychain_service = "app.zolt.keychain";

using Key = std::array<unsigned char, kKeyBytes>;

// --- the format, on bytes in memory

// The sealed bytes of `text` under `key`, with a fresh random nonce.
// Errors: "No randomness.", "Couldn't seal.".
std::expected<std::string, std::string> seal_text(const Key& key, std::string_view text);
// The text inside sealed bytes (header included). Errors: "Too short.",
// "Couldn't open." (no room for the tag, wrong key, changed bytes), and
// "Not text." when the plaintext is not UTF-8.
std::expected<std::string, std::string> open_text(const Key& key, std::string_view sealed);
bool has_header(std::string_view bytes);

// --- sealed files under the data key

// The text of a sealed or plain file; nothing when it is missing or cannot be
// opened. A file that exists but cannot be opened is set aside (see read_sealed).
std::optional<std::string> open_sealed(const std::filesystem::path& path);

// Seals `text` into path through path's temporary sibling. The file on disk is
// untouched when any step fails; the error is the step's text.
std::expected<void, std::string> seal_file(const std::filesystem::path& path,
                                           std::string_view text);

enum class Outcome {
  Text,     // `text` holds the file's text
  Missing,  // no such file
  // The data key is unavailable, or the file could not be read from disk: the
  // file is left in place and must not be replaced by a writer.
  Unavailable,
  // The file could not be opened (damaged, another key, not text) and was
  // renamed to set_aside_path; callers go on as with a missing file.
  SetAside,
};
struct Read {
  Outcome outcome = Outcome::Missing;
  std::string text;
  std::string error;  // why it could not be opened
};
// open_sealed with the reason. Stores that rewrite what they read stop on
// Unavailable, so nothing unreadable is ever overwritten as empty.
Read read_sealed(const std::filesystem::path& path);

// Renames a file that cannot be used out of the way ("<name>.unreadable", or
// "<name>.unreadable-N" when that is taken) and reports it on standard error.
// Answers the new path, or the rename's error.
std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path,
                                                            std::string_view why);

// --- atomic rewrites

// path with its extension replaced by "tmp" (history.json: history.tmp,
// app-token: app-token.tmp).
std::filesystem::path temporary_sibling(const std::filesystem::path& path);
// Writes `bytes` (mode 0600) to the temporary sibling, flushes it to disk and
// renames it over path, holding path's process-wide writer lock throughout.
// Creates missing folders (0700). On failure path keeps its old content and no
// temporary file is left.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes);
// Creates a folder and its missing parents, new ones 0700.
std::expected<void, std::string> create_folders(const std::filesystem::path& folder);
// An operating-system error as people read it: "No such file or directory (os error 2)".
std::string io_error_text(int error_number);

// --- the data key

// 32 bytes from the secure random source, or "No randomness.".
std::expected<Key, std::string> new_key();

// The key stored under (service, "data-key"). Only a missing item or one of
// the wrong length makes a new key; when the store does not answer, its error
// is returned and nothing is replaced.
std::expected<Key, std::string> keychain_key(keystore::Store& store, std::string_view service);
std::expected<Key, std::string> keychain_key(std::string_view service);

// The key kept in a file (development builds, or no keyring): exactly 32
// bytes, owned by the user and readable by nobody else. A missing file is
// created exclusively (mode 0600) with a new key, one of another length is
// replaced by a new key; a file that is not private is refused.
std::expected<Key, std::string> file_key(const std::filesystem::path& file);

// Where the data key of a program identifier lives.
struct KeyHome {
  enum class Kind { Keyring, File };
  Kind kind = Kind::Keyring;
  std::string service;  // Keyring: the service name
  // File: the key file. Keyring: the file that holds the key instead when the
  // keyring is absent from the desktop (empty: none, the keyring's error stands).
  std::filesystem::path file;
};
// release_identifier: the keyring under keychain_service, or
// <data_home>/zolt/data-key without one (when data_home is given); an
// identifier of more than 3 characters ending in ".dev":
// <config_home>/<identifier>/data-key; any other: the keyring under
// "<keychain_service>.<identifier>".
KeyHome key_home(std::string_view identifier, const std::filesystem::path& config_home,
                 const std::filesystem::path& data_home = {});
// The key of `home`. A keyring home with a key file falls back to that file
// only when the store is absent (a locked or failing keyring stays an error),
// and says so once on standard error.
std::expected<Key, std::string> find_key(const KeyHome& home, keystore::Store& store);
// The key file used without a keyring: $XDG_DATA_HOME/zolt/data-key.
std::filesystem::path keyless_desktop_key_file();
// Removes that file, for the data wipe; a missing file is no error.
std::expected<void, std::string> remove_keyless_desktop_key();

// Keeps the first key found; callers that arrive while one looks wait for its
// result, so at most one key is ever created. A failure keeps nothing.
class KeyCache {
 public:
  std::expected<Key, std::string> get(const std::function<std::expected<Key, std::string>()>& find);

 private:
  std::mutex mutex_;
  std::atomic<bool> filled_{false};
  Key key_{};
};

// The process's data key (DATA_KEY): found once through key_home of the
// program identifier and the desktop keyring, then cached.
std::expected<Key, std::string> data_key();
// The identifier the program runs as: release_identifier unless
// set_program_identifier chose another before the first data_key() (a
// development run or a test keeping its key in a file).
std::string program_identifier();
void set_program_identifier(std::string identifier);

}  // namespace zolt::seal
