#pragma once
// Dictation: a transcript typed into the focused text field instead of being
// asked. The rules over the text are pure; the typing goes through a small
// desk so it can run on fakes.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/input.h"

namespace zolt::dictate {

// Result codes reported back to the controller.
inline constexpr std::uint8_t kTyped = 0;
inline constexpr std::uint8_t kPasswordBox = 1;
inline constexpr std::uint8_t kNoWords = 2;
inline constexpr std::uint8_t kRefused = 3;

inline constexpr auto kModifierPoll = std::chrono::milliseconds(10);
inline constexpr auto kModifierWait = std::chrono::milliseconds(800);

// The text to type: bracketed spans such as [music] dropped (an unclosed "["
// drops the rest), white space collapsed to single spaces, straight and curly
// double quotes stripped from both ends.
std::string clean(std::string_view transcript);
// Whether a cleaned text holds a letter or digit and is more than a filler
// word ("um", "uh", "mm", "ah", "hmm", "erm").
bool has_words(std::string_view cleaned);

// What typing needs from the desktop.
class Desk {
 public:
  virtual ~Desk() = default;
  // Modifiers the user holds now, the hotkey tap's last view included.
  virtual input::Mods modifiers() = 0;
  virtual void pause(std::chrono::milliseconds duration) = 0;
  virtual bool focus_is_secure() = 0;
  // True when every character was posted.
  virtual bool type_text(std::string_view text) = 0;
};

// Cleans, waits (at most 800 ms) for the modifiers to come up, refuses a
// password box and types. Blocks: call it on the blocking pool.
std::uint8_t type_dictation(std::string_view transcript, Desk& desk);
// The same on the live desktop.
std::uint8_t type_dictation(std::string_view transcript);

}  // namespace zolt::dictate
