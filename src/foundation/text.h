#pragma once
// Small text helpers shared by modules that read names from other programs.
#include <string>
#include <string_view>

namespace zolt::text {

// `text` without leading and trailing ASCII white space (space, tab, LF, VT, FF, CR).
inline std::string trim_ascii(std::string_view text) {
  auto space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t b = 0, e = text.size();
  while (b < e && space(static_cast<unsigned char>(text[b])))
    ++b;
  while (e > b && space(static_cast<unsigned char>(text[e - 1])))
    --e;
  return std::string(text.substr(b, e - b));
}

}  // namespace zolt::text
