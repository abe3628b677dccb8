/*
 * Turns key names and chord texts into keys and modifier flags, cuts text into small typing
 * chunks, and records which input is the program's own. A chord text is lower-cased and split at
 * plus signs; its last part is looked up as the key and the parts before it as modifiers. The
 * records are process-wide atomics: a live Posting and its grace period mark a moment, and OwnKeys
 * marks key codes, so threads that post and threads that watch the keyboard share them without a
 * lock.
 */
#include "desktop/input.h"
#include "foundation/text.h"

#include <utility>

namespace zolt::input {

namespace {

constexpr std::pair<std::string_view, Key> kNamedKeys[] = {
    {"return", Key::Return},
    {"enter", Key::Return},
    {"tab", Key::Tab},
    {"space", Key::Space},
    {"delete", Key::Backspace},
    {"backspace", Key::Backspace},
    {"esc", Key::Escape},
    {"escape", Key::Escape},
    {"left", Key::Left},
    {"right", Key::Right},
    {"down", Key::Down},
    {"up", Key::Up},
    {"home", Key::Home},
    {"end", Key::End},
    {"pageup", Key::PageUp},
    {"pagedown", Key::PageDown},
    {"comma", Key::Comma},
    {"period", Key::Period},
    {"slash", Key::Slash},
    {"f1", Key::F1},
    {"f2", Key::F2},
    {"f3", Key::F3},
    {"f4", Key::F4},
    {"f5", Key::F5},
    {"f6", Key::F6},
    {"f7", Key::F7},
    {"f8", Key::F8},
    {"f9", Key::F9},
    {"f10", Key::F10},
    {"f11", Key::F11},
    {"f12", Key::F12},
};

using text::ascii_lower;

bool is_ascii_alnum(std::string_view s) {
  if (s.size() != 1) return false;
  char c = s[0];
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// "control" is Control whatever the key, while "ctrl" depends on it: "control+c" gives kControl
// but "ctrl+c" gives kCommand.
std::optional<Mods> modifier_word(std::string_view word, bool key_is_alnum) {
  if (word == "cmd" || word == "command" || word == "win" || word == "meta" || word == "super")
    return kCommand;
  if (word == "alt" || word == "opt" || word == "option") return kOption;
  if (word == "shift") return kShift;
  if (word == "control") return kControl;
  // Shortcuts written the Windows way (ctrl+c) mean the platform's command key,
  // but ctrl+tab and ctrl+f5 mean Control itself.
  if (word == "ctrl") return key_is_alnum ? kCommand : kControl;
  return std::nullopt;
}

}  // namespace

std::optional<Key> key_code(std::string_view name) {
  if (name.size() == 1) {
    char c = name[0];
    // Relies on Key listing A to Z without a gap: "c" is Key::A + 2, which is Key::C.
    if (c >= 'a' && c <= 'z') return static_cast<Key>(static_cast<int>(Key::A) + (c - 'a'));
    if (c >= '0' && c <= '9') return static_cast<Key>(static_cast<int>(Key::Digit0) + (c - '0'));
    if (c == ',') return Key::Comma;
    if (c == '.') return Key::Period;
    if (c == '/') return Key::Slash;
    return std::nullopt;
  }
  for (const auto& [n, key] : kNamedKeys) {
    if (n == name) return key;
  }
  return std::nullopt;
}

std::optional<Shortcut> parse_shortcut(std::string_view text) {
  std::string lower = ascii_lower(text);
  std::vector<std::string_view> parts;
  // The parts are views into `lower`, which must therefore outlive them.
  std::string_view rest = lower;
  for (;;) {
    auto plus = rest.find('+');
    auto part = text::trim_unicode_view(rest.substr(0, plus));
    // Empty parts are dropped, so "cmd++a" reads as "cmd+a" and "+" alone leaves no parts.
    if (!part.empty()) parts.push_back(part);
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (parts.empty()) return std::nullopt;
  auto key = key_code(parts.back());
  if (!key) return std::nullopt;
  bool alnum = is_ascii_alnum(parts.back());
  Shortcut press{*key, 0};
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto mod = modifier_word(parts[i], alnum);
    if (!mod) return std::nullopt;
    press.mods |= *mod;
  }
  return press;
}

std::vector<std::u32string> typing_chunks(std::string_view text) {
  std::vector<std::u32string> chunks;
  std::u32string chunk;
  std::size_t units = 0;
  // A malformed sequence is typed as one U+FFFD.
  for (char32_t cp : text::decode(text, text::Invalid::sequence)) {
    std::size_t n = cp > 0xFFFF ? 2 : 1;
    // The chunk is closed before the character that would overflow it: with 15 units used, a
    // two-unit emoji starts the next chunk and the closed one keeps 15.
    if (units + n > kChunkUnits) {
      chunks.push_back(std::move(chunk));
      chunk.clear();
      units = 0;
    }
    chunk.push_back(cp);
    units += n;
  }
  if (!chunk.empty()) chunks.push_back(std::move(chunk));
  return chunks;
}

namespace imp {

namespace {
std::atomic<int> g_posting{0};
// steady-clock nanoseconds until which a finished posting still counts.
std::atomic<std::int64_t> g_own_until{0};

std::int64_t steady_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

Posting::Posting() {
  g_posting.fetch_add(1);
}

Posting::~Posting() {
  // The grace deadline is stored before the count drops; the other way round, own_moment could
  // find neither in force between the two steps.
  g_own_until.store(steady_nanos() +
                    std::chrono::duration_cast<std::chrono::nanoseconds>(kOwnGrace).count());
  g_posting.fetch_sub(1);
}

bool own_moment() {
  return g_posting.load() > 0 || steady_nanos() < g_own_until.load();
}

void OwnKeys::set(std::uint8_t code, bool down) {
  // Code 70 is bit 6 of word 1. The atomic or/and leaves the word's other codes intact when
  // threads change them at the same time.
  std::uint64_t bit = std::uint64_t{1} << (code % 64);
  if (down) {
    bits_[code / 64].fetch_or(bit);
  } else {
    bits_[code / 64].fetch_and(~bit);
  }
}

bool OwnKeys::held(std::uint8_t code) const {
  return (bits_[code / 64].load() >> (code % 64)) & 1;
}

std::array<std::uint64_t, 4> OwnKeys::bits() const {
  return {bits_[0].load(), bits_[1].load(), bits_[2].load(), bits_[3].load()};
}

OwnKeys& own_keys() {
  static OwnKeys keys;
  return keys;
}

}  // namespace imp
}  // namespace zolt::input
