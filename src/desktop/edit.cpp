/*
 * Swaps a block of lines in the frontmost editor for new text, driving the desktop only through a
 * Desk. The clipboard is saved first, then the block is selected, either through accessibility or
 * by go-to-line and shift+down. A copy must read like the expected lines before anything is
 * pasted, and that same copy supplies the indentation for the replacement. Comparisons run on
 * whitespace-normalised lines, while positions are taken from the untouched field text. The saved
 * clipboard goes back after the editor has fetched the paste.
 */
#include "desktop/edit.h"

#include <unistd.h>

#include <thread>

#include "desktop/input.h"
#include "desktop/uia.h"
#include "foundation/text.h"

namespace zolt::edit {

namespace {

using std::chrono::milliseconds;

// Drops only a CR that stands right before an LF; a lone CR stays, so "a\r\nb\rc" becomes
// "a\nb\rc".
std::string crlf_to_lf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// The views point into the caller's text, which must outlive them. There is always at least one
// line, and a final break adds an empty one: "a\n" gives "a" and "".
std::vector<std::string_view> split_lf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    std::size_t at = text.find('\n');
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return lines;
    text.remove_prefix(at + 1);
  }
}

bool is_blank(std::string_view line) {
  return normalise_line(line).empty();
}

bool is_indent(char c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

std::string_view leading_space(std::string_view line) {
  std::size_t n = 0;
  while (n < line.size() && is_indent(line[n]))
    ++n;
  return line.substr(0, n);
}

// Lines of a field with the byte where each starts and ends (without its
// break); LF, CR and CR LF each end one line.
struct FieldLine {
  std::size_t begin, end;
};
// Offsets refer to the original bytes, with no unifying of breaks first, so they can cut blocks
// straight out of the field. "a\r\nb" gives {0,1} and {3,4}.
std::vector<FieldLine> field_lines(std::string_view text) {
  std::vector<FieldLine> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    lines.push_back({begin, i});
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  lines.push_back({begin, text.size()});
  return lines;
}

// failed_check is kept apart from not_possible because it leaves a selection behind that must be
// collapsed before the keystroke way starts.
enum class Way { selected, failed_check, not_possible };

// State of one apply_fix call. It keeps only a view of the expected text, and saved_ must be
// filled before fail or restore runs, since an empty one gives the clipboard up.
class Fix {
 public:
  Fix(Desk& desk, std::string_view before) : desk_(desk), before_(before) {}

  // Puts the user's clipboard back. A clipboard that was empty is given up
  // rather than left holding the marker.
  void restore() { desk_.restore_clipboard(saved_); }

  FixOutcome fail(std::string_view sentence, bool collapse) {
    // Collapse only when something may be selected: the user's next key would otherwise replace
    // the whole block.
    if (collapse) {
      desk_.press_keys("right");
      desk_.sleep(milliseconds(250));
    }
    restore();
    return {false, std::string(sentence)};
  }

  // Copies the selection over the marker; the copied text when it reads like
  // `before`.
  std::optional<std::string> copy_check() {
    desk_.write_clipboard(kMarker);
    desk_.press_keys("cmd+c");
    desk_.sleep(milliseconds(180));
    std::string copied = desk_.read_clipboard().value_or(std::string());
    if (copied.find("zolt-check") != std::string::npos) return std::nullopt;
    // Rejects a selection of other lines, and also any selection when the expected text is blank,
    // because same_lines never accepts blank text.
    if (!same_lines(copied, before_)) return std::nullopt;
    return copied;
  }

  Way accessibility_way(std::string& copied) {
    std::optional<std::string> field = desk_.focused_text();
    if (!field) return Way::not_possible;
    std::optional<Span> span = find_block(*field, before_);
    if (!span || !desk_.select_focused(*span)) return Way::not_possible;
    desk_.sleep(milliseconds(80));
    std::optional<std::string> check = copy_check();
    if (!check) return Way::failed_check;
    copied = std::move(*check);
    return Way::selected;
  }

  Desk& desk_;
  std::string_view before_;
  SavedClipboard saved_;
};

}  // namespace

std::string normalise_line(std::string_view line) {
  std::string out;
  bool gap = false;
  for (std::size_t at = 0; at < line.size();) {
    text::Char c = text::decode_at(line, at);
    if (text::is_space(c.code)) {
      gap = true;
    } else {
      // The space is held back until another character follows, so leading and trailing space
      // vanish: "\tx  =  1 " becomes "x = 1".
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(line.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

std::vector<std::string> code_lines(std::string_view text) {
  // CR LF pairs must be joined before lone CRs are turned into LF, or each pair would count as two
  // breaks and add an empty line.
  std::string unified = crlf_to_lf(text);
  for (char& c : unified) {
    if (c == '\r') c = '\n';
  }
  std::vector<std::string> lines;
  for (std::string_view line : split_lf(unified))
    lines.push_back(normalise_line(line));
  // Trailing blank lines don't count in comparisons, so a copy that took the last line's break
  // still equals one that didn't.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

bool same_lines(std::string_view a, std::string_view b) {
  std::vector<std::string> left = code_lines(a);
  return !left.empty() && left == code_lines(b);
}

std::string first_indent(std::string_view text) {
  std::string unified = crlf_to_lf(text);
  for (std::string_view line : split_lf(unified)) {
    if (!is_blank(line)) return std::string(leading_space(line));
  }
  return {};
}

// Swaps the indent of the first non-blank line of `before` for the one in `copied` and keeps
// deeper nesting. With two spaces in `before` and a tab in `copied`, a line indented by four
// spaces gets a tab and two spaces.
std::string reindent(std::string_view after, std::string_view before, std::string_view copied) {
  const std::string from = first_indent(before);
  const std::string to = first_indent(copied);
  std::string unified = crlf_to_lf(after);
  std::string out;
  bool first = true;
  for (std::string_view line : split_lf(unified)) {
    if (!first) out += '\n';
    first = false;
    if (is_blank(line)) continue;
    out += to;
    if (line.starts_with(from)) {
      out.append(line.substr(from.size()));
    } else {
      // A line that doesn't begin with the old indent loses all its own and gets just the new one.
      out.append(line.substr(leading_space(line).size()));
    }
  }
  return out;
}

std::optional<Span> find_block(std::string_view field, std::string_view before) {
  std::vector<std::string> wanted = code_lines(before);
  std::size_t lead = 0;
  while (lead < wanted.size() && wanted[lead].empty())
    ++lead;
  wanted.erase(wanted.begin(), wanted.begin() + static_cast<std::ptrdiff_t>(lead));
  if (wanted.empty()) return std::nullopt;

  std::vector<FieldLine> lines = field_lines(field);
  for (std::size_t i = 0; i + wanted.size() <= lines.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < wanted.size() && match; ++k) {
      const FieldLine& l = lines[i + k];
      match = normalise_line(field.substr(l.begin, l.end - l.begin)) == wanted[k];
    }
    if (!match) continue;
    std::size_t begin = lines[i].begin, end = lines[i + wanted.size() - 1].end;
    std::string_view block = field.substr(begin, end - begin);
    if (is_blank(block)) return std::nullopt;
    std::size_t first = field.find(block);
    // The search is byte for byte and ignores line bounds, so the same text inside a longer line
    // also counts as a second place and refuses the match.
    if (field.find(block, first + 1) != std::string_view::npos) return std::nullopt;
    // Byte offsets become code points here: in "é\nx=1" the block "x=1" starts at byte 3 but at
    // character 2.
    return Span{text::count_chars(field.substr(0, first)), text::count_chars(block)};
  }
  return std::nullopt;
}

FixOutcome apply_fix(Desk& desk, unsigned start, unsigned count, std::string_view before,
                     std::string_view after) {
  if (start == 0 || count == 0) return {false, std::string(kNoLines)};

  // The editor the user last used comes back to the front when one of this
  // program's windows has taken it.
  std::int32_t editor = 0;
  // The first layer 0 row is the frontmost ordinary window, and it alone decides. Its pid, or that
  // of the app brought back, is later the process whose fetch is awaited.
  for (const win::imp::Row& row : desk.rows()) {
    if (row.layer != 0) continue;
    editor = row.pid;
    if (row.pid == desk.self_pid() && desk.last_app_pid() > 0) {
      editor = desk.last_app_pid();
      desk.activate(editor);
      desk.sleep(milliseconds(150));
    }
    break;
  }

  Fix fix(desk, before);
  // Must come before the first copy_check, which overwrites the clipboard with the marker.
  fix.saved_ = desk.save_clipboard();
  desk.press_keys("escape");
  desk.sleep(milliseconds(60));

  std::string copied;
  Way way = fix.accessibility_way(copied);
  const bool keystrokes = way != Way::selected;
  if (way == Way::failed_check) {
    desk.press_keys("right");
    desk.sleep(milliseconds(60));
  }
  if (keystrokes) {
    // Only a go-to-line prompt that visibly took the focus may receive the
    // line number: typed into the document itself it would change the file.
    std::optional<std::string> s0 = desk.focus_signature();
    desk.press_keys("control+g");
    desk.sleep(milliseconds(260));
    std::optional<std::string> s1 = desk.focus_signature();
    // An unreadable signature counts as no change, so the line number is typed only when both were
    // read and differ.
    if (!s0 || !s1 || *s0 == *s1) {
      desk.sleep(milliseconds(250));
      return fix.fail(kNotFound, false);
    }
    desk.type_text(std::to_string(start));
    desk.sleep(milliseconds(60));
    desk.press_keys("enter");
    desk.sleep(milliseconds(180));
    for (unsigned i = 0; i < count; ++i) {
      desk.press_keys("shift+down");
      desk.sleep(milliseconds(12));
    }
    desk.sleep(milliseconds(80));
    std::optional<std::string> check = fix.copy_check();
    if (!check) return fix.fail(kChanged, true);
    copied = std::move(*check);
  }

  std::string replacement = reindent(after, before, copied);
  // The keystroke selection usually takes in the final line break, so the replacement gets the
  // same kind back, or the next line would join the block. The accessibility span ends before that
  // break and needs none.
  if (keystrokes) {
    if (copied.ends_with("\r\n")) {
      replacement += "\r\n";
    } else if (copied.ends_with('\n')) {
      replacement += '\n';
    }
  }
  if (!desk.write_clipboard(replacement)) return fix.fail(kNoClipboard, true);
  desk.press_keys("cmd+v");
  // The user's clipboard goes back only once the editor has fetched the
  // text; otherwise a late paste could insert it instead of the fix.
  if (!desk.wait_for_fetch(editor, kFetchWait)) return {false, std::string(kNoClipboard)};
  desk.sleep(milliseconds(250));
  if (!fix.saved_.empty()) fix.restore();

  // The break added for the paste is not part of the reported text.
  if (keystrokes) {
    while (!replacement.empty() && (replacement.back() == '\r' || replacement.back() == '\n'))
      replacement.pop_back();
  }
  return {true, std::move(replacement)};
}

FixOutcome apply_fix(unsigned start, unsigned count, std::string_view before,
                     std::string_view after) {
  return apply_fix(live_desk(), start, count, before, after);
}

namespace {

// Holds no state and forwards each call. The edit:: prefix on the clipboard calls matters: without
// it the name would find the member itself and recurse forever.
class LiveDesk final : public Desk {
 public:
  std::vector<win::imp::Row> rows() override { return win::imp::rows(); }
  std::int32_t self_pid() override { return static_cast<std::int32_t>(getpid()); }
  std::int32_t last_app_pid() override { return win::imp::last_app_pid(); }
  void activate(std::int32_t pid) override { win::imp::activate(pid); }
  void sleep(milliseconds pause) override { std::this_thread::sleep_for(pause); }
  void press_keys(std::string_view chord) override { input::press_keys(chord); }
  bool type_text(std::string_view text) override { return input::type_text(text); }
  std::optional<std::string> focus_signature() override { return uia::imp::focus_signature(); }
  std::optional<std::string> focused_text() override { return uia::imp::focused_text(); }
  bool select_focused(Span span) override {
    return uia::imp::select_focused(span.start, span.length);
  }
  std::optional<std::string> read_clipboard() override { return edit::read_clipboard(); }
  bool write_clipboard(std::string_view text) override { return edit::write_clipboard(text); }
  SavedClipboard save_clipboard() override { return edit::save_clipboard(); }
  bool restore_clipboard(const SavedClipboard& saved) override {
    return edit::restore_clipboard(saved);
  }
  bool wait_for_fetch(std::int32_t pid, milliseconds limit) override {
    return edit::wait_for_fetch(pid, limit);
  }
};

}  // namespace

Desk& live_desk() {
  static LiveDesk desk;
  return desk;
}

}  // namespace zolt::edit
