/*
 * Answers requests to look at a folder or a file. read() resolves the path and sends folders to
 * list_resolved(), which list() also uses; for files, the row of kKinds that matches the extension
 * decides the size limit and the form of the reply. The bytes come through read_limited(), which
 * trusts neither the size nor the file type seen before opening. Text comes back as a string,
 * pictures and PDFs as base64 blocks, and other types as a sentence about the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "desktop/files/files.h"
#include "desktop/files/files_fs.h"
#include "desktop/files/files_ops.h"
#include "foundation/text.h"

namespace zolt::files {

namespace {

using text::base64;
using text::cut_chars;
using text::lower;
using text::to_utf8;

constexpr size_t kMaxListed = 400;
// Counted in characters, while kTextLimit counts bytes: a longer file within the byte limit is
// read whole and then cut, and one above that limit is refused.
constexpr size_t kMaxTextChars = 40000;
constexpr std::uint64_t kTextLimit = 400000;
constexpr std::uint64_t kPictureLimit = 4718592;
constexpr std::uint64_t kPdfLimit = 15728640;
constexpr const char* kCouldNotOpen = "That file couldn't be opened.";

// Extensions are written in lower case without the dot, because kind_of() compares exactly and
// extension() lowers what it returns.
struct Kind {
  std::string_view extension;
  std::string_view media_type;  // empty for text
  std::uint64_t limit;
  std::string_view too_big;
};
constexpr std::array<Kind, 17> kKinds{{
    {"md", "", kTextLimit, "That file is too big to read whole."},
    {"txt", "", kTextLimit, "That file is too big to read whole."},
    {"csv", "", kTextLimit, "That file is too big to read whole."},
    {"htm", "", kTextLimit, "That file is too big to read whole."},
    {"xml", "", kTextLimit, "That file is too big to read whole."},
    {"log", "", kTextLimit, "That file is too big to read whole."},
    {"tsv", "", kTextLimit, "That file is too big to read whole."},
    {"ics", "", kTextLimit, "That file is too big to read whole."},
    {"eml", "", kTextLimit, "That file is too big to read whole."},
    {"json", "", kTextLimit, "That file is too big to read whole."},
    {"html", "", kTextLimit, "That file is too big to read whole."},
    {"png", "image/png", kPictureLimit, "That picture is too big to read."},
    {"jpg", "image/jpeg", kPictureLimit, "That picture is too big to read."},
    {"jpeg", "image/jpeg", kPictureLimit, "That picture is too big to read."},
    {"gif", "image/gif", kPictureLimit, "That picture is too big to read."},
    {"webp", "image/webp", kPictureLimit, "That picture is too big to read."},
    {"pdf", "application/pdf", kPdfLimit, "That PDF is too big."},
}};

const Kind* kind_of(std::string_view extension) {
  for (const auto& kind : kKinds) {
    if (kind.extension == extension) return &kind;
  }
  return nullptr;
}

// Holds for values below 100: 7 gives "07".
std::string two_digits(unsigned value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// The first kMaxTextChars characters of valid UTF-8 text, marked when cut.
std::string cut_text(std::string text) {
  std::string_view kept = cut_chars(text, kMaxTextChars);
  if (kept.size() == text.size()) return text;
  return std::string(kept) + "\n[cut]";
}

std::string entry_line(int dir, const std::string& name) {
  std::string text = to_utf8(name);
  struct stat info {};
  // Looks the name up in the open folder, so a rename of the folder's path meanwhile doesn't
  // matter. A link is described itself, not its target. An entry that has vanished since is listed
  // by name alone.
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return text;
  std::string date = date_text(static_cast<std::int64_t>(info.st_mtim.tv_sec));
  if (S_ISDIR(info.st_mode)) return text + "/  (folder, " + date + ")";
  return text + "  (" + size_text(static_cast<std::uint64_t>(info.st_size)) + ", " + date + ")";
}

}  // namespace

bool listable(std::string_view name) {
  if (name.starts_with('.')) return false;
  // Only names as long as "desktop.ini" are compared with it, which also keeps the index inside
  // the literal.
  if (name.size() != 11) return true;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != "desktop.ini"[i]) return true;
  }
  return false;
}

std::string entry_key(std::string_view name) {
  return lower(to_utf8(name));
}

// The date is the UTC day. No time gives the empty text, and times before 1970 count as
// 1970-01-01.
std::string date_text(std::optional<std::int64_t> seconds) {
  if (!seconds) return {};
  // Days to a civil date (proleptic Gregorian), after H. Hinnant.
  std::int64_t days = std::max<std::int64_t>(*seconds, 0) / 86400;
  // Counts the days from 0000-03-01 instead. With the year starting in March, the leap day comes
  // last and doesn't shift the other months. For second 0 this gives era 4, yoe 369, doy 306 and
  // mp 10, which is January 1.
  days += 719468;
  std::int64_t era = days / 146097;
  auto doe = static_cast<unsigned>(days - era * 146097);
  unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400;
  unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  unsigned mp = (5 * doy + 2) / 153;
  unsigned day = doy - (153 * mp + 2) / 5 + 1;
  unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year:
  // 1969 becomes 1970 for second 0.
  if (month <= 2) ++year;
  std::string y = std::to_string(year);
  if (y.size() < 4) y.insert(0, 4 - y.size(), '0');
  return y + "-" + two_digits(month) + "-" + two_digits(day);
}

std::string size_text(std::uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Adding half a KB rounds to the nearest: 1536 bytes give "2 KB", 1500 give "1 KB".
  if (bytes < 1048576) return std::to_string((bytes + 512) / 1024) + " KB";
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%.1f MB", static_cast<double>(bytes) / 1048576.0);
  return text.data();
}

std::expected<std::string, std::string> list_resolved(const Places& places,
                                                      const std::string& folder) {
  auto dir = fs::open(places, folder, O_RDONLY | O_DIRECTORY);
  if (!dir) return std::unexpected(to_utf8(folder) + " isn't a folder Zolt can open.");
  auto names = fs::names_in(dir->get());
  if (!names) return std::unexpected(to_utf8(folder) + " isn't a folder Zolt can open.");

  struct Entry {
    std::string key;
    std::string name;
  };
  std::vector<Entry> entries;
  for (auto& name : *names) {
    // Braces evaluate from left to right, so the key is made before the name is moved away.
    if (listable(name)) entries.push_back({entry_key(name), std::move(name)});
  }
  // Names that differ only in case have equal keys and keep the order in which the folder gave
  // them.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });

  std::string body;
  // Sorting comes first, so the cut keeps the first names in order, and only the entries shown are
  // looked up on the disk.
  for (size_t i = 0; i < entries.size() && i < kMaxListed; ++i) {
    if (i > 0) body += '\n';
    body += entry_line(dir->get(), entries[i].name);
  }
  std::string text = to_utf8(folder) + "\n" + (body.empty() ? "(empty)" : body);
  // Counts listable entries only: 405 of them end in "and 5 more".
  if (entries.size() > kMaxListed) {
    text +=
        "\n\xE2\x80\xA6"
        "and " +
        std::to_string(entries.size() - kMaxListed) + " more";
  }
  return text;
}

std::expected<std::string, std::string> list(const Places& places, std::string_view folder) {
  auto path = resolve(places, folder);
  if (!path) return std::unexpected(path.error());
  return list_resolved(places, *path);
}

// The size is what the caller saw earlier. It allows an early refusal and sets the first buffer,
// but the limit is enforced on the bytes actually read.
std::expected<std::string, std::string> read_limited(const Places& places, const std::string& path,
                                                     std::uint64_t size, std::uint64_t limit,
                                                     std::string_view too_big) {
  if (size > limit) return std::unexpected(std::string(too_big));
  // Only regular files: a pipe would block and a device could do anything on open.
  auto info = fs::lstat(places, path);
  if (!info || !S_ISREG(info->st_mode)) return std::unexpected(kCouldNotOpen);
  // The path may have changed since the check above. O_NONBLOCK keeps the open from waiting on a
  // pipe, and O_NOCTTY keeps a terminal from becoming the controlling one.
  auto fd = fs::open(places, path, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(kCouldNotOpen);
  struct stat opened {};
  // The same inode and device show that the opened file is the one checked; a file swapped in
  // between is refused.
  if (fstat(fd->get(), &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != info->st_ino ||
      opened.st_dev != info->st_dev) {
    return std::unexpected(kCouldNotOpen);
  }
  // Never more than the limit plus one byte, however the file grew since.
  std::string bytes;
  // The spare byte lets a file of the expected size reach its end without growing the buffer: 10
  // bytes go into 11, and the next read returns 0.
  bytes.resize(static_cast<size_t>(std::min(size, limit)) + 1);
  size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > limit) break;
      // Here have is at most the limit, so the new size is always larger and the next read has
      // room. At limit plus one byte, a full buffer proves the file too big.
      bytes.resize(std::min<size_t>(bytes.size() * 2, static_cast<size_t>(limit) + 1));
    }
    ssize_t got = ::read(fd->get(), bytes.data() + have, bytes.size() - have);
    // A signal interrupted the read before it got data; that is no failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(kCouldNotOpen);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  if (have > limit) return std::unexpected(std::string(too_big));
  bytes.resize(have);
  return bytes;
}

std::expected<json, std::string> read(const Places& places, std::string_view path_text) {
  auto path = resolve(places, path_text);
  if (!path) return std::unexpected(path.error());
  auto info = fs::lstat(places, *path);
  if (!info) return std::unexpected(std::string(path_text) + " isn't there.");
  if (S_ISDIR(info->st_mode)) {
    auto listing = list_resolved(places, *path);
    if (!listing) return std::unexpected(listing.error());
    return json(*listing);
  }

  std::string extension = files::extension(*path);
  std::string name = to_utf8(file_name(*path));
  auto size = static_cast<std::uint64_t>(info->st_size);
  const Kind* kind = kind_of(extension);
  // An unknown type is answered with a sentence, not an error, and the file isn't opened. "notes"
  // is called binary, while "file." keeps its empty extension.
  if (kind == nullptr) {
    // "file." has an extension, an empty one.
    bool has_extension = split_name(file_name(*path)).extension.has_value();
    std::string what = has_extension ? "." + to_utf8(extension) : "binary";
    return json(name + " is a " + what + " file (" + size_text(size) +
                "). Zolt can read text, PDFs and pictures.");
  }
  auto bytes = read_limited(places, *path, size, kind->limit, kind->too_big);
  if (!bytes) return std::unexpected(bytes.error());
  // Converted before cutting, because cut_text() counts characters of valid UTF-8.
  if (kind->media_type.empty()) return json(cut_text(to_utf8(*bytes)));
  // The name goes first as a text block, since the data block after it doesn't carry one.
  return json::array(
      {{{"type", "text"}, {"text", name}},
       {{"type", kind->media_type == "application/pdf" ? "document" : "image"},
        {"source",
         {{"type", "base64"}, {"media_type", kind->media_type}, {"data", base64(*bytes)}}}}});
}

}  // namespace zolt::files
