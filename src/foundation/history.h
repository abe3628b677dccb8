#pragma once
// The conversation history: remembered exchanges in history.json (sealed) in
// the application folder, oldest first. Entries older than the retention
// (7, 30 or 90 days) go unless saved; at most 2000 are kept. Every operation
// loads, changes and saves the whole file as one unit under one lock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"

namespace zolt::history {

struct Entry {
  // Key order of the JSON object.
  std::string id;        // lower-case hexadecimal of `at`, unique in the store
  std::uint64_t at = 0;  // milliseconds since the Unix epoch
  std::string asked;
  std::string answered;
  std::string app;
  bool saved = false;

  bool operator==(const Entry&) const = default;
};

inline constexpr std::size_t kMaxEntries = 2000;
inline constexpr std::size_t kMaxAskedChars = 4000;
inline constexpr std::size_t kMaxAnsweredChars = 4000;
inline constexpr std::size_t kMaxAppChars = 160;
inline constexpr std::uint64_t kDayMillis = 86'400'000;

std::filesystem::path history_file();

// Adds one exchange when "historyEnabled" is true and `asked` is not blank;
// prunes by retention and the cap first. Every failure is silent.
void record(std::string_view asked, std::string_view answered, std::string_view app);
void record(std::string_view asked, std::string_view answered, std::string_view app,
            const runtime::Clock& clock);

// The retained entries, newest first, at most 2000. Does not write.
std::vector<Entry> list();
std::vector<Entry> list(const runtime::Clock& clock);
std::size_t count();
std::size_t count(const runtime::Clock& clock);

// Removes every entry with that id (`history::delete`) and saves.
std::expected<void, std::string> delete_entry(std::string_view id);
// Sets "saved" on every entry with that id and saves.
std::expected<void, std::string> set_saved(std::string_view id, bool saved);
// Deletes history.json; a missing file is success.
std::expected<void, std::string> clear();

// Every stored entry in file order; empty when the file is missing or cannot
// be read (a damaged file is set aside first, never lost).
std::vector<Entry> load();
// Compact JSON array, sealed.
std::expected<void, std::string> save(const std::vector<Entry>& entries);
// 7, 30 or 90, from the preference "historyDays".
int days();

// --- the pieces, for tests and the benchmark

// Text trimmed of Unicode white space at both ends, then cut to `max_chars`
// characters.
std::string clean(std::string_view text, std::size_t max_chars);
// Drops unsaved entries recorded before now − days, then the oldest beyond 2000.
void retain(std::vector<Entry>& entries, std::uint64_t now_ms, int days);
std::string to_json(const std::vector<Entry>& entries);
// Nothing when the text is not an array of complete entries.
std::optional<std::vector<Entry>> from_json(std::string_view text);

}  // namespace zolt::history
