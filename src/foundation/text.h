#pragma once
// Text and the encodings the program shares: reading UTF-8, white space,
// letter case, base64, and coordinates as whole numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zolt::text {

// ---- UTF-8 ----------------------------------------------------------------

inline constexpr char32_t kReplacement = U'\uFFFD';

// One character read from UTF-8 text.
struct Char {
  char32_t code;       // kReplacement when the bytes are not valid
  std::size_t length;  // bytes read, at least 1
  bool valid;
};

// How many bytes one invalid character covers.
enum class Invalid {
  // Its maximal subpart: the longest start of a valid sequence, else one byte
  // (Unicode's recommended practice). "\xC0\xAF" is two invalid characters.
  subpart,
  // Its lead byte and the continuation bytes that follow, up to as many as the
  // lead byte announces, also when they spell an overlong form, a surrogate or
  // a code point past U+10FFFF. "\xC0\xAF" is one invalid character.
  sequence,
};

// The character that starts at byte `at` (< text.size()).
Char decode_at(std::string_view text, std::size_t at, Invalid invalid = Invalid::subpart);
// Every character of the text; each invalid one is kReplacement.
std::u32string decode(std::string_view text, Invalid invalid = Invalid::subpart);
// True when all of `bytes` is UTF-8: no overlong form, surrogate, code point
// past U+10FFFF, stray or missing continuation byte.
bool is_utf8(std::string_view bytes);
// `bytes` as valid UTF-8, each invalid subpart replaced by U+FFFD.
std::string to_utf8(std::string_view bytes);
// Appends the UTF-8 form of `code` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code);

// Characters counted and cut without decoding: every byte that is not a
// continuation byte (10xxxxxx) starts one. On UTF-8 these are the code points;
// a stray continuation byte goes with the character before it, so a cut never
// splits a sequence, whatever the bytes.
std::size_t count_chars(std::string_view text);
// The first `n` characters of `text` (all of it when it has no more).
std::string_view cut_chars(std::string_view text, std::size_t n);

// ---- White space ----------------------------------------------------------

// Space, tab, line feed, vertical tab, form feed, carriage return.
bool is_ascii_space(char c);
// Unicode's White_Space set: the six ASCII ones, U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_space(char32_t c);

// `text` without ASCII white space at either end; every other byte stays.
std::string_view trim_ascii_view(std::string_view text);
std::string trim_ascii(std::string_view text);
// `text` without Unicode white space at either end; bytes that are not valid
// UTF-8 are never white space.
std::string_view trim_unicode_view(std::string_view text);
std::string trim_unicode(std::string_view text);

// ---- Letter case ----------------------------------------------------------

// A-Z lowered; every other byte unchanged.
std::string ascii_lower(std::string_view text);
// Each character lowered by its simple Unicode mapping, one character for one
// ("İ" gives "i"); bytes that are not valid UTF-8 stay as they are, so texts
// that differ stay different.
std::string lower(std::string_view text);
// Lowered by Unicode's full rules as GLib applies them in the current locale:
// "İ" gives "i" and U+0307, a word-final "Σ" gives "ς". The text must be
// valid UTF-8.
std::string lower_full(std::string_view text);

// ---- base64 ---------------------------------------------------------------

// Standard base64: the RFC 4648 alphabet, "=" padding, no line breaks.
std::string base64(std::string_view bytes);
// Standard base64 back to bytes: padded to a multiple of four, nothing but
// the alphabet; nothing when the text breaks either rule.
std::optional<std::string> unbase64(std::string_view text);
// 16-bit samples as little-endian bytes, in standard base64.
std::string base64_pcm(std::span<const std::int16_t> samples);

// ---- Whole numbers --------------------------------------------------------

// `v` rounded half away from zero, saturated to the 32-bit range; NaN is 0.
std::int32_t round_i32(double v);
// `v` with its fraction dropped, saturated to the 32-bit range; NaN is 0.
std::int32_t trunc_i32(double v);

}  // namespace zolt::text
