// Installing a verified update archive (tar.gz) with libarchive: only plain
// files and folders inside the archive's root, then a version probe and an
// atomic switch of <root>/current.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <system_error>

#include "foundation/seal.h"
#include "foundation/text.h"
#include "foundation/updater.h"

extern char** environ;

namespace zolt::updater {

namespace {

// Counts the sizes the entries declare, not the compressed bytes: a small gzip stream can unpack
// to a very large tree.
constexpr std::uint64_t kMaxUnpacked = 1ull << 30;  // 1 GiB
constexpr int kMaxEntries = 10'000;
constexpr auto kProbeTimeout = std::chrono::seconds(10);

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
// Closes its descriptor on scope exit. A negative value means there is nothing to close, which
// lets probe_version close one early and leave -1 behind.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::unexpected<std::string> fail(std::string why) {
  return std::unexpected(std::move(why));
}

std::string os_error(std::string_view what, int error) {
  return std::string(what) + ": " + seal::io_error_text(error);
}

// The root folder is the user's own and nobody else can write into it.
std::expected<void, std::string> check_root(const std::filesystem::path& root) {
  if (auto made = seal::create_folders(root); !made)
    return fail(root.string() + ": " + made.error());
  struct stat st {};
  if (::lstat(root.c_str(), &st) != 0) return fail(os_error(root.string(), errno));
  if (!S_ISDIR(st.st_mode)) return fail(root.string() + " is not a folder.");
  if (st.st_uid != ::geteuid()) return fail(root.string() + " belongs to another user.");
  // With write access for group or others, another account could replace files between the checks
  // here and the switch of `current`.
  if (st.st_mode & (S_IWGRP | S_IWOTH))
    return fail(root.string() + " can be written by other users.");
  return {};
}

// The entry's path inside the archive root, or why it is refused.
std::expected<std::filesystem::path, std::string> entry_path(const char* name) {
  if (!name || !*name) return fail("An entry has no name.");
  std::string_view text(name);
  if (text.front() == '/') return fail(std::string("Absolute path in the archive: ") + name);
  std::filesystem::path out;
  // Rebuilt part by part without "." and empty parts: "./bin/zolt" becomes "bin/zolt", and "./"
  // becomes the empty path, which stands for the archive root. Any ".." is refused, even one that
  // would stay inside, as in "a/../b".
  for (const auto& part : std::filesystem::path(text)) {
    if (part == "..") return fail(std::string("\"..\" in the archive: ") + name);
    if (part == "." || part.empty()) continue;
    out /= part;
  }
  if (out.empty()) return std::filesystem::path();
  return out;
}

// Makes one level at a time and checks each before going deeper. A folder that exists is accepted,
// since many entries share their parents, and an empty `relative` makes nothing.
std::expected<void, std::string> make_folders(const std::filesystem::path& base,
                                              const std::filesystem::path& relative) {
  std::filesystem::path at = base;
  for (const auto& part : relative) {
    at /= part;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(os_error(at.string(), errno));
    // EEXIST does not tell what exists. lstat does not follow a link, so a link or file under this
    // name is refused here instead of leading the next mkdir out of `base`.
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return fail(at.string() + " is not a folder.");
  }
  return {};
}

// Stops at the first entry it refuses and leaves what it has written so far; install_archive then
// removes the whole stage folder.
std::expected<void, std::string> unpack(std::string_view bytes, const std::filesystem::path& into) {
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(std::string("The archive cannot be read: ") + archive_error_string(a.get()));
  std::uint64_t unpacked = 0;
  int entries = 0;
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK)
      return fail(std::string("The archive cannot be read: ") + archive_error_string(a.get()));
    if (++entries > kMaxEntries) return fail("The archive has more than 10000 entries.");
    auto path = entry_path(archive_entry_pathname(entry));
    if (!path) return fail(path.error());
    // entry_path has already refused a null or empty name, so the messages below can use it.
    const char* name = archive_entry_pathname(entry);
    // Tested apart from the file type, because a hard link is a separate property of an entry.
    if (archive_entry_hardlink(entry))
      return fail(std::string("Hard link in the archive: ") + name);
    const auto type = archive_entry_filetype(entry);
    const auto mode = archive_entry_perm(entry);
    if (mode & (S_ISUID | S_ISGID | S_ISVTX))
      return fail(std::string("Set-id or sticky mode in the archive: ") + name);
    if (type == AE_IFDIR) {
      if (auto made = make_folders(into, *path); !made) return made;
      continue;
    }
    if (type != AE_IFREG) return fail(std::string("Not a plain file in the archive: ") + name);
    if (path->empty()) return fail("A file entry names the archive root.");
    const auto size = archive_entry_size(entry);
    // Added up before anything of the file is written. A negative size is caught before the cast,
    // and as the total is at most 1 GiB before each addition and a size fits in 63 bits, the sum
    // cannot wrap.
    if (size < 0 || (unpacked += static_cast<std::uint64_t>(size)) > kMaxUnpacked)
      return fail("The archive unpacks to more than 1 GiB.");
    // A tar archive need not list a folder before the files in it.
    if (auto made = make_folders(into, path->parent_path()); !made) return made;
    const auto target = into / *path;
    // Only the execute bits of the archive's mode count: 0700 becomes 0755 and 0600 becomes 0644.
    const mode_t file_mode = (mode & 0111) ? 0755 : 0644;
    // O_EXCL makes a second entry with the same path fail instead of overwriting the first, and
    // neither flag lets the open go through a link at that name.
    Fd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, file_mode));
    if (out.fd < 0) return fail(os_error(target.string(), errno));
    const void* block = nullptr;
    std::size_t length = 0;
    la_int64_t offset = 0;
    std::uint64_t written = 0;
    while ((r = archive_read_data_block(a.get(), &block, &length, &offset)) == ARCHIVE_OK) {
      if (static_cast<std::uint64_t>(offset) + length > static_cast<std::uint64_t>(size))
        return fail(std::string("An entry is longer than it says: ") + name);
      const char* p = static_cast<const char*>(block);
      std::size_t left = length;
      while (left > 0) {
        // Each block brings its own offset, since a sparse file leaves out its holes. After a
        // short write the rest follows on: of 4096 bytes at offset 8192, with 1000 written, the
        // next write starts at 9192.
        ssize_t n = ::pwrite(out.fd, p, left, static_cast<off_t>(offset + (length - left)));
        if (n < 0) return fail(os_error(target.string(), errno));
        p += n;
        left -= static_cast<std::size_t>(n);
      }
      written += length;
    }
    if (r != ARCHIVE_EOF)
      return fail(std::string("The archive cannot be read: ") + archive_error_string(a.get()));
    // Gives a file that ends in a hole its full declared length. The mode is set again because the
    // umask may have taken bits from the one passed to open.
    if (::ftruncate(out.fd, size) != 0 || ::fchmod(out.fd, file_mode) != 0)
      return fail(os_error(target.string(), errno));
  }
  return {};
}

// What `program --version` prints, within the probe's time.
std::expected<std::string, std::string> probe_version(const std::filesystem::path& program) {
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends out of the probed program; the copy that dup2 puts on its
  // standard output does not carry the flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(os_error("pipe", errno));
  Fd read_end(pipe_fds[0]);
  // Closed in this process right after the spawn: while a write end stays open here, reading would
  // not reach the end of the output.
  Fd write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.fd, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string path = program.string();
  std::string flag = "--version";
  char* argv[] = {path.data(), flag.data(), nullptr};
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(os_error(path, spawned));
  ::close(std::exchange(write_end.fd, -1));
  std::string out;
  const auto deadline = std::chrono::steady_clock::now() + kProbeTimeout;
  bool timed_out = false;
  // The size is tested before a read of at most 512 bytes, so the output kept is at most 4095 +
  // 512 = 4607 bytes.
  while (out.size() < 4096) {
    // Worked out again on each round, so output that trickles in does not stretch the ten seconds.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{read_end.fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    char buffer[512];
    ssize_t n = ::read(read_end.fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  // Killed before the wait below, which would otherwise last as long as the program does.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  // Collects the child so that it does not stay a zombie, and tries again when a signal interrupts
  // the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return fail(path + " --version did not answer.");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(path + " --version failed.");
  return out;
}

std::string random_suffix() {
  std::random_device random;
  return std::to_string(random()) + std::to_string(random());
}

}  // namespace

// Unpacks into a stage folder, probes the program there, renames the folder into versions and
// switches `current` last. A failure at any step leaves the `current` link itself as it was. The
// stage lies under the root so that moving it is a plain rename.
std::expected<void, std::string> install_archive(const std::filesystem::path& root,
                                                 std::string_view version,
                                                 std::string_view archive) {
  // The version becomes a folder name and part of the link's target; a text that parses holds only
  // letters, digits, dots, dashes and plus signs, so it cannot contain a slash.
  if (!parse_version(version)) return fail("Not a version: " + std::string(version));
  if (auto ok = check_root(root); !ok) return ok;
  // mkdtemp writes the final name over the X's, so it needs a string it can change.
  std::string stage_template = (root / ".unpack-XXXXXX").string();
  if (!::mkdtemp(stage_template.data())) return fail(os_error(root.string(), errno));
  const std::filesystem::path stage = stage_template;  // 0700 from mkdtemp
  auto discard = [&] {
    std::error_code ignored;
    std::filesystem::remove_all(stage, ignored);
  };
  auto done = unpack(archive, stage);
  if (done) {
    auto printed = probe_version(stage / "bin" / "zolt");
    if (!printed) {
      done = fail(printed.error());
    } else {
      // "<name> <version>" or the version alone, on the first line.
      auto first = text::trim_ascii(std::string_view(*printed).substr(0, printed->find('\n')));
      auto last_space = first.find_last_of(' ');
      auto said = last_space == std::string::npos ? first : first.substr(last_space + 1);
      // An exact match of the text, so an archive whose program reports another version is dropped
      // before it reaches versions.
      if (said != version)
        done =
            fail("bin/zolt --version printed \"" + first + "\", not " + std::string(version) + ".");
    }
  }
  if (!done) {
    discard();
    return done;
  }
  ::chmod(stage.c_str(), 0755);
  const auto versions = root / "versions";
  if (::mkdir(versions.c_str(), 0755) != 0 && errno != EEXIST) {
    discard();
    return fail(os_error(versions.string(), errno));
  }
  const auto target = versions / std::string(version);
  // The same version installed before: moved aside, removed once replaced.
  std::filesystem::path old;
  if (::access(target.c_str(), F_OK) == 0) {
    // rename cannot replace a folder that has something in it, so the earlier one has to leave its
    // name first.
    old = root / (".old-" + random_suffix());
    if (::rename(target.c_str(), old.c_str()) != 0) {
      discard();
      return fail(os_error(target.string(), errno));
    }
  }
  if (::rename(stage.c_str(), target.c_str()) != 0) {
    // Saved at once, because the cleanup and the rename back can change errno before the message
    // is built.
    int error = errno;
    discard();
    if (!old.empty()) ::rename(old.c_str(), target.c_str());
    return fail(os_error(target.string(), error));
  }
  // The new link is made under a temporary name and renamed over `current`, so whoever opens that
  // path finds either the old target or the new one, with no moment in which it is missing.
  const auto link = root / (".current-" + random_suffix());
  // Relative to the root, so the link still resolves when the root folder is moved.
  const std::string relative = "versions/" + std::string(version);
  if (::symlink(relative.c_str(), link.c_str()) != 0 ||
      ::rename(link.c_str(), (root / "current").c_str()) != 0) {
    int error = errno;
    ::unlink(link.c_str());
    return fail(os_error((root / "current").string(), error));
  }
  // Left until the switch is done, and its errors are ignored: files that stay behind do not undo
  // the install.
  if (!old.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(old, ignored);
  }
  return {};
}

}  // namespace zolt::updater
