/*
 * Encrypts text into authenticated files, reads it back, and finds or creates the key this needs.
 * Writing goes from seal_file through data_key and seal_text to replace_file; reading goes from
 * read_sealed through load, data_key and open_text, with unusable contents renamed out of the way.
 * data_key asks one process-wide KeyCache, which runs find_key on the home that key_home picks, so
 * the identifier has to be set before the first successful lookup. replace_file and read_sealed's
 * setting aside share a mutex per path, which orders threads of this process but not other
 * processes.
 */
#include "foundation/seal.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include "foundation/app_dir.h"
#include "foundation/text.h"

namespace zolt::seal {

namespace {

using text::is_utf8;

// Marks ciphertext as this program's own; fixed for as long as sealed files
// must stay readable.
constexpr std::string_view kAssociatedData = "ZOLT";
constexpr std::size_t kHeaderBytes = kHeader.size();
constexpr std::size_t kSealedStart = kHeaderBytes + kNonceBytes;  // 23

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// An open descriptor, closed on every path.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, perhaps after the number had been
  // reused.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, answering the close's errno (0 on success).
  int close() {
    int result = ::close(fd_) == 0 ? 0 : errno;
    // Cleared even when close fails: Linux has released the descriptor by then, so the destructor
    // must not close that number again.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

std::unexpected<std::string> io_error(int error_number) {
  return std::unexpected(io_error_text(error_number));
}

// The whole file behind a descriptor.
std::expected<std::string, int> read_all(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal arrived before any data was read, so the call is simply repeated.
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // write may take fewer bytes than asked; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// One lock per file for every writer in the process.
std::mutex& writer_lock(const std::filesystem::path& path) {
  // Entries are never removed, so the returned reference stays valid after registry_mutex is
  // released. Names are made absolute and normalized by text alone: "a/./b" and "a/b" share a
  // mutex, but a symbolic link and its target do not.
  static std::mutex registry_mutex;
  static std::map<std::string, std::unique_ptr<std::mutex>> registry;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  std::string name = (ec ? path : absolute).lexically_normal().string();
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[name];
  if (!slot) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Device and inode together tell whether a path still leads to the file that was read, even if a
// new file now has the same name.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct Loaded {
  std::string bytes;
  FileId id;
};

// ENOENT (and a parent that is not a folder) mean "missing"; other errors are
// kept for the caller.
std::expected<Loaded, int> load(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(errno);
  // Taken from the open descriptor, not the path, so the id belongs to the very bytes that are
  // read.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno);
  // Opening a folder read-only succeeds, so it has to be turned down here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(EISDIR);
  auto bytes = read_all(fd.get());
  if (!bytes) return std::unexpected(bytes.error());
  return Loaded{std::move(*bytes), FileId{st.st_dev, st.st_ino}};
}

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  std::filesystem::path result = path;
  result += std::string(suffix);
  return result;
}

// Moves `path` aside when it still is the file that was read.
std::expected<std::filesystem::path, std::string> set_aside_if_same(
    const std::filesystem::path& path, const FileId& id, std::string_view why, bool& changed) {
  // Holding the writer lock keeps replace_file from renaming a new file into place between the
  // comparison and the rename. `changed` tells the caller to read again, as opposed to a rename
  // that failed.
  std::lock_guard lock(writer_lock(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !(FileId{st.st_dev, st.st_ino} == id)) {
    changed = true;
    return std::unexpected(std::string("The file changed while it was read."));
  }
  return set_aside(path, why);
}

std::mutex& identifier_mutex() {
  static std::mutex mutex;
  return mutex;
}
// Callers hold identifier_mutex while they use this reference.
std::string& identifier_slot() {
  static std::string identifier(release_identifier);
  return identifier;
}

}  // namespace

bool has_header(std::string_view bytes) {
  return bytes.starts_with(kHeader);
}

std::string io_error_text(int error_number) {
  return std::system_category().message(error_number) + " (os error " +
         std::to_string(error_number) + ")";
}

// Header, nonce, ciphertext and tag share one buffer sized in advance: a 5-byte text gives 11 + 12
// + 5 + 16 = 44 bytes. The nonce must be new for each call, since GCM loses its protection when a
// nonce repeats under one key.
std::expected<std::string, std::string> seal_text(const Key& key, std::string_view text) {
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::unexpected(std::string("No randomness."));
  auto failed = [] { return std::unexpected(std::string("Couldn't seal.")); };
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  // The EVP calls take int lengths, so a larger text would not survive the casts below.
  if (!ctx || text.size() > 0x7fffffff) return failed();
  std::string out(kHeader);
  out.append(reinterpret_cast<const char*>(nonce), sizeof nonce);
  out.resize(kSealedStart + text.size() + kTagBytes);
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kSealedStart);
  int length = 0;
  // The order is fixed by GCM: associated data first, passed with a null output, then the text,
  // and the tag only after the final call. GCM adds no padding, so the ciphertext is exactly as
  // long as the text.
  if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &length,
                        reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + length, &length) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                          cipher + text.size()) != 1) {
    return failed();
  }
  return out;
}

std::expected<std::string, std::string> open_text(const Key& key, std::string_view sealed) {
  // With a valid header, 22 bytes are "Too short.", while 23 to 38 pass this line and fail the
  // kOverhead check as "Couldn't open.". That check also keeps the subtraction for `body` from
  // wrapping around.
  if (sealed.size() <= kSealedStart - 1) return std::unexpected(std::string("Too short."));
  auto failed = [] { return std::unexpected(std::string("Couldn't open.")); };
  if (!has_header(sealed) || sealed.size() < kOverhead) return failed();
  auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data() + kHeaderBytes);
  // For 44 sealed bytes this is 44 - 23 - 16 = 5 bytes of ciphertext.
  std::string_view body = sealed.substr(kSealedStart, sealed.size() - kSealedStart - kTagBytes);
  std::string tag(sealed.substr(sealed.size() - kTagBytes));
  CipherPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || body.size() > 0x7fffffff) return failed();
  std::string text(body.size(), '\0');
  int length = 0;
  // The decrypted bytes are unverified until the final call compares the tag, so `text` leaves
  // this function only after that succeeds. The associated data must equal what seal_text used, or
  // the tag will not match.
  if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData.data()),
                        static_cast<int>(kAssociatedData.size())) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &length,
                        reinterpret_cast<const unsigned char*>(body.data()),
                        static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes),
                          tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + length,
                          &length) != 1) {
    return failed();
  }
  if (!is_utf8(text)) return std::unexpected(std::string("Not text."));
  return text;
}

Read read_sealed(const std::filesystem::path& path) {
  // A writer may replace the file between the read and the setting aside;
  // then the new file is read again.
  for (int attempt = 0;; ++attempt) {
    auto loaded = load(path);
    if (!loaded) {
      int error = loaded.error();
      if (error == ENOENT || error == ENOTDIR) return Read{Outcome::Missing, {}, {}};
      return Read{Outcome::Unavailable, {}, io_error_text(error)};
    }
    const std::string& bytes = loaded->bytes;
    std::string why;
    if (!has_header(bytes)) {
      if (is_utf8(bytes)) return Read{Outcome::Text, bytes, {}};
      why = "Not text.";
    } else if (bytes.size() < kSealedStart) {
      why = "Too short.";
    } else {
      auto key = data_key();
      // Without a key nothing is known about the file's condition, so it stays where it is instead
      // of being set aside as damaged.
      if (!key) return Read{Outcome::Unavailable, {}, key.error()};
      auto text = open_text(*key, bytes);
      if (text) return Read{Outcome::Text, std::move(*text), {}};
      why = text.error();
    }
    bool changed = false;
    auto aside = set_aside_if_same(path, loaded->id, why, changed);
    if (aside) return Read{Outcome::SetAside, {}, why};
    // The file is still the one that was read but could not be renamed; the rename's error is
    // reported and callers must not overwrite it.
    if (!changed) return Read{Outcome::Unavailable, {}, aside.error()};
    // Attempts 0, 1 and 2 make at most three reads, so a file that keeps changing cannot hold the
    // caller here forever.
    if (attempt >= 2) return Read{Outcome::Unavailable, {}, why};
  }
}

std::optional<std::string> open_sealed(const std::filesystem::path& path) {
  Read read = read_sealed(path);
  if (read.outcome != Outcome::Text) return std::nullopt;
  return std::move(read.text);
}

std::expected<std::filesystem::path, std::string> set_aside(const std::filesystem::path& path,
                                                            std::string_view why) {
  // The suffix goes after the extension: history.json becomes history.json.unreadable, then
  // history.json.unreadable-2, -3 and so on.
  std::filesystem::path target = with_suffix(path, ".unreadable");
  for (int n = 2;; ++n) {
    // RENAME_NOREPLACE joins the test for a free name and the rename into one step, so an earlier
    // set-aside file is never overwritten, even by another process.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      std::cerr << "seal: " << path.string() << " could not be opened (" << why << "); kept as "
                << target.filename().string() << "\n";
      return target;
    }
    // Only a taken name leads to another try, and the last one tried ends in -1000.
    if (errno != EEXIST || n > 1000) return io_error(errno);
    target = with_suffix(path, ".unreadable-" + std::to_string(n));
  }
}

std::expected<void, std::string> seal_file(const std::filesystem::path& path,
                                           std::string_view text) {
  if (auto made = create_folders(path.parent_path()); !made) return made;
  // Key and ciphertext are both ready before replace_file runs, so a failure in either leaves the
  // old file alone.
  auto key = data_key();
  if (!key) return std::unexpected(key.error());
  auto sealed = seal_text(*key, text);
  if (!sealed) return std::unexpected(sealed.error());
  return replace_file(path, *sealed);
}

std::filesystem::path temporary_sibling(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  return tmp.replace_extension("tmp");
}

std::expected<void, std::string> create_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::filesystem::path current;
  for (const auto& part : folder) {
    current /= part;
    // The root needs no mkdir, and a trailing slash yields an empty last part.
    if (part == current.root_path() || part.empty()) continue;
    // EEXIST is also what mkdir gives for a plain file of that name, so the stat after the loop
    // decides whether the result is a folder. Folders that already exist keep their mode.
    if (::mkdir(current.c_str(), 0700) != 0 && errno != EEXIST) return io_error(errno);
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return io_error(errno);
  if (!S_ISDIR(st.st_mode)) return io_error(ENOTDIR);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  if (auto made = create_folders(path.parent_path()); !made) return made;
  std::lock_guard lock(writer_lock(path));
  std::filesystem::path tmp = temporary_sibling(path);
  // A left-over temporary file (a crash mid-write) is replaced; a folder of
  // that name makes the open below fail.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT && errno != EISDIR && errno != EPERM) {
    return io_error(errno);
  }
  // O_EXCL guarantees a newly created file, so the 0600 mode applies from the start and the rename
  // carries it over to `path`.
  Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return io_error(errno);
  int error = write_all(fd.get(), bytes);
  // Flushed before the rename; otherwise a crash could leave `path` naming a file whose contents
  // never reached the disk.
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  // Closed after a failed write too, but the earliest error is the one reported.
  int closed = fd.close();
  if (error == 0) error = closed;
  // The sibling is in the same folder, so the rename is atomic: a reader opening `path` gets the
  // whole old file or the whole new one.
  if (error == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(tmp.c_str());
    return io_error(error);
  }
  return {};
}

std::expected<Key, std::string> new_key() {
  Key key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return std::unexpected(std::string("No randomness."));
  }
  return key;
}

std::expected<Key, std::string> keychain_key(keystore::Store& store, std::string_view service) {
  auto found = store.find(service, kKeyAccount);
  // Locked, denied or unreachable: never replace a key that may well exist.
  if (!found) return std::unexpected(found.error());
  // The lookup has three results: an error, handled above, no item, or a secret. A missing item
  // and a secret of the wrong length both go on to a new key.
  if (*found && (*found)->size() == kKeyBytes) {
    Key key{};
    std::copy((*found)->begin(), (*found)->end(), key.begin());
    return key;
  }
  auto key = new_key();
  if (!key) return key;
  auto stored = store.put(service, kKeyAccount, keystore::Secret(key->begin(), key->end()));
  // A key that could not be stored is not handed out, because anything sealed with it would be
  // unreadable after this process ends.
  if (!stored) return std::unexpected(stored.error());
  return key;
}

std::expected<Key, std::string> keychain_key(std::string_view service) {
  return keychain_key(keystore::secret_service(), service);
}

namespace {

// Reads a private key file: the key, nothing when the file is missing or not
// 32 bytes long, or the reason it is refused.
std::expected<std::optional<Key>, std::string> read_key_file(const std::filesystem::path& file) {
  // O_NOFOLLOW refuses a symbolic link as the last part of the path. The checks below use the
  // descriptor, so they describe the same file the key is read from.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::optional<Key>();
    return io_error(errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return io_error(errno);
  if (!S_ISREG(st.st_mode)) return io_error(EINVAL);
  if (st.st_uid != ::geteuid()) {
    return std::unexpected("The key file " + file.string() + " belongs to another user.");
  }
  // The mask covers the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
  // passes.
  if ((st.st_mode & 077) != 0) {
    return std::unexpected("The key file " + file.string() +
                           " can be read by other users; make it 0600.");
  }
  auto bytes = read_all(fd.get());
  if (!bytes) return io_error(bytes.error());
  if (bytes->size() != kKeyBytes) return std::optional<Key>();
  Key key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return std::optional<Key>(key);
}

// Writes a new key to a file that must not exist yet; EEXIST when another
// writer was first.
std::expected<void, int> create_key_file(const std::filesystem::path& file, const Key& key) {
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return std::unexpected(errno);
  int error =
      write_all(fd.get(), std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  int closed = fd.close();
  if (error == 0) error = closed;
  // A half-written key file is removed, so that a later start does not find one of the wrong
  // length.
  if (error != 0) {
    ::unlink(file.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

// Tries to read, then to create exclusively, then to read again, and replaces the file only when
// its length is still wrong. Errors from reading, such as a file open to others, end the search at
// once and never lead to a new key.
std::expected<Key, std::string> file_key(const std::filesystem::path& file) {
  auto found = read_key_file(file);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  auto key = new_key();
  if (!key) return key;
  if (auto made = create_folders(file.parent_path()); !made) return std::unexpected(made.error());
  auto created = create_key_file(file, *key);
  if (created) return key;
  // EEXIST means a file is there after all: made by another process since the first read, or
  // present all along with the wrong length.
  if (created.error() != EEXIST) return io_error(created.error());
  // Another process may have made it meanwhile: its key is the key. A file
  // of another length is replaced.
  found = read_key_file(file);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  auto written =
      replace_file(file, std::string_view(reinterpret_cast<const char*>(key->data()), key->size()));
  if (!written) return std::unexpected(written.error());
  return key;
}

KeyHome key_home(std::string_view identifier, const std::filesystem::path& config_home,
                 const std::filesystem::path& data_home) {
  if (identifier == release_identifier) {
    std::filesystem::path keyless;
    // An empty data_home leaves this path empty, which find_key takes as having no fallback file.
    if (!data_home.empty()) keyless = data_home / "zolt" / kKeyAccount;
    return KeyHome{KeyHome::Kind::Keyring, std::string(keychain_service), keyless};
  }
  // For example, "demo.dev" gives <config_home>/demo.dev/data-key, while "demo" falls through to
  // the keyring service "app.zolt.keychain.demo".
  if (identifier.size() > 3 && identifier.ends_with(".dev")) {
    return KeyHome{KeyHome::Kind::File, {}, config_home / std::string(identifier) / kKeyAccount};
  }
  return KeyHome{
      KeyHome::Kind::Keyring, std::string(keychain_service) + "." + std::string(identifier), {}};
}

std::expected<Key, std::string> find_key(const KeyHome& home, keystore::Store& store) {
  if (home.kind == KeyHome::Kind::File) return file_key(home.file);
  auto key = keychain_key(store, home.service);
  // The keyring's result stands, error included, unless there is a fallback file and the store is
  // absent. Falling back for a merely locked keyring would create a second key that cannot open
  // files sealed with the first.
  if (key || home.file.empty() || !store.absent()) return key;
  // A desktop without a keyring: the key lives in a private file instead.
  auto kept = file_key(home.file);
  if (kept) {
    static std::once_flag told;
    std::call_once(told, [&] {
      std::cerr << "zolt: no keyring (Secret Service) answers on this desktop; the data key is "
                   "kept in the file "
                << home.file.string() << "\n";
    });
  }
  return kept;
}

std::filesystem::path keyless_desktop_key_file() {
  // The release branch of key_home does not use config_home, so an empty one will do.
  return key_home(release_identifier, {}, settings::data_home()).file;
}

std::expected<void, std::string> remove_keyless_desktop_key() {
  std::filesystem::path file = keyless_desktop_key_file();
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) return io_error(errno);
  return {};
}

std::expected<Key, std::string> KeyCache::get(
    const std::function<std::expected<Key, std::string>()>& find) {
  // Acquire pairs with the release store below: a thread that sees true also sees the complete
  // key_, which is not written again after that, so it can be read without the mutex.
  if (filled_.load(std::memory_order_acquire)) return key_;
  std::lock_guard lock(mutex_);
  // Threads that waited for the mutex check again, or each would run its own search. Relaxed order
  // is enough because the mutex already orders the accesses.
  if (filled_.load(std::memory_order_relaxed)) return key_;
  // Runs with mutex_ held, so `find` must not call get on the same cache, or it would deadlock.
  auto key = find();
  if (key) {
    key_ = *key;
    filled_.store(true, std::memory_order_release);
  }
  return key;
}

std::string program_identifier() {
  std::lock_guard lock(identifier_mutex());
  // The copy is made while the lock is held, so a later set_program_identifier cannot disturb the
  // caller's string.
  return identifier_slot();
}

void set_program_identifier(std::string identifier) {
  std::lock_guard lock(identifier_mutex());
  identifier_slot() = std::move(identifier);
}

std::expected<Key, std::string> data_key() {
  static KeyCache cache;  // DATA_KEY
  // The identifier is read inside the search, not before it: after a failed lookup the next call
  // reads it afresh, and after a successful one changing it has no effect on the key.
  return cache.get([] {
    // The configuration home: the parent of the application folder.
    return find_key(
        key_home(program_identifier(), settings::app_dir().parent_path(), settings::data_home()),
        keystore::secret_service());
  });
}

}  // namespace zolt::seal
