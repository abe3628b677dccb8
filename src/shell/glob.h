#pragma once
#include <string_view>

namespace zolt::shell {

// Whole-text glob match in which "*" stands for any run of characters (the
// empty run included) and every other byte matches itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace zolt::shell
