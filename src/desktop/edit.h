#pragma once
// Replacing lines of code inside whatever editor is in front, without an
// editor plug-in: select the lines, prove the selection by copying it, paste
// the re-indented replacement. The user's clipboard, every format on it, is
// saved first and put back once the editor has fetched the paste.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/win.h"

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

// The sentences a fix can fail with.
inline constexpr std::string_view kNoLines = "I couldn't tell which lines to change.";
inline constexpr std::string_view kNotFound =
    "I couldn't find those lines in this editor, so I left your file alone.";
inline constexpr std::string_view kChanged =
    "Those lines don't match what I saw any more, so I left them alone. Ask me to look again.";
inline constexpr std::string_view kNoClipboard =
    "I couldn't use the clipboard just now, so nothing changed.";

// Put on the clipboard just before a copy: still there afterwards means
// nothing was copied. Its NULs keep it from ever matching real text.
inline constexpr std::string_view kMarker{"\0zolt-check\0", 12};

// The normalised form of one line: its words joined by single spaces.
std::string normalise_line(std::string_view line);

// Everything the clipboard held: each target its owner offered, with the
// type and bytes it answered; empty when nobody owned it (or nothing could be
// read).
struct ClipItem {
  std::string target, type, bytes;
  bool operator==(const ClipItem&) const = default;
};
struct SavedClipboard {
  std::vector<ClipItem> targets;
  bool empty() const { return targets.empty(); }
  bool operator==(const SavedClipboard&) const = default;
};

inline constexpr std::size_t kSavedLimit = 32u << 20;
// How long a paste waits for the editor to fetch the text.
inline constexpr std::chrono::milliseconds kFetchWait{2000};

// Reads every target of the clipboard, up to kSavedLimit bytes in all.
SavedClipboard save_clipboard();
// Offers the saved targets again as this program's; an empty one gives the
// clipboard up. False on failure.
bool restore_clipboard(const SavedClipboard& saved);
// Waits up to `limit` for a client of process `pid` to fetch the data that
// the last write_clipboard put there; fetches before that write don't count.
bool wait_for_fetch(std::int32_t pid, std::chrono::milliseconds limit);

// Where the Accessibility way selects, from the focused field's text: the
// position and length, in code points, of the one block whose lines read
// like `before`; none when there is no such block, it is blank, or it occurs
// more than once.
struct Span {
  std::size_t start = 0, length = 0;
  bool operator==(const Span&) const = default;
};
std::optional<Span> find_block(std::string_view field, std::string_view before);

// Everything apply_fix does to the desktop, so it runs on fakes.
class Desk {
 public:
  virtual ~Desk() = default;
  // The window list front to back, and which pid is this program's.
  virtual std::vector<win::imp::Row> rows() = 0;
  virtual std::int32_t self_pid() = 0;
  virtual std::int32_t last_app_pid() = 0;
  virtual void activate(std::int32_t pid) = 0;
  virtual void sleep(std::chrono::milliseconds pause) = 0;
  virtual void press_keys(std::string_view chord) = 0;
  virtual bool type_text(std::string_view text) = 0;
  virtual std::optional<std::string> focus_signature() = 0;
  // The focused control's text, and a selection in it (code points).
  virtual std::optional<std::string> focused_text() = 0;
  virtual bool select_focused(Span span) = 0;
  virtual std::optional<std::string> read_clipboard() = 0;
  virtual bool write_clipboard(std::string_view text) = 0;
  virtual SavedClipboard save_clipboard() = 0;
  virtual bool restore_clipboard(const SavedClipboard& saved) = 0;
  virtual bool wait_for_fetch(std::int32_t pid, std::chrono::milliseconds limit) = 0;
};

// The live desktop: windows, accessibility, synthetic keys, the clipboard.
Desk& live_desk();

FixOutcome apply_fix(Desk& desk, unsigned start, unsigned count, std::string_view before,
                     std::string_view after);

}  // namespace zolt::edit
