/*
 * Turns a transcript into typed text: it is cleaned, checked for real words and, once the
 * modifiers are up, sent to the focused field through a Desk. The text rules keep no state, and
 * the Desk is the only way to the system, so the same steps run on the live desktop or on a
 * substitute. Each outcome comes back as a result code.
 */
#include "engine/dictate.h"

#include <array>
#include <cctype>
#include <thread>

#include "desktop/hotkey.h"
#include "desktop/uia.h"
#include "foundation/text.h"

namespace zolt::dictate {

namespace {

constexpr std::array<std::string_view, 6> kFillers = {"um", "uh", "mm", "ah", "hmm", "erm"};
constexpr input::Mods kHeld = input::kShift | input::kControl | input::kOption | input::kCommand;

bool is_quote(char32_t c) {
  return c == U'"' || c == U'\u201C' || c == U'\u201D';
}

bool is_word_char(char32_t c) {
  return (c < 0x80 && std::isalnum(static_cast<unsigned char>(c))) || text::is_alnum(c);
}

class LiveDesk final : public Desk {
 public:
  input::Mods modifiers() override { return hotkey::imp::modifier_flags(); }
  void pause(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  bool focus_is_secure() override { return uia::imp::focus_is_secure(); }
  bool type_text(std::string_view text) override { return input::type_text(text); }
};

}  // namespace

std::string clean(std::string_view transcript) {
  // "[" and "]" never occur inside a multi-byte sequence, so bytes will do.
  std::string kept;
  // Counts nesting, so "a [b [c] d] e" keeps only "a" and "e". A "]" with nothing open is kept as
  // text.
  int depth = 0;
  for (char c : transcript) {
    if (c == '[') {
      ++depth;
    } else if (c == ']' && depth > 0) {
      --depth;
    } else if (depth == 0) {
      kept.push_back(c);
    }
  }
  std::u32string chars = text::decode(kept);
  std::u32string joined;
  bool gap = false;
  for (char32_t c : chars) {
    if (text::is_space(c)) {
      // A gap is only remembered here and written before the next character, so leading and
      // trailing white space leaves nothing behind.
      gap = !joined.empty();
      continue;
    }
    if (gap) joined.push_back(U' ');
    gap = false;
    joined.push_back(c);
  }
  std::size_t first = 0;
  std::size_t last = joined.size();
  while (first < last && is_quote(joined[first]))
    ++first;
  while (last > first && is_quote(joined[last - 1]))
    --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i)
    text::append_utf8(out, joined[i]);
  // Removing the quotes can bare a space that stood just inside them, hence the second trim.
  return text::trim_unicode(out);
}

bool has_words(std::string_view cleaned) {
  std::u32string chars = text::decode(text::lower(cleaned));
  std::size_t first = 0;
  while (first < chars.size() && !is_word_char(chars[first]))
    ++first;
  if (first == chars.size()) return false;
  std::size_t last = chars.size();
  // Needs no lower bound: the character at first is a word character and stops the loop.
  while (!is_word_char(chars[last - 1]))
    --last;
  std::string core;
  for (std::size_t i = first; i < last; ++i)
    text::append_utf8(core, chars[i]);
  // Compares the whole core: "Um..." is reduced to "um" and rejected, while "um, uh" matches no
  // single filler and passes.
  for (std::string_view filler : kFillers) {
    if (core == filler) return false;
  }
  return true;
}

std::uint8_t type_dictation(std::string_view transcript, Desk& desk) {
  std::string text = clean(transcript);
  if (!has_words(text)) return kNoWords;
  // Typed letters become shortcuts while a modifier is held: give the user a
  // moment to let go of the chord, but never more than 800 ms.
  for (auto waited = std::chrono::milliseconds(0);
       (desk.modifiers() & kHeld) != 0 && waited < kModifierWait; waited += kModifierPoll)
    desk.pause(kModifierPoll);
  // Asked after the wait, because the focus can move while the modifiers are coming up.
  if (desk.focus_is_secure()) return kPasswordBox;
  return desk.type_text(text) ? kTyped : kRefused;
}

std::uint8_t type_dictation(std::string_view transcript) {
  LiveDesk desk;
  return type_dictation(transcript, desk);
}

}  // namespace zolt::dictate
