/*
 * Works out which folders requests may touch, and turns the text of a path into an absolute path
 * inside them. places() builds the snapshot of roots, bases and output folder from the environment
 * and the disk. resolve() reads a text against that snapshot, passes it through normalize(), and
 * only then compares it with the bases, so links and ".." are followed before the check. The
 * comparison itself is is_within() on the keys from path_key(), which works on text alone and so
 * relies on normalized paths.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>

#include "desktop/files/files.h"
#include "desktop/files/files_fs.h"
#include "desktop/files/files_ops.h"
#include "foundation/text.h"

namespace zolt::files {

namespace {

using text::decode_at;
using text::lower;
using text::trim_unicode_view;

struct TopName {
  const char* name;
  const char* xdg_key;  // the key in user-dirs.dirs
};
// The order is shared: user_dirs() returns its folders by this index, places() walks both
// together, and pictures_folder() takes index 3.
constexpr std::array<TopName, 4> kTopNames{{{"Desktop", "XDG_DESKTOP_DIR"},
                                            {"Documents", "XDG_DOCUMENTS_DIR"},
                                            {"Downloads", "XDG_DOWNLOAD_DIR"},
                                            {"Pictures", "XDG_PICTURES_DIR"}}};

// More links than this on one path is a loop; the rest is taken by its text.
constexpr int kMaxLinks = 40;

// Unset, empty and relative values all come back empty, so callers need only one test.
std::string absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return {};
  return value;
}

// The password database is asked only when $HOME is unset or not absolute. getpwuid_r returns 0
// with a null result for an unknown user, so both are tested. An entry too long for the buffer
// counts as no home.
std::string home_dir() {
  if (auto home = absolute_env("HOME"); !home.empty()) return home;
  passwd entry{};
  passwd* found = nullptr;
  std::array<char, 4096> buffer{};
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/') {
    // pw_dir points into the local buffer; the conversion to a string copies it before the buffer
    // goes away.
    return found->pw_dir;
  }
  return {};
}

// Folds only A to Z, so "desktop" equals "Desktop" while the bytes of non-ASCII letters must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// One value of user-dirs.dirs: "$HOME/…" or an absolute path, quoted, with
// backslash escapes. Anything else is not a folder.
std::string user_dir_value(std::string_view value, const std::string& home) {
  value = trim_unicode_view(value);
  if (value.size() >= 2 && value.front() == '"') {
    // The last quote closes the value and what follows it is dropped. If the last quote is also
    // the first, the value was never closed and names no folder.
    size_t close = value.rfind('"');
    if (close == 0) return {};
    value = value.substr(1, close - 1);
  }
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) ++i;
    text += value[i];
  }
  // The variable must end at a slash or at the end of the text. With home /home/u, "$HOME/Docs"
  // gives /home/u/Docs, while "$HOMEX/Docs" falls through and comes back empty.
  if (text.starts_with("$HOME") && (text.size() == 5 || text[5] == '/')) {
    if (home.empty()) return {};
    return home + text.substr(5);
  }
  return text.starts_with('/') ? text : std::string();
}

// The platform's user folders, read from $XDG_CONFIG_HOME/user-dirs.dirs at
// every call (so a change is seen at the next request).
std::array<std::string, 4> user_dirs(const std::string& home) {
  std::array<std::string, 4> found;
  std::string config = absolute_env("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home + "/.config";
  if (config.empty()) return found;
  std::ifstream in(config + "/user-dirs.dirs");
  std::string line;
  // A file that can't be opened fails the first getline, which leaves all four folders empty for
  // places() to fill from its other candidates.
  for (int lines = 0; lines < 1000 && std::getline(in, line); ++lines) {
    std::string_view text = trim_unicode_view(line);
    if (text.starts_with('#')) continue;
    size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = trim_unicode_view(text.substr(0, equals));
    for (size_t i = 0; i < kTopNames.size(); ++i) {
      if (key == kTopNames[i].xdg_key) found[i] = user_dir_value(text.substr(equals + 1), home);
    }
  }
  return found;
}

// Runs of separators produce no empty parts: "/a//b/" gives "a" and "b". The loop goes one step
// past the end so that the last part is stored too.
std::vector<std::string> split_any(std::string_view text, std::string_view separators) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || separators.find(text[i]) != std::string_view::npos) {
      if (i > start) parts.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

std::optional<std::string> read_link(const std::string& path, off_t size_hint) {
  std::string target(static_cast<size_t>(size_hint > 0 ? size_hint : 255) + 1, '\0');
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  // readlink cuts a long target without saying so. The buffer is one byte longer than the expected
  // length, so a full buffer means the target may be incomplete and is refused.
  if (length < 0 || static_cast<size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<size_t>(length));
  return target;
}

// The last component as a path would name it: "." parts are ignored, and a
// path ending in ".." or made only of separators has none.
std::string last_component(std::string_view path) {
  std::string last;
  for (auto& part : split_any(path, "/")) {
    if (part != ".") last = std::move(part);
  }
  return last == ".." ? std::string() : last;
}

}  // namespace

// Joins text only; "." and ".." stay in. An empty folder acts as the root: "" and "a" give "/a".
std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
  return out;
}

NameParts split_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {std::string(name), std::nullopt};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot + 1))};
}

// Follows links one component at a time, so ".." steps up from where a link leads, not from where
// it stands: with /a/l linking to /b/c, "/a/l/../d" becomes "/b/d". Components that don't exist
// are kept by name, so the path of a file still to be made can be normalized too.
std::string normalize(std::string_view path) {
  std::vector<std::string> pending;  // components still to walk, next one last
  auto push = [&](std::string_view text) {
    auto parts = split_any(text, "/");
    // Parts go in reversed because the walk pops from the back. The target of a link therefore
    // comes before the components that were still waiting behind it.
    pending.insert(pending.end(), std::make_move_iterator(parts.rbegin()),
                   std::make_move_iterator(parts.rend()));
  };
  push(path);
  std::string current;  // the walked part, symlink-free where it exists; "" is the root
  int links = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // At the root there is no slash to find, so ".." stays at the root.
      current.resize(current.rfind('/') == std::string::npos ? 0 : current.rfind('/'));
      continue;
    }
    std::string next = current + "/" + part;
    struct stat info {};
    if (links < kMaxLinks && ::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      if (auto target = read_link(next, info.st_size)) {
        ++links;
        // The link's own name was not added to the walked part, so a relative target continues
        // from the folder holding the link; an absolute one starts again at the root.
        if (target->starts_with('/')) current.clear();
        push(*target);
        continue;
      }
    }
    current = std::move(next);
  }
  return current.empty() ? "/" : current;
}

std::vector<Root> roots() {
  return places().roots;
}

std::optional<std::string> output_folder() {
  return places().output;
}

// Uses the configured value as written, without the normalizing and the look on the disk that
// places() does, and falls back to the home folder.
std::optional<std::string> pictures_folder() {
  std::string home = home_dir();
  if (std::string pictures = user_dirs(home)[3]; !pictures.empty()) return pictures;
  if (!home.empty()) return home;
  return std::nullopt;
}

// For each name the first candidate that is an existing folder wins: the configured one, then the
// one in OneDrive, then the one directly in the home folder. A name with no such folder is left
// out of the roots.
Places places() {
  Places out;
  std::string home = home_dir();
  std::string home_key = home.empty() ? std::string() : path_key(normalize(home));
  auto standard = user_dirs(home);
  for (size_t i = 0; i < kTopNames.size(); ++i) {
    std::string name = kTopNames[i].name;
    std::array<std::string, 3> candidates{standard[i],
                                          home.empty() ? "" : home + "/OneDrive/" + name,
                                          home.empty() ? "" : home + "/" + name};
    for (const auto& candidate : candidates) {
      if (candidate.empty()) continue;
      // Normalizing first lets the test below catch a link that leads to the home folder, and
      // stores roots in the form resolve() compares against.
      std::string path = normalize(candidate);
      // The home folder itself (how xdg-user-dirs disables a folder), or a
      // folder above it, would open the whole home to the backend.
      if (path == "/" || (!home_key.empty() && is_within(home_key, path))) continue;
      struct stat info {};
      if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        out.roots.push_back({name, path});
        break;
      }
    }
  }
  // The output folder goes into Documents when that root was found, else into the home folder. It
  // need not exist yet.
  for (const auto& root : out.roots) {
    if (root.name == "Documents") out.output = join_path(root.path, "Zolt");
  }
  if (!out.output && !home.empty()) out.output = join_path(home, "Zolt");

  for (const auto& root : out.roots)
    out.bases.push_back(root.path);
  if (out.output) {
    // A reports folder that is a link leading out of its own parent is no base:
    // it would let every path behind the link through.
    std::string reports = normalize(*out.output);
    // If Documents/Zolt links to /srv/x, it lies outside its parent and is no base. The second
    // test refuses a link back to the parent, which for the fallback in the home folder would make
    // the whole home a base.
    std::string parent = normalize(parent_path(*out.output));
    if (is_within(reports, parent) && path_key(reports) != path_key(parent)) {
      out.reports = reports;
      out.bases.push_back(reports);
    }
  }
  return out;
}

std::string path_key(std::string_view path) {
  // Linux file names are case-sensitive and may hold "\": the key is the path
  // itself, so that neither can make two different folders compare equal.
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  // The root's key is empty so that is_within() finds the slash right after it: "/a" then counts
  // as within "/".
  if (path == "/") return {};
  return std::string(path);
}

// The character after the base must be a slash, so "/a/bc" is not within "/a/b". A folder is
// within itself.
bool is_within(std::string_view path, std::string_view base) {
  std::string key = path_key(path);
  std::string base_key = path_key(base);
  return key == base_key ||
         (key.size() > base_key.size() && key.starts_with(base_key) && key[base_key.size()] == '/');
}

bool is_root(const Places& places, std::string_view path) {
  std::string key = path_key(path);
  for (const auto& root : places.roots) {
    if (path_key(root.path) == key) return true;
  }
  return false;
}

// The arguments are the other way round from the usual check: true for a root and for the folders
// above it. With the root /home/u/Documents, /home/u is pinned but /home/u/Documents/a is not.
bool is_pinned(const Places& places, std::string_view path) {
  for (const auto& root : places.roots) {
    if (is_within(root.path, path)) return true;
  }
  return false;
}

std::expected<std::string, std::string> resolve(const Places& places, std::string_view text) {
  std::string_view trimmed = trim_unicode_view(text);
  if (trimmed.empty()) return std::unexpected("Give a folder such as Desktop.");
  // No file name holds a NUL; the system calls would stop reading at it.
  if (trimmed.find('\0') != std::string_view::npos) return std::unexpected(std::string(kOutside));
  std::string path;
  // Both slashes separate when the text starts with a folder name, so "desktop\a" works. An
  // absolute path that matches no root name is taken whole, since "\" may be part of a Linux name.
  auto pieces = split_any(trimmed, "/\\");
  for (const auto& root : places.roots) {
    if (!pieces.empty() && ascii_iequal(pieces.front(), root.name)) {
      path = root.path;
      for (size_t i = 1; i < pieces.size(); ++i)
        path = join_path(path, pieces[i]);
      break;
    }
  }
  if (path.empty()) {
    if (!trimmed.starts_with('/')) {
      std::string names;
      for (const auto& root : places.roots)
        names += (names.empty() ? "" : ", ") + root.name;
      return std::unexpected("Start the path with one of: " + names + ".");
    }
    path = trimmed;
  }
  // The check has to come after this step: "Desktop/../../x" with the root /home/u/Desktop becomes
  // /home/x, which its textual start would have hidden. Callers get the normalized path back.
  std::string normal = normalize(path);
  for (const auto& base : places.bases) {
    if (is_within(normal, base)) return normal;
  }
  return std::unexpected(std::string(kOutside));
}

std::expected<std::string, std::string> resolve_in(const Places& places, std::string_view text,
                                                   const std::optional<std::string>& base) {
  std::string lowered = lower(text);
  // Compares with the fixed names rather than the roots found, so "Documents/a" is not placed
  // under the base when there is no Documents folder; resolve() answers for it.
  for (const auto& top : kTopNames) {
    std::string name = lower(top.name);
    if (lowered == name || lowered.starts_with(name + "/") || lowered.starts_with(name + "\\")) {
      return resolve(places, text);
    }
  }
  if (base && !text.starts_with('/')) return resolve(places, join_path(*base, text));
  return resolve(places, text);
}

std::string safe_file_name(std::string_view text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    auto d = decode_at(text, at);
    bool drop = false;
    if (d.valid) {
      char32_t c = d.code;
      // The c < 128 test must come before the cast: U+012F cut down to a char would look like "/".
      // Bytes that don't decode are kept as they are.
      drop = c < 32 || (c >= 127 && c <= 159) ||
             (c < 128 &&
              std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos);
    }
    if (!drop) out.append(text.substr(at, d.length));
    at += d.length;
  }
  return out;
}

// The last component is taken while the slashes are still there: "a/b.txt" gives "b.txt", not
// "ab.txt". Dropping characters can leave spaces at the ends, hence the second trim, or turn ".:."
// into "..", hence the test below. An empty result means there is no usable name.
std::string clean_name(std::string_view text) {
  std::string name(trim_unicode_view(safe_file_name(last_component(trim_unicode_view(text)))));
  // "." and ".." name no file of their own.
  if (name == "." || name == "..") return {};
  return name;
}

std::string file_name(std::string_view path) {
  return last_component(path);
}

// No extension and an empty one both give the empty text; callers that must tell them apart use
// split_name().
std::string extension(std::string_view path) {
  auto parts = split_name(file_name(path));
  return parts.extension ? lower(*parts.extension) : std::string();
}

// Works on the text alone: "/a/b/" gives "/a", "/a" and "/" give "/", and a bare name gives the
// empty text.
std::string parent_path(std::string_view path) {
  while (path.size() > 1 && path.back() == '/')
    path.remove_suffix(1);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::expected<void, std::string> ensure_folder(const Places& places, const std::string& folder,
                                               FileChanges& changes) {
  auto made = fs::make_folders(places, folder);
  if (!made) return std::unexpected("Couldn't make that folder.");
  // Success may come without a path; only one that is handed back is recorded as created.
  if (*made) changes.created.push_back(**made);
  return {};
}

}  // namespace zolt::files
