#include "foundation/history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "foundation/seal.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace zolt::history {

namespace {

using nlohmann::json;

// Load, change and save run as one unit, so a record and a delete that meet
// never lose each other's change.
std::mutex& store_lock() {
  static std::mutex mutex;
  return mutex;
}

// The random nonce every sealing draws afresh, then the tag.
using Marks = std::array<char, seal::kNonceBytes + seal::kTagBytes>;

Marks marks_of(std::string_view sealed) {
  Marks marks{};
  sealed.copy(marks.data(), seal::kNonceBytes, seal::kHeader.size());
  sealed.copy(marks.data() + seal::kNonceBytes, seal::kTagBytes, sealed.size() - seal::kTagBytes);
  return marks;
}

// A sealed file told apart from every other: its identity, its size and its marks.
struct Stamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  Marks seal{};
  bool operator==(const Stamp&) const = default;
};

// None for a file that is missing or not sealed.
std::optional<Stamp> stamp_of(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* f) { ::close(*f); });
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size < static_cast<off_t>(seal::kOverhead)) {
    return std::nullopt;
  }
  Stamp stamp{st.st_dev, st.st_ino, st.st_size, {}};
  char head[seal::kHeader.size() + seal::kNonceBytes];
  auto read_at = [&](char* to, std::size_t n, off_t at) {
    return ::pread(fd, to, n, at) == static_cast<ssize_t>(n);
  };
  if (!read_at(head, sizeof head, 0) ||
      !read_at(stamp.seal.data() + seal::kNonceBytes, seal::kTagBytes,
               st.st_size - static_cast<off_t>(seal::kTagBytes)) ||
      !seal::has_header(std::string_view(head, sizeof head))) {
    return std::nullopt;
  }
  std::memcpy(stamp.seal.data(), head + seal::kHeader.size(), seal::kNonceBytes);
  return stamp;
}

// The entries of the file this process last read or wrote, so a change to an
// unchanged file skips opening and parsing it again. Guarded by store_lock().
struct Known {
  std::filesystem::path file;
  Stamp stamp;
  std::vector<Entry> entries;
};
std::optional<Known>& known() {
  static std::optional<Known> slot;
  return slot;
}

std::uint64_t now_millis(const runtime::Clock& clock) {
  std::int64_t now = clock.unix_millis();
  return now < 0 ? 0 : static_cast<std::uint64_t>(now);
}

std::string hex(std::uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// A JSON string, escaped as the JSON library would; bulk copies of the plain
// runs keep a full history's rewrite quick.
void append_string(std::string& out, const std::string& text) {
  if (!text::is_utf8(text)) {
    out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, std::string::npos);
  out += '"';
}

// The stored entries and, when they are exactly what a file holds, its stamp.
struct Stored {
  std::vector<Entry> entries;
  std::optional<Stamp> stamp;
};

// The stored entries, or why the file must not be rewritten now. Takes them
// out of the known copy; remember() keeps them again.
std::expected<Stored, std::string> load_for_change() {
  std::filesystem::path file = history_file();
  // Stamped before reading: should the file be replaced meanwhile, the stamp
  // is the older one and the next look reads it again.
  std::optional<Stamp> stamp = stamp_of(file);
  std::optional<Known>& cache = known();
  if (cache && stamp && cache->file == file && cache->stamp == *stamp) {
    Stored stored{std::move(cache->entries), stamp};
    cache.reset();
    return stored;
  }
  cache.reset();
  seal::Read read = seal::read_sealed(file);
  switch (read.outcome) {
    case seal::Outcome::Missing:
    case seal::Outcome::SetAside:
      return Stored{};
    case seal::Outcome::Unavailable:
      return std::unexpected(read.error);
    case seal::Outcome::Text:
      break;
  }
  if (auto entries = from_json(read.text)) return Stored{std::move(*entries), stamp};
  // Readable but not a history: kept aside rather than replaced by the next save.
  if (auto aside = seal::set_aside(file, "not a list of entries"); !aside) {
    return std::unexpected(aside.error());
  }
  return Stored{};
}

void remember(std::vector<Entry> entries, const std::optional<Stamp>& stamp) {
  if (stamp) known() = Known{history_file(), *stamp, std::move(entries)};
}

std::vector<Entry> retained_newest_first(const runtime::Clock& clock) {
  std::vector<Entry> entries = load();
  retain(entries, now_millis(clock), days());
  std::reverse(entries.begin(), entries.end());
  return entries;
}

// Seals and writes the entries; answers the sealed bytes.
std::expected<std::string, std::string> seal_entries(const std::vector<Entry>& entries) {
  auto key = seal::data_key();
  if (!key) return std::unexpected(key.error());
  auto sealed = seal::seal_text(*key, to_json(entries));
  if (!sealed) return std::unexpected(sealed.error());
  if (auto written = seal::replace_file(history_file(), *sealed); !written) {
    return std::unexpected(written.error());
  }
  return sealed;
}

template <typename Change>
std::expected<void, std::string> change(Change&& apply) {
  std::lock_guard lock(store_lock());
  auto stored = load_for_change();
  if (!stored) return std::unexpected(stored.error());
  apply(stored->entries);
  auto sealed = seal_entries(stored->entries);
  if (!sealed) return std::unexpected(sealed.error());
  // Kept only when the file on disk is still the one just written.
  std::optional<Stamp> stamp = stamp_of(history_file());
  if (stamp && stamp->seal == marks_of(*sealed)) remember(std::move(stored->entries), stamp);
  return {};
}

}  // namespace

std::filesystem::path history_file() {
  return settings::app_dir() / "history.json";
}

std::string clean(std::string_view text, std::size_t max_chars) {
  return std::string(text::cut_chars(text::trim_unicode_view(text), max_chars));
}

void retain(std::vector<Entry>& entries, std::uint64_t now_ms, int days) {
  std::uint64_t span = static_cast<std::uint64_t>(days) * kDayMillis;
  std::uint64_t cutoff = now_ms > span ? now_ms - span : 0;
  std::erase_if(entries, [&](const Entry& e) { return !e.saved && e.at < cutoff; });
  if (entries.size() > kMaxEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kMaxEntries));
  }
}

std::string to_json(const std::vector<Entry>& entries) {
  std::size_t size = 2;
  for (const auto& e : entries)
    size += e.asked.size() + e.answered.size() + e.app.size() + 96;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& e : entries) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_string(out, e.id);
    out += ",\"at\":" + std::to_string(e.at) + ",\"asked\":";
    append_string(out, e.asked);
    out += ",\"answered\":";
    append_string(out, e.answered);
    out += ",\"app\":";
    append_string(out, e.app);
    out += e.saved ? ",\"saved\":true}" : ",\"saved\":false}";
  }
  out += ']';
  return out;
}

std::optional<std::vector<Entry>> from_json(std::string_view text) {
  json value = json::parse(text.begin(), text.end(), nullptr, false);
  if (value.is_discarded() || !value.is_array()) return std::nullopt;
  std::vector<Entry> entries;
  entries.reserve(value.size());
  for (auto& item : value) {
    if (!item.is_object()) return std::nullopt;
    auto text_of = [&](const char* key, std::string& out) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return false;
      out = std::move(it->get_ref<std::string&>());
      return true;
    };
    Entry e;
    auto at = item.find("at");
    auto saved = item.find("saved");
    if (!text_of("id", e.id) || !text_of("asked", e.asked) || !text_of("answered", e.answered) ||
        !text_of("app", e.app) || at == item.end() || !at->is_number_unsigned() ||
        saved == item.end() || !saved->is_boolean()) {
      return std::nullopt;
    }
    e.at = at->get<std::uint64_t>();
    e.saved = saved->get<bool>();
    entries.push_back(std::move(e));
  }
  return entries;
}

std::vector<Entry> load() {
  std::lock_guard lock(store_lock());
  auto stored = load_for_change();
  if (!stored) return {};
  std::vector<Entry> copy = stored->entries;
  remember(std::move(stored->entries), stored->stamp);
  return copy;
}

std::expected<void, std::string> save(const std::vector<Entry>& entries) {
  auto sealed = seal_entries(entries);
  if (!sealed) return std::unexpected(sealed.error());
  return {};
}

int days() {
  return settings::ui::history_days(settings::read_ui());
}

void record(std::string_view asked, std::string_view answered, std::string_view app,
            const runtime::Clock& clock) {
  settings::UiSettings ui = settings::read_ui();
  if (!settings::ui::history_enabled(ui)) return;
  std::string question = clean(asked, kMaxAskedChars);
  if (question.empty()) return;
  std::uint64_t now = now_millis(clock);
  int retention = settings::ui::history_days(ui);
  // A failed save loses this exchange and nothing else.
  (void)change([&](std::vector<Entry>& entries) {
    retain(entries, now, retention);
    // Ids must tell entries apart even within one millisecond: a taken one
    // moves the new entry to the next free millisecond.
    std::unordered_set<std::string> taken;
    for (const auto& e : entries)
      taken.insert(e.id);
    std::uint64_t at = now;
    while (taken.contains(hex(at)))
      ++at;
    entries.push_back(Entry{hex(at), at, std::move(question), clean(answered, kMaxAnsweredChars),
                            clean(app, kMaxAppChars), false});
  });
}

void record(std::string_view asked, std::string_view answered, std::string_view app) {
  record(asked, answered, app, runtime::SystemClock::instance());
}

std::vector<Entry> list(const runtime::Clock& clock) {
  return retained_newest_first(clock);
}
std::vector<Entry> list() {
  return list(runtime::SystemClock::instance());
}
std::size_t count(const runtime::Clock& clock) {
  return retained_newest_first(clock).size();
}
std::size_t count() {
  return count(runtime::SystemClock::instance());
}

std::expected<void, std::string> delete_entry(std::string_view id) {
  return change([&](std::vector<Entry>& entries) {
    std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  });
}

std::expected<void, std::string> set_saved(std::string_view id, bool saved) {
  return change([&](std::vector<Entry>& entries) {
    for (auto& e : entries) {
      if (e.id == id) e.saved = saved;
    }
  });
}

std::expected<void, std::string> clear() {
  std::lock_guard lock(store_lock());
  known().reset();
  std::error_code ec;
  std::filesystem::remove(history_file(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(seal::io_error_text(ec.value()));
  }
  return {};
}

}  // namespace zolt::history
