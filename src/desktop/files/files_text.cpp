#include <locale.h>
#include <wctype.h>

#include "desktop/files/files.h"
#include "desktop/files/files_ops.h"

namespace zolt::files {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

locale_t utf8_locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return locale;
}

}  // namespace

Decoded decode_utf8(std::string_view text, size_t at) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(at);
  if (lead < 0x80) return {lead, 1, true};
  size_t need;
  char32_t code;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0, 1, false};
  }
  // An invalid sequence is replaced as its longest valid-looking prefix.
  size_t length = 1;
  for (size_t k = 0; k < need; ++k) {
    if (at + length >= text.size()) return {0, length, false};
    unsigned char next = byte(at + length);
    if (next < low || next > high) return {0, length, false};
    low = 0x80;
    high = 0xBF;
    code = (code << 6) | (next & 0x3F);
    ++length;
  }
  return {code, length, true};
}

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

std::string utf8_text(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size();) {
    Decoded d = decode_utf8(bytes, at);
    if (d.valid) {
      out.append(bytes.substr(at, d.length));
    } else {
      out.append(kReplacement);
    }
    at += d.length;
  }
  return out;
}

std::string_view trim(std::string_view text) {
  size_t begin = text.size(), end = 0;
  for (size_t at = 0; at < text.size();) {
    Decoded d = decode_utf8(text, at);
    if (!d.valid || !white_space(d.code)) {
      if (begin == text.size()) begin = at;
      end = at + d.length;
    }
    at += d.length;
  }
  if (begin >= end) return {};
  return text.substr(begin, end - begin);
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  locale_t locale = utf8_locale();
  for (size_t at = 0; at < text.size();) {
    Decoded d = decode_utf8(text, at);
    if (!d.valid) {
      out.append(text.substr(at, d.length));  // kept as bytes: keys stay distinct
    } else if (d.code < 0x80) {
      char c = static_cast<char>(d.code);
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else if (locale != nullptr) {
      append_utf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(d.code), locale)));
    } else {
      out.append(text.substr(at, d.length));
    }
    at += d.length;
  }
  return out;
}

}  // namespace zolt::files
