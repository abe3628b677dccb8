#pragma once
// Replacing lines of code inside whatever editor is in front, without an
// editor plug-in: select the lines, prove the selection by copying it, paste
// the re-indented replacement. The user's clipboard is saved first and put
// back at the end.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::edit {

// What one replacement came to: on success the text that was pasted, on
// failure a first-person sentence for the user.
struct FixOutcome {
  bool ok = false;
  std::string text;

  bool operator==(const FixOutcome&) const = default;
};

// Replaces `count` lines from line `start` (1-based), which should read like
// `before`, with `after`. Blocks for its key presses and pauses: call it off
// the controller's thread. Keeps no state between calls.
FixOutcome apply_fix(unsigned start, unsigned count, std::string_view before,
                     std::string_view after);

// The clipboard's text; none on any failure or when it holds no text.
std::optional<std::string> read_clipboard();
// Puts `text` on the clipboard; false on failure.
bool write_clipboard(std::string_view text);

// Line rules shared by every comparison.
std::vector<std::string> code_lines(std::string_view text);
bool same_lines(std::string_view a, std::string_view b);
std::string first_indent(std::string_view text);
std::string reindent(std::string_view after, std::string_view before, std::string_view copied);

}  // namespace zolt::edit
