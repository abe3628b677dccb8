#pragma once
// The short spoken commands recognised locally before a transcript goes to
// the backend: stop, undo and save the drawing. Narrow on purpose: a command
// is short and does not look like a question.
#include <string>
#include <string_view>
#include <vector>

namespace zolt::controller {

// Maximal runs of letters and digits (Unicode's alphabetic and numeric).
std::vector<std::string> words_of(std::string_view text);

bool is_stop_request(std::string_view text);
bool is_undo_request(std::string_view text);
bool is_save_drawing_request(std::string_view text);

}  // namespace zolt::controller
