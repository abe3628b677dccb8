#pragma once
// X11 pieces shared by the synthetic input and the chord threads: display
// connections whose errors never end the process (those of win_x11.h), and
// the keyboard map read in the program's key and modifier terms.
#include <X11/Xlib.h>

#include <array>
#include <cstdint>
#include <memory>

#include "desktop/input.h"
#include "desktop/win_x11.h"

namespace zolt::input::x11 {

// A connection of its own to $DISPLAY, or null. X errors on it are counted
// instead of ending the process; take_errors answers those since its last call.
using win::x11::DisplayPtr;
using win::x11::open_display;
using win::x11::take_errors;

struct XFreer {
  void operator()(void* p) const {
    if (p) XFree(p);
  }
};
template <class T>
using XPtr = std::unique_ptr<T, XFreer>;

unsigned long keysym_of(Key key);

// What each key code (0-255) is, from the core keyboard map.
struct KeyboardMap {
  enum Role : std::uint8_t { kOther, kModifier, kEnter, kEscape };
  // Chord modifier of the key: Shift, Control, Alt (kOption), Super (kCommand).
  std::array<Mods, 256> mods{};
  std::array<Role, 256> role{};
  // input::Key of the key, or -1.
  std::array<std::int16_t, 256> key{};

  static KeyboardMap read(Display* d);
  // Modifiers held in a 32-byte key vector, leaving out the program's own keys.
  Mods held(const char (&keys)[32], const std::array<std::uint64_t, 4>& own) const;
  bool key_down(const char (&keys)[32], const std::array<std::uint64_t, 4>& own, Key k) const;
};

inline bool bit(const char (&keys)[32], int code) {
  return (static_cast<unsigned char>(keys[code / 8]) >> (code % 8)) & 1;
}
inline bool bit(const std::array<std::uint64_t, 4>& bits, int code) {
  return (bits[code / 64] >> (code % 64)) & 1;
}

}  // namespace zolt::input::x11
