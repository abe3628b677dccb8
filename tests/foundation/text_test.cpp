#include "foundation/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace zolt::text {
namespace {

constexpr char32_t R = kReplacement;

std::string escaped(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

// Every form of broken UTF-8 the callers meet, read both ways: the maximal
// subpart (file names, asset paths, sealed text) and the whole announced
// sequence (typed text).
TEST(TextUtf8, DecodesValidatesAndReplaces) {
  struct Case {
    std::string bytes;
    std::u32string subpart;
    std::u32string sequence;
    bool valid;
  };
  const Case cases[] = {
      {"", U"", U"", true},
      {"plain ascii", U"plain ascii", U"plain ascii", true},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xB1",
       U"h\u00E9llo \u20AC \U0001F600 \u00F1", U"h\u00E9llo \u20AC \U0001F600 \u00F1", true},
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", U"\U0010FFFF", true},
      {"\u00e9 \u4e16 \U0001F389", U"\u00e9 \u4e16 \U0001F389", U"\u00e9 \u4e16 \U0001F389", true},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), std::u32string(U"a\0b", 3), true},
      // A stray continuation byte.
      {"a\x80"
       "b",
       {U'a', R, U'b'},
       {U'a', R, U'b'},
       false},
      {"\x80", {R}, {R}, false},
      // Cut short: at the end, and before the next character.
      {"\xC3", {R}, {R}, false},
      {"a\xE2\x82", {U'a', R}, {U'a', R}, false},
      {"\xE2\x82x", {R, U'x'}, {R, U'x'}, false},
      {"\xF0\x9F\x98", {R}, {R}, false},
      // Overlong forms.
      {"\xC0\xAF", {R, R}, {R}, false},
      {"\xC1\x81", {R, R}, {R}, false},
      {"\xE0\x80\xAF", {R, R, R}, {R}, false},
      {"\xF0\x80\x80\xAF", {R, R, R, R}, {R}, false},
      // A surrogate.
      {"\xED\xA0\x80", {R, R, R}, {R}, false},
      {"\xED\xA0\x80z", {R, R, R, U'z'}, {R, U'z'}, false},
      // Past U+10FFFF, and lead bytes no sequence has.
      {"\xF4\x90\x80\x80", {R, R, R, R}, {R}, false},
      {"\xF5\x80\x80\x80", {R, R, R, R}, {R}, false},
      {"\xF8\x80", {R, R}, {R, R}, false},
      {"\xFF\xFE", {R, R}, {R, R}, false},
      // Past the eight-byte ASCII stride.
      {"0123456789abcdef\xFF",
       {U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U'a', U'b', U'c', U'd', U'e',
        U'f', R},
       {U'0', U'1', U'2', U'3', U'4', U'5', U'6', U'7', U'8', U'9', U'a', U'b', U'c', U'd', U'e',
        U'f', R},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.bytes));
    EXPECT_EQ(decode(c.bytes), c.subpart);
    EXPECT_EQ(decode(c.bytes, Invalid::sequence), c.sequence);
    EXPECT_EQ(is_utf8(c.bytes), c.valid);
    std::string replaced;
    for (char32_t code : c.subpart)
      append_utf8(replaced, code);
    EXPECT_EQ(to_utf8(c.bytes), replaced);
    EXPECT_TRUE(is_utf8(to_utf8(c.bytes)));
  }

  Char cut = decode_at("x\xE2\x82\xAC", 1);
  EXPECT_TRUE(cut.valid);
  EXPECT_EQ(cut.code, U'\u20AC');
  EXPECT_EQ(cut.length, 3u);
}

TEST(TextUtf8, CountsAndCutsWithoutSplittingACharacter) {
  struct Case {
    std::string text;
    std::size_t n;
    std::string cut;
    std::size_t count;
  };
  std::string accents;
  for (int i = 0; i < 30; ++i)
    accents += "\u00e9";
  const Case cases[] = {
      {"", 0, "", 0},
      {"abc", 80, "abc", 3},
      {"abc", 0, "", 3},
      {"h\u00e9llo", 2, "h\u00e9", 5},
      {"h\u00e9llo", 1, "h", 5},
      {"\u20ac\u20ac", 1, "\u20ac", 2},
      {"\U0001F389\U0001F389x", 2, "\U0001F389\U0001F389", 3},
      {accents, 30, accents, 30},
      // A stray continuation byte goes with the character before it; one at
      // the very start belongs to none and is kept.
      {"a\x80\x80"
       "b",
       1, "a\x80\x80", 2},
      {"\x80x", 0, "\x80", 1},
      // A lead byte without its continuation bytes still starts a character.
      {"\xE2\x82x", 1, "\xE2\x82", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.text) + " n=" + std::to_string(c.n));
    EXPECT_EQ(cut_chars(c.text, c.n), c.cut);
    EXPECT_EQ(count_chars(c.text), c.count);
  }
}

TEST(TextSpace, TrimsAsciiOrUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::string ascii;
    std::string unicode;
  };
  const Case cases[] = {
      {"", "", ""},
      {"   ", "", ""},
      {" \t\n hi there \r", "hi there", "hi there"},
      {"\t a b \n", "a b", "a b"},
      {"\v\fx\v", "x", "x"},
      {"\u00e9", "\u00e9", "\u00e9"},  // ends in a byte that is not space
      {"\u2003\u00a0x\u2029\u3000", "\u2003\u00a0x\u2029\u3000", "x"},
      {" \u0085x\u0085 ", "\u0085x\u0085", "x"},
      {"\u1680\u2000\u200a\u202f\u205f x \u2028", "\u1680\u2000\u200a\u202f\u205f x \u2028", "x"},
      {"\u3000 \u3000", "\u3000 \u3000", ""},
      // Not white space: zero-width space, word joiner, no-break BOM.
      {"\u200bx\u2060\ufeff", "\u200bx\u2060\ufeff", "\u200bx\u2060\ufeff"},
      // Bytes that are not UTF-8 are never white space: a lone 0xA0 or 0x85,
      // an overlong space, half of U+3000.
      {"\xA0x\x85", "\xA0x\x85", "\xA0x\x85"},
      {"\xC0\xA0x ", "\xC0\xA0x", "\xC0\xA0x"},
      {"\xE3\x80x\xE3\x80", "\xE3\x80x\xE3\x80", "\xE3\x80x\xE3\x80"},
      {"x\x80\u2000", "x\x80\u2000", "x\x80"},
      {"\u3000\x80\u3000", "\u3000\x80\u3000", "\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(trim_ascii_view(c.text), c.ascii);
    EXPECT_EQ(trim_ascii(c.text), c.ascii);
    EXPECT_EQ(trim_unicode_view(c.text), c.unicode);
    EXPECT_EQ(trim_unicode(c.text), c.unicode);
  }
}

TEST(TextCase, LowersAsciiSimpleOrFull) {
  struct Case {
    std::string text;
    std::string ascii;
    std::string simple;
    std::string full;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"Ctrl+ALT 9", "ctrl+alt 9", "ctrl+alt 9", "ctrl+alt 9"},
      {"\u00c0\u00c9\u00ce", "\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee", "\u00e0\u00e9\u00ee"},
      {"\u1e9e", "\u1e9e", "\u00df", "\u00df"},
      // The full rules differ: a dotted capital I keeps its dot, a final
      // sigma takes its final form.
      {"\u0130", "\u0130", "i", "i\u0307"},
      {"\u03a3\u0391\u03a3 \u03a3\u0391\u03a3", "\u03a3\u0391\u03a3 \u03a3\u0391\u03a3",
       "\u03c3\u03b1\u03c3 \u03c3\u03b1\u03c3", "\u03c3\u03b1\u03c2 \u03c3\u03b1\u03c2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(escaped(c.text));
    EXPECT_EQ(ascii_lower(c.text), c.ascii);
    EXPECT_EQ(lower(c.text), c.simple);
    EXPECT_EQ(lower_full(c.text), c.full);
  }
  // Bytes that are not UTF-8 stay, so two such names never become one key.
  EXPECT_EQ(lower("A\xFF\xC3"
                  "B\xC3\x89"),
            "a\xFF\xC3"
            "b\xC3\xA9");
  EXPECT_NE(lower("\xC0"), lower("\xC1"));
}

TEST(TextBase64, BytesAndPcmWithEveryPadding) {
  const std::pair<std::string, std::string> bytes[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\0\xff\xfe", 3), "AP/+"},
      {"\xfb\xff", "+/8="},
  };
  for (const auto& [in, out] : bytes)
    EXPECT_EQ(base64(in), out) << escaped(in);

  // Samples are little-endian: 0x0201 is the bytes 01 02.
  const std::pair<std::vector<std::int16_t>, std::string> pcm[] = {
      {{}, ""},
      {{0x0201}, "AQI="},
      {{-1}, "//8="},
      {{0x0100, -32768}, "AAEAgA=="},
      {{0x0100, -32768, 32767}, "AAEAgP9/"},
  };
  for (const auto& [samples, out] : pcm)
    EXPECT_EQ(base64_pcm(samples), out) << samples.size() << " samples";
}

TEST(TextWhole, RoundsOrTruncatesSaturatingWithNaNAsZero) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double in;
    std::int32_t round;
    std::int32_t trunc;
  };
  const Case cases[] = {
      {0.0, 0, 0},
      {-0.0, 0, 0},
      {0.5, 1, 0},
      {-0.5, -1, 0},
      {2.5, 3, 2},
      {-2.5, -3, -2},
      {2.49, 2, 2},
      {2.4999, 2, 2},
      {340.9, 341, 340},
      {-2.9, -3, -2},
      {2147483646.5, kMax, 2147483646},
      {2147483647.4, kMax, kMax},
      {2147483648.0, kMax, kMax},
      {-2147483647.5, kMin, -2147483647},
      {-2147483648.5, kMin, kMin},
      {1e12, kMax, kMax},
      {-1e12, kMin, kMin},
      {kInf, kMax, kMax},
      {-kInf, kMin, kMin},
      {std::numeric_limits<double>::quiet_NaN(), 0, 0},
      {std::nan(""), 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(round_i32(c.in), c.round) << c.in;
    EXPECT_EQ(trunc_i32(c.in), c.trunc) << c.in;
  }
}

}  // namespace
}  // namespace zolt::text
