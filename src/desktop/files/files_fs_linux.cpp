/*
 * Carries out file operations by descriptor rather than by full path. A path is matched to its
 * longest allowed base, the base is opened from "/" without following links, and the remainder is
 * opened beneath it, so each step is tied to the folder already held open. Changes go through
 * open_parent, which yields the parent folder's descriptor and a bare name for the *at system
 * calls. Moving tries an exclusive rename first and has a fallback for file systems lacking it;
 * copying and removing recurse with a depth limit. Errors travel as errno values, so errno has to
 * be captured before another call can overwrite it.
 */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "desktop/files/files_fs.h"

namespace zolt::files::fs {

namespace {

// Deep enough for any real folder tree, shallow enough for the stack.
constexpr int kMaxDepth = 256;

std::unexpected<int> fail(int error) {
  return std::unexpected(error);
}
// Call this straight after the failing system call. In a return statement the value is built
// before local Fd objects are destroyed, so closing them cannot change the reported error.
std::unexpected<int> fail_errno() {
  return std::unexpected(errno);
}

// Empty parts are dropped, so "/a//b/" gives "a" and "b"; this is also what lets open_absolute
// pass a path with its leading slash. The views point into the caller's text and must not outlive
// it.
std::vector<std::string_view> components(std::string_view rel) {
  std::vector<std::string_view> parts;
  while (!rel.empty()) {
    size_t slash = rel.find('/');
    std::string_view part = rel.substr(0, slash);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    rel.remove_prefix(slash + 1);
  }
  return parts;
}

bool plain_component(std::string_view part) {
  return part != "." && part != "..";
}

// The allowed base holding `path` (the longest one), or none.
const std::string* base_of(const Places& places, std::string_view path) {
  const std::string* best = nullptr;
  for (const auto& base : places.bases) {
    if (is_within(path, base) && (best == nullptr || base.size() > best->size())) best = &base;
  }
  return best;
}

// Requires that `path` lies within `base`, since the cut is made by length alone and skips one
// slash. The base itself gives an empty result, which open_beneath takes to mean the base folder.
std::string_view below(std::string_view path, std::string_view base) {
  std::string key = path_key(base);
  if (path_key(path) == key) return {};
  return path.substr(key.size() + 1);
}

// Opens an absolute, symlink-free path from "/" without following links.
Result<Fd> open_absolute(std::string_view path, int flags) {
  // O_PATH gives a handle that serves only as a starting point for lookups, so read permission on
  // the folder is not needed.
  Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail_errno();
  return open_beneath(root.get(), path, flags, 0, have_openat2());
}

// `path` relative to its base: the base opened and the rest.
struct Anchor {
  Fd base;
  std::string rel;
};

// The descriptor in the result must stay open while `rel` is being looked up. A path outside every
// base is refused with EACCES before anything is opened.
Result<Anchor> anchor(const Places& places, std::string_view path) {
  const std::string* base = base_of(places, path);
  if (base == nullptr) return fail(EACCES);
  auto fd = open_absolute(*base, O_PATH | O_DIRECTORY);
  if (!fd) return fail(fd.error());
  return Anchor{std::move(*fd), std::string(below(path, *base))};
}

std::string join(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Dir = std::unique_ptr<DIR, DirCloser>;

Result<void> remove_at(int dir, const std::string& name, int depth) {
  // The entry first asked for has depth 0, so depth 256 is still handled and 257 gives ELOOP. Each
  // level also keeps a folder descriptor open while its entries are removed.
  if (depth > kMaxDepth) return fail(ELOOP);
  struct stat info {};
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (S_ISDIR(info.st_mode)) {
    Fd sub(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return fail_errno();
    // The names are collected in full before the first removal, so deleting entries does not
    // disturb a directory read in progress. The first failure stops the work, and entries removed
    // by then stay removed.
    auto names = names_in(sub.get());
    if (!names) return fail(names.error());
    for (const auto& entry : *names) {
      if (auto done = remove_at(sub.get(), entry, depth + 1); !done) return done;
    }
    if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
    return {};
  }
  if (unlinkat(dir, name.c_str(), 0) != 0) return fail_errno();
  return {};
}

Result<void> copy_file_at(int from_dir, const std::string& from, int to_dir, const std::string& to,
                          bool& made) {
  // The entry may have changed since copy_at looked at it. O_NONBLOCK keeps the open from hanging
  // on a pipe, and the fstat below checks the type of what was really opened.
  Fd in(openat(from_dir, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return fail_errno();
  struct stat info {};
  if (fstat(in.get(), &info) != 0) return fail_errno();
  if (!S_ISREG(info.st_mode)) return fail(EPERM);
  // O_EXCL makes an existing target fail with EEXIST instead of being overwritten. The copy stays
  // private to its owner at 0600 until the content is complete; fchmod then sets the source's
  // permission bits, unaffected by the umask.
  Fd out(openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail_errno();
  made = true;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail_errno();
    if (got == 0) break;
    // A write may take fewer bytes than offered: if 40000 of 65536 are accepted, the next round
    // starts at offset 40000 with 25536 left.
    for (ssize_t off = 0; off < got;) {
      ssize_t put = ::write(out.get(), buffer.data() + off, static_cast<size_t>(got - off));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return fail_errno();
      off += put;
    }
  }
  if (fchmod(out.get(), info.st_mode & 07777) != 0) return fail_errno();
  return {};
}

// Copies one entry; `made` tells whether the target name was created, so that
// a failed copy removes only what it made itself.
Result<void> copy_at(int from_dir, const std::string& from, int to_dir, const std::string& to,
                     int depth, bool& made) {
  if (depth > kMaxDepth) return fail(ELOOP);
  struct stat info {};
  if (fstatat(from_dir, from.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (S_ISLNK(info.st_mode)) {
    // The extra byte reveals a link target that grew after fstatat: a size of 10 gives a buffer of
    // 11, where a length of 10 is accepted and 11 means the text may be cut off. Some file systems
    // report size 0 for links, hence the 4096 instead.
    std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4096) + 1, '\0');
    ssize_t length = readlinkat(from_dir, from.c_str(), target.data(), target.size());
    if (length < 0) return fail_errno();
    if (static_cast<size_t>(length) >= target.size()) return fail(ENAMETOOLONG);
    target.resize(static_cast<size_t>(length));
    if (symlinkat(target.c_str(), to_dir, to.c_str()) != 0) return fail_errno();
    made = true;
    return {};
  }
  if (S_ISREG(info.st_mode)) return copy_file_at(from_dir, from, to_dir, to, made);
  // Pipes, sockets and devices are not copied: the move fails and nothing moves.
  if (!S_ISDIR(info.st_mode)) return fail(EPERM);

  Fd source(openat(from_dir, from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return fail_errno();
  // An existing target fails here with EEXIST while `made` is still false, so the caller leaves it
  // alone. New folders get the usual mode under the umask, not the source folder's mode.
  if (mkdirat(to_dir, to.c_str(), 0777) != 0) return fail_errno();
  made = true;
  Fd target(openat(to_dir, to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!target) return fail_errno();
  auto names = names_in(source.get());
  if (!names) return fail(names.error());
  for (const auto& name : *names) {
    // The inner flag is not passed on: once this folder is marked as made, copy_tree removes it
    // with everything copied into it.
    bool inner = false;
    if (auto done = copy_at(source.get(), name, target.get(), name, depth + 1, inner); !done) {
      return done;
    }
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> names_in(int dir) {
  // Opening "." anew gives the stream its own read position and its own descriptor. closedir will
  // close that one, while the caller's `dir` stays open.
  int copy = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (copy < 0) return fail_errno();
  Dir stream(fdopendir(copy));
  if (!stream) {
    int error = errno;
    ::close(copy);
    return fail(error);
  }
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only errno tells them apart. It is
  // cleared before each call because storing a name could change it.
  errno = 0;
  while (dirent* entry = readdir(stream.get())) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
    errno = 0;
  }
  if (errno != 0) return fail_errno();
  return names;
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check, moving an Fd onto itself would close the descriptor and then keep its
  // stale number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

bool have_openat2() {
  // The probe runs once per process and its answer is kept. An unrelated failure, such as running
  // out of descriptors, does not count as the call being absent.
  static const bool available = [] {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    long fd = syscall(SYS_openat2, AT_FDCWD, "/", &how, sizeof how);
    if (fd >= 0) {
      ::close(static_cast<int>(fd));
      return true;
    }
    // Older kernels say ENOSYS; some sandboxes answer EPERM for unknown calls.
    return errno != ENOSYS && errno != EPERM;
  }();
  return available;
}

Result<Fd> open_beneath(int base, std::string_view rel, int flags, mode_t mode, bool use_openat2) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  auto parts = components(rel);
  for (auto part : parts) {
    if (!plain_component(part)) return fail(EINVAL);
  }
  if (parts.empty()) {
    // An empty `rel` means the base itself, opened through ".". The creation flags are dropped
    // because the folder already exists and O_CREAT would make the open fail.
    Fd fd(openat(base, ".", flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW), mode));
    if (!fd) return fail_errno();
    return fd;
  }
  if (use_openat2) {
    std::string path;
    for (auto part : parts) {
      if (!path.empty()) path += '/';
      path += part;
    }
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 rejects a non-zero mode with EINVAL unless a file may be created, whereas openat
    // ignores it.
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd;
    // EAGAIN reports that a concurrent change upset the confined lookup, and EINTR an
    // interruption; both are worth another try.
    do {
      fd = syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
    } while (fd < 0 && (errno == EAGAIN || errno == EINTR));
    if (fd < 0) return fail_errno();
    return Fd(static_cast<int>(fd));
  }
  Fd current;
  int at = base;
  // For "a/b/c" this loop opens a and then b, and the caller's flags apply only to c below. Each
  // folder is opened before its parent's descriptor is closed by the assignment, and `at` must
  // then follow `current`.
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string part(parts[i]);
    Fd next(openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail_errno();
    current = std::move(next);
    at = current.get();
  }
  std::string last(parts.back());
  Fd fd(openat(at, last.c_str(), flags, mode));
  if (!fd) return fail_errno();
  return fd;
}

Result<Fd> open(const Places& places, const std::string& path, int flags, mode_t mode) {
  auto at = anchor(places, path);
  if (!at) return fail(at.error());
  return open_beneath(at->base.get(), at->rel, flags, mode, have_openat2());
}

Result<Parent> open_parent(const Places& places, const std::string& path) {
  std::string name = file_name(path);
  // "." and ".." are refused because a later *at call on such a name would act on the folder or
  // its parent instead of an entry in it.
  if (name.empty() || !plain_component(name)) return fail(EINVAL);
  // Fails with EACCES when the parent is outside every base. A base can therefore be moved or
  // removed through this path only if it lies inside another base.
  auto dir = open(places, parent_path(path), O_PATH | O_DIRECTORY);
  if (!dir) return fail(dir.error());
  return Parent{std::move(*dir), std::move(name)};
}

Result<struct stat> lstat(const Places& places, const std::string& path) {
  struct stat info {};
  // Going through the parent reports on a final link itself. Any failure here leads to the second
  // attempt below, and it is that attempt's error the caller sees.
  if (auto parent = open_parent(places, path)) {
    if (fstatat(parent->dir.get(), parent->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail_errno();
    }
    return info;
  }
  // A base itself, whose parent lies outside every base.
  auto fd = open(places, path, O_PATH);
  if (!fd) return fail(fd.error());
  if (fstat(fd->get(), &info) != 0) return fail_errno();
  return info;
}

bool exists(const Places& places, const std::string& path) {
  // False covers every failure, a denied lookup included, so it does not prove that the name is
  // free. A link whose target is gone counts as existing.
  return lstat(places, path).has_value();
}

bool is_dir(const Places& places, const std::string& path) {
  auto info = lstat(places, path);
  return info && S_ISDIR(info->st_mode);
}

Result<void> make_folder_at_root(const std::string& path) {
  std::string name = file_name(path);
  if (name.empty() || !plain_component(name)) return fail(EINVAL);
  auto parent = open_absolute(parent_path(path), O_PATH | O_DIRECTORY);
  if (!parent) return fail(parent.error());
  // EEXIST is accepted because another process may have made the folder meanwhile. Only the last
  // component is created; a missing parent is an error.
  if (mkdirat(parent->get(), name.c_str(), 0777) != 0 && errno != EEXIST) return fail_errno();
  return {};
}

Result<std::optional<std::string>> make_folders(const Places& places, const std::string& path) {
  if (exists(places, path)) return std::optional<std::string>();
  // The deepest base that exists anchors the walk; the reports folder is a
  // base of its own that may not exist yet.
  std::vector<const std::string*> holding;
  for (const auto& base : places.bases) {
    if (is_within(path, base)) holding.push_back(&base);
  }
  if (holding.empty()) return fail(EACCES);
  std::sort(holding.begin(), holding.end(),
            [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
  std::optional<std::string> topmost;
  const std::string* base = nullptr;
  Result<Fd> base_fd = fail(ENOENT);
  // Longest base first. If Documents/Zolt is a base but missing, Documents is opened instead and
  // the walk below creates Zolt like any other folder. When none opens, `base` ends as the
  // shortest candidate and `base_fd` holds its error.
  for (const std::string* candidate : holding) {
    base_fd = open_absolute(*candidate, O_PATH | O_DIRECTORY);
    base = candidate;
    if (base_fd) break;
  }
  if (!base_fd && base_fd.error() == ENOENT && base_of(places, parent_path(*base)) == nullptr) {
    // The reports folder in the home folder, not made yet.
    if (auto made = make_folder_at_root(*base); !made) return fail(made.error());
    // Recorded before the walk, which sets `topmost` only while it is empty, so this outermost
    // folder remains the one returned.
    topmost = *base;
    base_fd = open_absolute(*base, O_PATH | O_DIRECTORY);
  }
  if (!base_fd) return fail(base_fd.error());

  Fd current = std::move(*base_fd);
  std::string walked = *base;
  for (auto part_view : components(below(path, *base))) {
    if (!plain_component(part_view)) return fail(EINVAL);
    std::string part(part_view);
    walked = join(walked, part);
    Fd next(openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next && errno == ENOENT) {
      // Only a folder made by this call may become `topmost`. EEXIST means someone else made it in
      // between; it is then used but not claimed, and the reopening still refuses a link or a
      // file.
      if (mkdirat(current.get(), part.c_str(), 0777) == 0) {
        if (!topmost) topmost = walked;
      } else if (errno != EEXIST) {
        return fail_errno();
      }
      next = Fd(openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    // errno still belongs to the latest openat, since assigning or destroying an empty Fd makes no
    // system call.
    if (!next) return fail_errno();
    current = std::move(next);
  }
  return topmost;
}

Result<void> rename_noreplace(const Places& places, const std::string& source,
                              const std::string& target) {
  auto from = open_parent(places, source);
  if (!from) return fail(from.error());
  auto to = open_parent(places, target);
  if (!to) return fail(to.error());
  int from_dir = from->dir.get();
  int to_dir = to->dir.get();
  const char* from_name = from->name.c_str();
  const char* to_name = to->name.c_str();
  if (renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE) == 0) return {};
  // EINVAL usually means the flag is unsupported, but also that a folder is being moved into
  // itself. In that case renameat below fails with EINVAL again and the claimed folder is taken
  // away. Other errors, EXDEV and EEXIST among them, go straight to the caller.
  if (errno != EINVAL) return fail_errno();

  // The file system cannot rename exclusively: claim the target name first.
  struct stat info {};
  if (fstatat(from_dir, from_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
  if (S_ISDIR(info.st_mode)) {
    // mkdirat fails if the name is taken, which is what keeps an existing target from being
    // replaced. The 0700 folder is a placeholder that vanishes when the rename succeeds.
    if (mkdirat(to_dir, to_name, 0700) != 0) return fail_errno();
    // Replacing the empty folder just made is atomic and fails if anything got into it.
    if (renameat(from_dir, from_name, to_dir, to_name) != 0) {
      int error = errno;
      // Removes the placeholder only if it is still empty. The error was saved first because this
      // call can overwrite errno.
      unlinkat(to_dir, to_name, AT_REMOVEDIR);
      return fail(error);
    }
    return {};
  }
  // linkat also fails on a taken name, and with flags 0 it links a symbolic link itself, not its
  // target. The file has both names until the unlink; if that fails, the new name is withdrawn and
  // the source stays.
  if (linkat(from_dir, from_name, to_dir, to_name, 0) != 0) return fail_errno();
  if (unlinkat(from_dir, from_name, 0) != 0) {
    int error = errno;
    unlinkat(to_dir, to_name, 0);
    return fail(error);
  }
  return {};
}

Result<void> copy_tree(const Places& places, const std::string& source, const std::string& target) {
  auto from = open_parent(places, source);
  if (!from) return fail(from.error());
  auto to = open_parent(places, target);
  if (!to) return fail(to.error());
  bool made = false;
  auto copied = copy_at(from->dir.get(), from->name, to->dir.get(), to->name, 0, made);
  // Cleans up only a target this copy created, so one that was there beforehand survives. The
  // result of the cleanup is ignored and the caller gets the copy's own error.
  if (!copied && made) remove_at(to->dir.get(), to->name, 0);
  return copied;
}

Result<void> remove_tree(const Places& places, const std::string& path) {
  auto parent = open_parent(places, path);
  if (!parent) return fail(parent.error());
  return remove_at(parent->dir.get(), parent->name, 0);
}

Result<void> remove_empty_folder(const Places& places, const std::string& path) {
  auto parent = open_parent(places, path);
  if (!parent) return fail(parent.error());
  // The kernel checks for emptiness and removes in one step, so an entry added at the last moment
  // makes this fail instead of being lost.
  if (unlinkat(parent->dir.get(), parent->name.c_str(), AT_REMOVEDIR) != 0) return fail_errno();
  return {};
}

}  // namespace zolt::files::fs
