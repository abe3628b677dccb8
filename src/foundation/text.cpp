/*
 * Reads and writes UTF-8, trims and lower-cases text, converts to and from Base64 and turns
 * doubles into 32-bit integers. Most text functions walk the input with decode_at, which reports a
 * character, the bytes it used and whether it was valid; that length is at least 1, so the loops
 * always advance. Damaged input is no error for them: it is replaced, copied through or ends a
 * trim, and only is_utf8 reports it. The one piece of shared state is a locale made on first use.
 */
#include "foundation/text.h"

#include <locale.h>
#include <wctype.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace zolt::text {

namespace {

constexpr std::string_view kReplacementBytes = "\xEF\xBF\xBD";

// Continuation bytes have the bit form 10xxxxxx, so the top two bits are enough to tell.
bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

Char broken(std::size_t length) {
  return {kReplacement, length, false};
}

// Made once and kept for the life of the process. It is null where the system has no such locale,
// which lower checks for.
locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return locale;
}

// The start of the last character of non-empty `text` when it is white space,
// else npos. A character starts at a byte that is not a continuation byte, at
// most three bytes before its last one; reading forward from there gives the
// same characters as reading the whole text.
std::size_t space_at_back(std::string_view text) {
  // For U+3000, bytes E3 80 80, the walk goes back two bytes to E3.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 &&
         is_continuation(static_cast<unsigned char>(text[start])))
    --start;
  Char c = decode_at(text, start);
  // The length test catches a character that ends too early: in 20 80 the walk lands on the space,
  // which covers one byte of two, so the stray byte stays and trimming stops.
  return c.valid && start + c.length == text.size() && is_space(c.code) ? start
                                                                        : std::string_view::npos;
}

// Casting a double outside the integer range is undefined, so the limits are applied first: 3e9
// gives 2147483647. NaN needs its own test because every comparison with it is false.
std::int32_t saturate(double whole) {
  if (std::isnan(whole)) return 0;
  if (whole <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  if (whole >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(whole);
}

}  // namespace

// A lead byte announces how many continuation bytes follow. Read by maximal
// subparts, the lead byte also narrows the range of the byte after it, so an
// overlong form, a surrogate or a code point past U+10FFFF ends at the first
// byte that gives it away (Unicode's recommended practice); read by whole
// sequences, the value is checked only once the sequence is complete.
Char decode_at(std::string_view text, std::size_t at, Invalid invalid) {
  // The index has to be inside the text, as the lead byte is read without a check. The cast keeps
  // bytes from 0x80 up from turning negative.
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need;
  char32_t code;
  if ((lead & 0xE0) == 0xC0) {
    need = 1, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 2, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 3, code = lead & 0x07;
  } else {
    // A continuation byte without a lead, or a byte from F8 up, is used up alone.
    return broken(1);
  }
  unsigned char low = 0x80, high = 0xBF;
  // Example ED A0 80, an encoded surrogate: here A0 is above the limit 9F, so the result is three
  // broken characters of one byte each. By whole sequences all three bytes are read, give D800 and
  // are refused as one broken character.
  if (invalid == Invalid::subpart) {
    if (lead < 0xC2 || lead > 0xF4) return broken(1);
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  }
  std::size_t length = 1;
  while (length <= need && at + length < text.size()) {
    unsigned char next = byte(at + length);
    // The byte that does not fit is not consumed, so it can start the next character.
    if (next < low || next > high) break;
    // The narrowed range holds only for the byte right after the lead.
    low = 0x80, high = 0xBF;
    // Each byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    code = (code << 6) | (next & 0x3F);
    ++length;
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  // A complete sequence has length need + 1, so a length up to need means it was cut short. kMin
  // holds the smallest value that needs that many continuation bytes; anything below is overlong.
  if (length <= need || code < kMin[need] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return broken(length);
  return {code, length, true};
}

std::u32string decode(std::string_view text, Invalid invalid) {
  std::u32string out;
  // Each character uses at least one byte, so the byte count is an upper bound.
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    Char c = decode_at(text, at, invalid);
    out.push_back(c.code);
    at += c.length;
  }
  return out;
}

bool is_utf8(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    // Plain ASCII, eight bytes at a time.
    if (at + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + at, 8);
      // The mask picks the top bit of all eight bytes, so byte order does not matter. If one is
      // set, a single character is decoded and the fast path is tried again after it.
      if ((word & 0x8080808080808080ull) == 0) {
        at += 8;
        continue;
      }
    }
    Char c = decode_at(bytes, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

std::string to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    Char c = decode_at(bytes, at);
    // Valid characters are copied byte for byte. The output can grow, since one broken byte
    // becomes three.
    out.append(c.valid ? bytes.substr(at, c.length) : kReplacementBytes);
    at += c.length;
  }
  return out;
}

// The code point is not checked, so a surrogate or a value above 0x10FFFF must not be passed in.
// U+20AC gives E2 82 AC.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Counts the bytes that start a character, without validating: "a" followed by E2 82 AC is four
// bytes and gives 2.
std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) {
    if (!is_continuation(static_cast<unsigned char>(c))) ++n;
  }
  return n;
}

std::string_view cut_chars(std::string_view text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      // The cut falls just before the start of character n + 1, so no character is split. Text
      // with n characters or fewer comes back whole.
      if (chars == n) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Zero-width characters such as U+200B are not in the set and survive a trim.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_ascii_view(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string trim_ascii(std::string_view text) {
  return std::string(trim_ascii_view(text));
}

// A broken character stops the trim at either end. The result is a view into the caller's text and
// must not outlive it.
std::string_view trim_unicode_view(std::string_view text) {
  while (!text.empty()) {
    Char c = decode_at(text, 0);
    if (!c.valid || !is_space(c.code)) break;
    text.remove_prefix(c.length);
  }
  while (!text.empty()) {
    std::size_t start = space_at_back(text);
    if (start == std::string_view::npos) break;
    text = text.substr(0, start);
  }
  return text;
}

std::string trim_unicode(std::string_view text) {
  return std::string(trim_unicode_view(text));
}

// Bytes from 0x80 up stay as they are, so UTF-8 remains intact and the length does not change.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Maps one character to one character and copies broken bytes unchanged. The lower-case form can
// have another byte length, so offsets into the result do not carry over to the input.
std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  for (std::size_t at = 0; at < text.size();) {
    Char c = decode_at(text, at);
    if (!c.valid) {
      out.append(text.substr(at, c.length));
    } else if (c.code < 0x80) {
      char b = static_cast<char>(c.code);
      out += (b >= 'A' && b <= 'Z') ? static_cast<char>(b - 'A' + 'a') : b;
    } else if (locale != static_cast<locale_t>(0)) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(c.code), locale)));
    } else {
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sized once and written by index: turn requests carry screen images here.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  auto at = [&](std::size_t k) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
  };
  char* o = out.data();
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3, o += 4) {
    // Three bytes become four groups of six bits: "Man" is 0x4D616E, which splits into 19, 22, 5
    // and 46 and gives "TWFu".
    std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    o[0] = kAlphabet[n >> 18];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = kAlphabet[(n >> 6) & 63];
    o[3] = kAlphabet[n & 63];
  }
  if (std::size_t rest = bytes.size() - i; rest > 0) {
    // The missing bytes count as zero: "Ma" gives "TWE=" and "M" gives "TQ==".
    std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    o[0] = kAlphabet[n >> 18];
    o[1] = kAlphabet[(n >> 12) & 63];
    o[2] = rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    o[3] = '=';
  }
  return out;
}

std::optional<std::string> unbase64(std::string_view text) {
  // Text without its padding is refused, while empty text decodes to an empty string.
  if (text.size() % 4 != 0) return std::nullopt;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be padded; an "=" anywhere else has no value and is refused in the
    // loop below.
    const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
    if (pad == 1 && text[i + 2] == '=') return std::nullopt;  // "x=y=" style
    std::uint32_t n = 0;
    for (int k = 0; k < 4 - pad; ++k) {
      int v = value(text[i + k]);
      if (v < 0) return std::nullopt;
      // In "TQ==" the values 19 and 16 are shifted by 18 and 12 and give 0x4D0000, whose top byte
      // is "M".
      n |= static_cast<std::uint32_t>(v) << (18 - 6 * k);
    }
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

std::string base64_pcm(std::span<const std::int16_t> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto u = static_cast<std::uint16_t>(samples[i]);
    // The low byte comes first on every machine: -2 is 0xFFFE and is stored as FE FF.
    bytes[2 * i] = static_cast<char>(u & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return base64(bytes);
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
std::int32_t round_i32(double v) {
  return saturate(std::round(v));
}

// Drops the fraction towards zero, so -2.7 gives -2.
std::int32_t trunc_i32(double v) {
  return saturate(std::trunc(v));
}

}  // namespace zolt::text
