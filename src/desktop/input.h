#pragma once
// Synthetic keyboard and mouse input: key chords by name, clicks with the
// pointer put back, and Unicode text. Every event the program posts is marked
// as its own, so the event tap never mistakes it for the user's.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::input {

// The keys the key-name table knows, independent of any platform's key codes.
// clang-format off
enum class Key : std::uint16_t {
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  Comma, Period, Slash,
  Return, Tab, Space, Backspace, Escape,
  Left, Right, Down, Up, Home, End, PageUp, PageDown,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
};
// clang-format on
inline constexpr int kKeyCount = static_cast<int>(Key::F12) + 1;

// Modifier flags. Option and Command are the chord words; the platform layer
// decides which physical keys they are.
enum Mod : std::uint8_t {
  kShift = 1,
  kControl = 2,
  kOption = 4,
  kCommand = 8,
};
using Mods = std::uint8_t;

// The key of a lower-case key name ("return", "f5", "a", ","), or none.
std::optional<Key> key_code(std::string_view name);

struct Shortcut {
  Key key = Key::A;
  Mods mods = 0;
  bool operator==(const Shortcut&) const = default;
};
// Reads a chord text such as "cmd+shift+a" the way press_keys does; none when
// it has no key, an unknown key or a word that is not a modifier.
std::optional<Shortcut> parse_shortcut(std::string_view text);

// Posts one key press with its modifiers; text it cannot read posts nothing.
void press_keys(std::string_view text);
// A left click at (x, y) in global points; the pointer goes back where it was.
void click_at(std::int32_t x, std::int32_t y);
// Types the text; true when every character was posted. It first waits (up to
// kModifierWait) for the user to let go of Control, Alt and Super so letters
// cannot become shortcuts, and types nothing when they stay down.
bool type_text(std::string_view text);

inline constexpr std::size_t kChunkUnits = 16;
inline constexpr auto kChunkPause = std::chrono::milliseconds(4);
inline constexpr auto kKeyPause = std::chrono::milliseconds(8);
inline constexpr auto kClickPause = std::chrono::milliseconds(40);
inline constexpr auto kModifierWait = std::chrono::milliseconds(800);

// Code points in typing chunks of at most kChunkUnits UTF-16 units each; a
// character outside the Basic Multilingual Plane is never split.
std::vector<std::u32string> typing_chunks(std::string_view text);

namespace imp {

// Marks the program's own posting. While one is alive, and for kOwnGrace
// after the last one ends, events from the synthetic-input device are the
// program's own (they reach the event tap a moment after they are posted).
class Posting {
 public:
  Posting();
  ~Posting();
  Posting(const Posting&) = delete;
  Posting& operator=(const Posting&) = delete;
};
inline constexpr auto kOwnGrace = std::chrono::milliseconds(250);
bool own_moment();

// Platform key codes (0-255) that the program itself holds down right now, so
// the chord thread can leave them out of its keyboard sample.
class OwnKeys {
 public:
  void set(std::uint8_t code, bool down);
  bool held(std::uint8_t code) const;
  // 256 bits, one per code.
  std::array<std::uint64_t, 4> bits() const;

 private:
  std::array<std::atomic<std::uint64_t>, 4> bits_{};
};
OwnKeys& own_keys();

}  // namespace imp
}  // namespace zolt::input
