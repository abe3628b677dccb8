#include "foundation/history.h"

#include <algorithm>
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

// The stored entries, or why the file must not be rewritten now.
std::expected<std::vector<Entry>, std::string> load_for_change() {
  std::filesystem::path file = history_file();
  seal::Read read = seal::read_sealed(file);
  switch (read.outcome) {
    case seal::Outcome::Missing:
    case seal::Outcome::SetAside:
      return std::vector<Entry>();
    case seal::Outcome::Unavailable:
      return std::unexpected(read.error);
    case seal::Outcome::Text:
      break;
  }
  if (auto entries = from_json(read.text)) return std::move(*entries);
  // Readable but not a history: kept aside rather than replaced by the next save.
  if (auto aside = seal::set_aside(file, "not a list of entries"); !aside) {
    return std::unexpected(aside.error());
  }
  return std::vector<Entry>();
}

std::vector<Entry> retained_newest_first(const runtime::Clock& clock) {
  std::vector<Entry> entries = load();
  retain(entries, now_millis(clock), days());
  std::reverse(entries.begin(), entries.end());
  return entries;
}

template <typename Change>
std::expected<void, std::string> change(Change&& apply) {
  std::lock_guard lock(store_lock());
  auto entries = load_for_change();
  if (!entries) return std::unexpected(entries.error());
  apply(*entries);
  return save(*entries);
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
  auto entries = load_for_change();
  return entries ? std::move(*entries) : std::vector<Entry>();
}

std::expected<void, std::string> save(const std::vector<Entry>& entries) {
  return seal::seal_file(history_file(), to_json(entries));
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
  std::error_code ec;
  std::filesystem::remove(history_file(), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return std::unexpected(seal::io_error_text(ec.value()));
  }
  return {};
}

}  // namespace zolt::history
