/*
 * Tests the line helpers behind a code fix on plain strings, then runs apply_fix against an
 * in-memory desktop. The helpers normalise, compare, re-indent and locate blocks of code, and
 * their tests are tables of input and expected result. The fake desktop keeps a text buffer, a
 * selection and a clipboard that change with the keys and calls apply_fix makes, and its switches
 * make single steps fail. The tests then look at the outcome, the buffer, the clipboard and the
 * typed text, which together show the route taken and what was left behind.
 */
#include "desktop/edit.h"

#include <gtest/gtest.h>

#include "foundation/text.h"

namespace zolt::edit {
namespace {

using Lines = std::vector<std::string>;

// Each line is trimmed and its inner runs of white space shrink to one space, so "  if  (x)\t{"
// gives "if (x) {". A lone CR ends a line as well, and blank lines at the end are dropped.
TEST(EditLines, CodeLinesNormaliseEndingsAndSpacing) {
  struct Case {
    std::string text;
    Lines lines;
  };
  const Case cases[] = {
      {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"  if  (x)\t{\n\t\treturn 1;\n", {"if (x) {", "return 1;"}},
      {"\n\nx\n\n  \n", {"", "", "x"}},  // leading blank lines stay
      {"a\u00a0\u3000b", {"a b"}},       // Unicode white space
      {"   \n\t", {}},
      {"", {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(code_lines(c.text), c.lines) << c.text;
}

// Both sides are compared as normalised lines, so tabs against spaces and trailing blank lines
// make no difference. Two sides without any code do not match, which keeps an empty block from
// agreeing with an empty copy.
TEST(EditLines, SameLinesIgnoresIndentationNotWords) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"    x = 1;\n    y = 2;", "\tx  =  1;\n\ty = 2;\n\n", true},
      {"x = 1;\r\ny = 2;\r\n", "x = 1;\ny = 2;", true},
      {"x = 1;", "x = 2;", false},
      {"x = 1;\ny = 2;", "x = 1;", false},
      {"", "", false},  // nothing is never a match
      {"\n  \n", "", false},
      {"\nx", "x", false},  // a leading blank line counts here
  };
  for (const Case& c : cases)
    EXPECT_EQ(same_lines(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// Lines holding only white space are passed over, even when they have spaces of their own: in the
// first case the three spaces are skipped and the two tabs before x are the answer.
TEST(EditLines, FirstIndentIsTheFirstNonBlankLinesLeadingSpace) {
  const std::pair<std::string, std::string> cases[] = {
      {"\n   \n\t\tx\n    y", "\t\t"},
      {"x\n    y", ""},
      {"\r\n  \r\n    x", "    "},
      {"  \n\t", ""},
      {"", ""},
  };
  for (const auto& [text, indent] : cases)
    EXPECT_EQ(first_indent(text), indent) << text;
}

// before's indentation is taken off each line and the copied text's put in its place. In the first
// case b(); has twelve spaces: eight go, a tab comes in and four stay. Blank lines come out empty,
// and CR LF becomes LF.
TEST(EditLines, ReindentMovesFromBeforesIndentationToTheCopys) {
  struct Case {
    std::string after, before, copied, result;
  };
  const Case cases[] = {
      // Eight spaces seen, a tab in the editor: deeper lines keep their extra.
      {"        a();\r\n            b();", "        x();", "\tx();\n", "\ta();\n\t    b();"},
      // A line shallower than before's indentation loses all of its own.
      {"    a();\n  b();\n\n   \nc();", "    x();", "\t\tx();", "\t\ta();\n\t\tb();\n\n\n\t\tc();"},
      // No indentation before: the copy's is put in front of every line.
      {"a();\n  b();", "x();", "  x();", "  a();\n    b();"},
      {"", "x", "x", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reindent(c.after, c.before, c.copied), c.result) << c.after;
}

// The span runs from the start of the block's first line, indentation included, to the end of its
// last line without the line break. Offsets count code points: "// 😀😀\n" is 6 of them, so the next
// line starts at 6, and its tab and six characters make a length of 7. The match inside "xf();"
// counts as a second one, so that case gives nothing.
TEST(EditLines, FindBlockPicksTheOneBlockInCodePoints) {
  struct Case {
    std::string field, before;
    std::optional<Span> span;
  };
  const Case cases[] = {
      {"a\nb\nc\nd\n", "b\n c", Span{2, 3}},
      // Blank lines around before do not take part.
      {"a\n  b\nc", "\n\nb\n\n", Span{2, 3}},
      // CR, CR LF and LF all end a line.
      {"a\r\nb\rc\nd", "b\nc", Span{3, 3}},
      // Characters outside the Basic Multilingual Plane count once.
      {"// 😀😀\n\tx = 1;\n", "x = 1;", Span{6, 7}},
      {"héllo\nwörld", "wörld", Span{6, 5}},
      // Present twice: never selected this way.
      {"f();\ng();\nf();\n", "f();", std::nullopt},
      {"xf();\nf();\n", "f();", std::nullopt},
      {"a\nb\n", "c", std::nullopt},
      {"a\n\n", "\n  \n", std::nullopt},
      {"", "a", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_block(c.field, c.before), c.span) << c.field;
}

// ---- apply_fix on a fake desktop --------------------------------------------

// An editor with a go-to-line prompt, a clipboard and a window list. Keys
// act on the buffer the way a text editor's would; nothing else is real.
class FakeDesk final : public Desk {
 public:
  // Settings of the desktop.
  bool exposes_text = true;
  // When false, control+g does nothing and the focus signature stays that of the document.
  bool has_goto = true;
  bool signatures = true;
  // When false, only the marker can still be written, so the failure comes at the moment the fix
  // itself goes on the clipboard.
  bool writes = true;
  // When false, the editor ignores the paste key: the buffer stays as it is and no fetch is
  // recorded.
  bool fetches = true;
  bool own_window_in_front = false;
  // When true, a selection is reported as made although nothing is selected.
  bool ignores_selection = false;
  // Changed lines, as the user might between the look and the fix.
  std::function<void(std::string&)> edit_before_copy;

  std::string buffer;
  SavedClipboard clipboard;
  // Holds each text given to type_text. Only the keystroke way types, namely the line number, so
  // an empty list means the accessibility way did the work.
  std::vector<std::string> typed;
  std::vector<std::int32_t> activated;

  static SavedClipboard text_clip(std::string_view text) {
    return {{{"UTF8_STRING", "UTF8_STRING", std::string(text)}}};
  }

  // Listed from front to back. Pid 100 is the program itself and 200 the editor, matching
  // self_pid() and last_app_pid().
  std::vector<win::imp::Row> rows() override {
    win::imp::Row editor, own;
    editor.owner = "editor";
    editor.number = 2;
    editor.pid = 200;
    own.owner = "ZOLT";
    own.number = 1;
    own.pid = 100;
    if (own_window_in_front) return {own, editor};
    return {editor, own};
  }
  std::int32_t self_pid() override { return 100; }
  std::int32_t last_app_pid() override { return 200; }
  void activate(std::int32_t pid) override { activated.push_back(pid); }
  // Returns at once, so waits in apply_fix cost the tests no time.
  void sleep(std::chrono::milliseconds) override {}

  // The selection lies between anchor_, which stays put, and cursor_, which moves; the two are
  // equal when nothing is selected. Chords not listed here are ignored.
  void press_keys(std::string_view chord) override {
    if (chord == "control+g") {
      if (has_goto) in_goto_ = true;
    } else if (chord == "enter" && in_goto_) {
      in_goto_ = false;
      // The line number must have been typed by now, since std::stoul throws on an empty string.
      cursor_ = line_start(std::stoul(goto_line_));
      anchor_ = cursor_;
      goto_line_.clear();
    } else if (chord == "shift+down") {
      std::size_t next = buffer.find('\n', cursor_);
      cursor_ = next == std::string::npos ? buffer.size() : next + 1;
    } else if (chord == "right") {
      anchor_ = cursor_ = std::max(anchor_, cursor_);
    } else if (chord == "cmd+c") {
      // The buffer changes just before it is copied, so the copy shows lines that differ from the
      // ones the fix was made for.
      if (edit_before_copy) edit_before_copy(buffer);
      // Copying without a selection leaves the clipboard as it was, so whatever was written to it
      // before the copy is still there.
      if (selected().empty()) return;
      clipboard = text_clip(selected());
    } else if (chord == "cmd+v") {
      if (!fetches || clipboard.empty()) return;
      // wait_for_fetch() reports this flag, which stands for the editor having asked for the
      // clipboard's content.
      fetched_ = true;
      std::string text = clipboard.targets.front().bytes;
      std::size_t from = std::min(anchor_, cursor_);
      buffer.replace(from, selected().size(), text);
      anchor_ = cursor_ = from + text.size();
    }
  }
  bool type_text(std::string_view text) override {
    typed.emplace_back(text);
    // Without an open prompt the text lands in the buffer, so a line number typed at the wrong
    // moment shows up as a changed file.
    if (in_goto_) {
      goto_line_ += text;
    } else {
      buffer.insert(cursor_, text);
    }
    return true;
  }
  std::optional<std::string> focus_signature() override {
    if (!signatures) return std::nullopt;
    // The signature differs while the prompt is open, which is how a caller can tell that
    // control+g worked.
    return in_goto_ ? "entry|Go to line" : "text|document";
  }
  std::optional<std::string> focused_text() override {
    if (!exposes_text) return std::nullopt;
    return buffer;
  }
  bool select_focused(Span span) override {
    if (ignores_selection) return true;
    // The span counts code points while the buffer is indexed in bytes, so both ends are
    // converted.
    anchor_ = byte_at(span.start);
    cursor_ = byte_at(span.start + span.length);
    return true;
  }
  std::optional<std::string> read_clipboard() override {
    for (auto& [target, type, bytes] : clipboard.targets) {
      if (target == "UTF8_STRING") return bytes;
    }
    return std::nullopt;
  }
  bool write_clipboard(std::string_view text) override {
    if (!writes && text != kMarker) return false;
    clipboard = text_clip(text);
    // A new text starts unfetched, so an earlier paste cannot count for it.
    fetched_ = false;
    return true;
  }
  SavedClipboard save_clipboard() override { return clipboard; }
  bool restore_clipboard(const SavedClipboard& saved) override {
    clipboard = saved;
    return true;
  }
  bool wait_for_fetch(std::int32_t pid, std::chrono::milliseconds) override {
    return pid == 200 && fetched_;
  }

 private:
  // The cursor may lie before or after the anchor, so the ends are put in order first.
  std::string selected() const {
    std::size_t from = std::min(anchor_, cursor_), to = std::max(anchor_, cursor_);
    return buffer.substr(from, to - from);
  }
  // Lines count from 1. A line past the end gives the end of the buffer.
  std::size_t line_start(std::size_t line) const {
    std::size_t at = 0;
    for (std::size_t n = 1; n < line && at != std::string::npos; ++n) {
      at = buffer.find('\n', at);
      if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? buffer.size() : at;
  }
  // Steps over whole characters and stops at the end of the buffer. The 7 characters of "// 😀 ✓\n"
  // come to 12 bytes.
  std::size_t byte_at(std::size_t chars) const {
    std::size_t at = 0;
    for (std::size_t n = 0; n < chars && at < buffer.size(); ++n)
      at += text::decode_at(buffer, at).length;
    return at;
  }

  bool in_goto_ = false;
  bool fetched_ = false;
  std::string goto_line_;
  std::size_t anchor_ = 0, cursor_ = 0;
};

const std::string kSource = "int main() {\n\tint a = 1;\n\tint b = 2;\n\treturn a;\n}\n";
const SavedClipboard kUserClip = {
    {{"UTF8_STRING", "UTF8_STRING", "user text"}, {"image/png", "image/png", "\x89PNG\0x"}}};

TEST(EditApplyFix, AccessibilityWayReplacesTheBlockInTheEditorsIndentation) {
  FakeDesk desk;
  desk.buffer = "// 😀 ✓\n" + kSource;
  desk.clipboard = kUserClip;
  FixOutcome out = apply_fix(desk, 3, 2, "    int a = 1;\n    int b = 2;",
                             "    int a = 10;\n    if (a)\n        a++;");
  EXPECT_EQ(out, (FixOutcome{true, "\tint a = 10;\n\tif (a)\n\t    a++;"}));
  EXPECT_EQ(desk.buffer,
            "// 😀 ✓\nint main() {\n\tint a = 10;\n\tif (a)\n\t    a++;\n\treturn a;\n}\n");
  EXPECT_TRUE(desk.typed.empty());
  EXPECT_EQ(desk.clipboard, kUserClip);
}

TEST(EditApplyFix, KeystrokeWayWhenTheTextIsHiddenOrTheBlockIsTwice) {
  struct Case {
    const char* name;
    bool exposes_text;
    std::string buffer, before, after, result;
    unsigned start, count;
  };
  const Case cases[] = {
      {"no text", false, kSource, "int b = 2;", "int b = 3;",
       kSource.substr(0, 25) + "\tint b = 3;\n\treturn a;\n}\n", 3, 1},
      {"twice", true, "f();\ng();\nf();\n", "f();", "h();", "f();\ng();\nh();\n", 3, 1},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    desk.exposes_text = c.exposes_text;
    desk.buffer = c.buffer;
    desk.clipboard = kUserClip;
    FixOutcome out = apply_fix(desk, c.start, c.count, c.before, c.after);
    EXPECT_TRUE(out.ok) << c.name << ": " << out.text;
    EXPECT_EQ(desk.typed, Lines{std::to_string(c.start)}) << c.name;
    EXPECT_EQ(desk.buffer, c.result) << c.name;
    // The pasted text kept the selection's line break; the answer drops it.
    EXPECT_FALSE(out.text.ends_with('\n')) << c.name;
    EXPECT_EQ(desk.clipboard, kUserClip) << c.name;
  }
}

// Hiding the text sends each case down the keystroke way, and each one breaks it at a different
// step. "no line" is start 0, as lines count from 1.
TEST(EditApplyFix, FailuresLeaveTheFileAndPutTheClipboardBack) {
  struct Case {
    const char* name;
    std::function<void(FakeDesk&)> set;
    unsigned start;
    std::string_view sentence;
  };
  const Case cases[] = {
      {"no line", [](FakeDesk&) {}, 0, kNoLines},
      {"no signatures", [](FakeDesk& d) { d.signatures = false; }, 3, kNotFound},
      {"no go-to-line", [](FakeDesk& d) { d.has_goto = false; }, 3, kNotFound},
      {"lines changed",
       [](FakeDesk& d) {
         // Finds nothing the second time it runs, so it does no harm if more than one copy is
         // made.
         d.edit_before_copy = [](std::string& b) {
           if (auto at = b.find("b = 2"); at != std::string::npos) b.replace(at, 5, "b = 7");
         };
       },
       3, kChanged},
      {"clipboard refuses", [](FakeDesk& d) { d.writes = false; }, 3, kNoClipboard},
  };
  for (const Case& c : cases) {
    FakeDesk desk;
    desk.exposes_text = false;
    desk.buffer = kSource;
    desk.clipboard = kUserClip;
    c.set(desk);
    FixOutcome out = apply_fix(desk, c.start, 1, "int b = 2;", "int b = 3;");
    EXPECT_EQ(out, (FixOutcome{false, std::string(c.sentence)})) << c.name;
    // The line number must not be typed unless the prompt is seen to open, or it would end up in
    // the file.
    if (c.sentence == kNotFound) {
      EXPECT_TRUE(desk.typed.empty()) << c.name;
    }
    // The expected buffer gets the user's own edit too, so the check is that apply_fix added
    // nothing to it.
    std::string untouched = kSource;
    if (desk.edit_before_copy) desk.edit_before_copy(untouched);
    EXPECT_EQ(desk.buffer, untouched) << c.name;
    EXPECT_EQ(desk.clipboard, kUserClip) << c.name;
  }
}

// Nothing is selected, so the copy yields nothing, and the typed "3" shows that the line number
// was used instead.
TEST(EditApplyFix, AFailedCopyOnTheAccessibilityWayFallsBackToKeystrokes) {
  FakeDesk desk;
  desk.buffer = kSource;
  desk.clipboard = kUserClip;
  // The field takes the selection without showing it: nothing is copied.
  desk.ignores_selection = true;
  FixOutcome out = apply_fix(desk, 3, 1, "int b = 2;", "int b = 3;");
  EXPECT_EQ(out, (FixOutcome{true, "\tint b = 3;"}));
  EXPECT_EQ(desk.typed, Lines{"3"});
  EXPECT_EQ(desk.buffer, "int main() {\n\tint a = 1;\n\tint b = 3;\n\treturn a;\n}\n");
  EXPECT_EQ(desk.clipboard, kUserClip);
}

TEST(EditApplyFix, WithoutTheEditorsFetchTheFixStaysOnTheClipboard) {
  FakeDesk desk;
  desk.buffer = kSource;
  desk.clipboard = kUserClip;
  // The paste key has no effect, so the editor is never seen to fetch. The fix is reported as
  // failed, and the user's clipboard is deliberately not put back.
  desk.fetches = false;
  FixOutcome out = apply_fix(desk, 3, 1, "int b = 2;", "int b = 3;");
  EXPECT_EQ(out, (FixOutcome{false, std::string(kNoClipboard)}));
  // A late paste can then only insert the fix, never the user's text.
  EXPECT_EQ(desk.clipboard, FakeDesk::text_clip("\tint b = 3;"));
}

// There was no content to put back, so the clipboard keeps the text that was pasted.
TEST(EditApplyFix, AnEmptyClipboardEndsUpHoldingThePastedText) {
  FakeDesk desk;
  desk.buffer = kSource;
  ASSERT_TRUE(apply_fix(desk, 3, 1, "int b = 2;", "int b = 3;").ok);
  EXPECT_EQ(desk.read_clipboard(), "\tint b = 3;");

  // On a failure it is given up again rather than left holding the marker.
  FakeDesk failing;
  failing.buffer = kSource;
  failing.exposes_text = false;
  failing.has_goto = false;
  EXPECT_FALSE(apply_fix(failing, 3, 1, "int b = 2;", "int b = 3;").ok);
  EXPECT_TRUE(failing.clipboard.empty());
}

// The editor, pid 200, is activated once when the program's own window is first in the list, and
// not at all when it is already in front.
TEST(EditApplyFix, TheEditorComesBackWhenTheProgramsWindowIsInFront) {
  FakeDesk desk;
  desk.buffer = kSource;
  desk.own_window_in_front = true;
  EXPECT_TRUE(apply_fix(desk, 3, 1, "int b = 2;", "int b = 3;").ok);
  EXPECT_EQ(desk.activated, std::vector<std::int32_t>{200});

  FakeDesk behind;
  behind.buffer = kSource;
  EXPECT_TRUE(apply_fix(behind, 3, 1, "int b = 2;", "int b = 3;").ok);
  EXPECT_TRUE(behind.activated.empty());
}

}  // namespace
}  // namespace zolt::edit
