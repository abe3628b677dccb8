#pragma once
// Small text helpers shared by modules that read names from other programs.
#include <string>
#include <string_view>

namespace zolt::text {

inline bool is_ascii_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// `text` without leading and trailing ASCII white space (space, tab, LF, VT, FF, CR).
inline std::string_view trim_ascii_view(std::string_view text) {
  while (!text.empty() && is_ascii_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_ascii_space(text.back()))
    text.remove_suffix(1);
  return text;
}

inline std::string trim_ascii(std::string_view text) {
  return std::string(trim_ascii_view(text));
}

// `text` with A-Z lowered; every other byte unchanged.
inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace zolt::text
