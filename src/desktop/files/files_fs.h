#pragma once
// Confined file-system access for the file requests. A path handed in here
// has been resolved (symbolic links followed) and lies inside an allowed
// base. It is opened relative to that base, one component at a time and
// never through a symbolic link, so a link swapped in after the path was
// resolved makes the operation fail instead of leading somewhere else.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/files/files.h"

namespace zolt::files::fs {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd();
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Errors are errno values.
template <typename T>
using Result = std::expected<T, int>;

// Opens `path` with `flags` (O_NOFOLLOW and O_CLOEXEC are always added).
Result<Fd> open(const Places& places, const std::string& path, int flags, mode_t mode = 0);
// The folder holding `path`, opened, and the last component of `path`.
struct Parent {
  Fd dir;
  std::string name;
};
Result<Parent> open_parent(const Places& places, const std::string& path);
// Information about `path` itself (a final symbolic link is not followed).
Result<struct stat> lstat(const Places& places, const std::string& path);
bool exists(const Places& places, const std::string& path);
// The names in the open folder `dir` ("." and ".." left out); `dir` stays open.
Result<std::vector<std::string>> names_in(int dir);
bool is_dir(const Places& places, const std::string& path);

// Makes `path` and its missing parents below its base (mode 0777 before the
// umask); returns the topmost folder it made, or none when nothing was missing.
Result<std::optional<std::string>> make_folders(const Places& places, const std::string& path);
// Makes the last component of `path` in its parent, opened from "/" without
// following links; for the reports folder when it is not inside a top folder.
Result<void> make_folder_at_root(const std::string& path);

// Moves `source` to `target`, never replacing anything at the target.
// EXDEV when they are on different file systems.
Result<void> rename_noreplace(const Places& places, const std::string& source,
                              const std::string& target);
// Copies `source` (a file, a link or a folder with everything in it) to the
// new name `target`; links are copied as links, never followed. On failure
// whatever was copied is removed again.
Result<void> copy_tree(const Places& places, const std::string& source, const std::string& target);
// Removes `path` with everything below it, never following links.
Result<void> remove_tree(const Places& places, const std::string& path);
// Removes the folder `path` when it holds no entry at all.
Result<void> remove_empty_folder(const Places& places, const std::string& path);

// Opens the symlink-free relative path `rel` beneath the open folder `base`:
// with openat2 (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has
// it, else component by component with O_NOFOLLOW. "." and ".." are refused.
Result<Fd> open_beneath(int base, std::string_view rel, int flags, mode_t mode, bool use_openat2);
bool have_openat2();

}  // namespace zolt::files::fs
