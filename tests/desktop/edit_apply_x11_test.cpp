// Code fixes carried out in a real GTK editor: real keys, the accessibility
// bus and the X clipboard, with the user's clipboard owned by another client.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "desktop/edit.h"
#include "desktop/uia.h"
#include "desktop/win.h"
#include "support/editor_fixture.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace zolt::edit {
namespace {

using testing::wait_until;

std::string binary(const char* name) {
  return std::string(ZOLT_BINARY_DIR) + "/" + name;
}

// Returns at end of file or on an error, so it blocks until the writer has closed its end of the
// pipe.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

const std::string kSource =
    "// héllo 😀 ✓\n"
    "#include <stdio.h>\n"
    "\n"
    "int add(int a, int b) {\n"
    "\tint sum = a + b;\n"
    "\treturn sum;\n"
    "}\n"
    "\n"
    "int main(void) {\n"
    "\tint x = add(1, 2);\n"
    "\tint y = add(x, 3);\n"
    "\tprintf(\"%d\\n\", x);\n"
    "\tprintf(\"%d\\n\", y);\n"
    "\treturn 0;\n"
    "}\n";

// The fixes as the backend would send them, indented by four spaces. The
// first line puts characters of one, two and four bytes before every block.
struct Change {
  // start is the 1-based line on which before begins, and count is the number of lines in before.
  unsigned start, count;
  std::string before, after;
};
// Ordered from the bottom of the file up: the fixes turn 3 lines into 2, 1 into 3 and 2 into 1,
// and none of them moves the start line of a fix still to come.
const Change kFixes[] = {
    {11, 3, "    int y = add(x, 3);\n    printf(\"%d\\n\", x);\n    printf(\"%d\\n\", y);",
     "    int y = add(x, 4);\n    printf(\"%d %d\\n\", x, y);"},
    {10, 1, "    int x = add(1, 2);", "    int x = add(2, 3);\n\n    int z = x * 2;"},
    {5, 2, "    int sum = a + b;\n    return sum;", "    return a + b;"},
};
const std::string kFixed =
    "// héllo 😀 ✓\n"
    "#include <stdio.h>\n"
    "\n"
    "int add(int a, int b) {\n"
    "\treturn a + b;\n"
    "}\n"
    "\n"
    "int main(void) {\n"
    "\tint x = add(2, 3);\n"
    "\n"
    "\tint z = x * 2;\n"
    "\tint y = add(x, 4);\n"
    "\tprintf(\"%d %d\\n\", x, y);\n"
    "\treturn 0;\n"
    "}\n";

// The X server, bus and editor are started once for the suite and shared, so each test loads its
// own text and SetUp brings the editor back to a known state.
class EditApplyX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The bus after the X server: its accessibility bus is named after it.
    server_ = new testing::PrivateX(1600, 1000);
    bus_ = new testing::PrivateBus();
    uia::imp::request_permissions();
    dir_ = new testing::TempDir();
    // The source has to be on disk before the editor is started on it.
    testing::write_file(*dir_ / "source.c", kSource);
    editor_ = new testing::EditorFixture(*dir_ / "source.c", "Zolt editor fixture");
  }
  // Taken down in the reverse order of the setup, so the editor goes before its file, its bus and
  // its display.
  static void TearDownTestSuite() {
    delete editor_;
    delete dir_;
    delete bus_;
    delete server_;
  }

  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << "no private X server";
    ASSERT_TRUE(bus_->ready()) << "no private D-Bus session";
    ASSERT_TRUE(editor_->ready()) << "the editor fixture did not start";
    ASSERT_TRUE(editor_->focus("text"));
    // In front, focused and known to the accessibility bus.
    ASSERT_TRUE(wait_until([] {
      auto rows = win::imp::rows();
      return !rows.empty() && rows.front().pid == editor_->pid() &&
             uia::imp::focused_text().has_value();
    }));
    // Drops what the editor reported earlier, so went_by_keys() judges this test alone.
    editor_->said.clear();
  }

  // Waits until the accessibility bus reports the new text, since a fix applied sooner could work
  // on the old one. A failed ASSERT in here ends only this helper, not the test that called it.
  void load(const std::string& text) {
    testing::write_file(*dir_ / "load.c", text);
    ASSERT_TRUE(editor_->load(*dir_ / "load.c"));
    ASSERT_TRUE(wait_until([&] { return uia::imp::focused_text() == text; }));
  }

  // The user's clipboard: text and an image, owned by another client.
  testing::Process user_clipboard() {
    testing::write_file(*dir_ / "user.txt", kUserText);
    testing::write_file(*dir_ / "user.png", kUserPng);
    testing::Process owner =
        testing::spawn({binary("zolt_clipboard_peer"), "own", "UTF8_STRING",
                        (*dir_ / "user.txt").string(), "image/png", (*dir_ / "user.png").string()},
                       {.output = true, .parent_death_signal = SIGTERM});
    // The peer says "ready" before the test goes on, so that a fix does not start while the
    // clipboard still lacks the user's content.
    EXPECT_EQ(testing::read_line(owner.output(), std::chrono::seconds(10)), "ready");
    return owner;
  }
  // The text is read through the program's own clipboard code, the image by a separate client,
  // which shows that other programs can still get at it too.
  static void expect_user_clipboard() {
    EXPECT_EQ(read_clipboard(), kUserText);
    testing::Process peer =
        testing::spawn({binary("zolt_clipboard_peer"), "fetch", "0", "image/png"},
                       {.output = true, .parent_death_signal = SIGTERM});
    EXPECT_EQ(read_all(peer.output()), kUserPng);
  }

  // Applies the fix and writes how long it took to the test log.
  static FixOutcome timed(const char* what, const Change& c) {
    auto begin = std::chrono::steady_clock::now();
    FixOutcome out = apply_fix(c.start, c.count, c.before, c.after);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - begin)
                  .count();
    // The time is only printed and never checked, so a slow machine does not fail the test.
    std::printf("[ figure ] %s, %u line(s): %lld ms\n", what, c.count, static_cast<long long>(ms));
    return out;
  }

  // The editor reports a line starting with "goto " when its go-to-line is used, a step that only
  // the keystroke way takes.
  bool went_by_keys() const {
    for (const auto& line : editor_->said) {
      if (line.starts_with("goto ")) return true;
    }
    return false;
  }

  static inline const std::string kUserText = "the user's words";
  // The length is given because the bytes contain NULs; without it the string would end after the
  // first 8 of its 16 bytes.
  static inline const std::string kUserPng{"\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16};
  static inline testing::PrivateX* server_ = nullptr;
  static inline testing::PrivateBus* bus_ = nullptr;
  static inline testing::TempDir* dir_ = nullptr;
  static inline testing::EditorFixture* editor_ = nullptr;
};

TEST_F(EditApplyX11, ThreeFixesLandInTheEditorsIndentationAndUndoRestoresTheFile) {
  load(kSource);
  testing::Process owner = user_clipboard();
  for (const Change& fix : kFixes) {
    FixOutcome out = timed("accessibility way", fix);
    EXPECT_TRUE(out.ok) << out.text;
  }
  EXPECT_EQ(editor_->text(*dir_ / "dump"), kFixed);
  EXPECT_FALSE(went_by_keys());
  // The re-indent keeps what lies deeper than the first line: one tab for
  // four spaces, then the extra four as they came.
  load("{\n\tif (a) {\n\t\tb();\n\t}\n}\n");
  // before is indented by eight spaces and the editor's line by two tabs. d(); has twelve spaces,
  // so eight of them become the two tabs and four are left over.
  EXPECT_TRUE(apply_fix(3, 1, "        b();", "        c();\n            d();").ok);
  EXPECT_EQ(editor_->text(*dir_ / "dump"), "{\n\tif (a) {\n\t\tc();\n\t\t    d();\n\t}\n}\n");
  // The check above replaced the editor's text, so the fixed file is put back for the undo to
  // start from.
  load(kFixed);
  expect_user_clipboard();

  // Undo: each fix applied the other way round.
  for (const Change& fix : kFixes) {
    auto count = static_cast<unsigned>(code_lines(fix.after).size());
    FixOutcome out = apply_fix(fix.start, count, fix.after, fix.before);
    EXPECT_TRUE(out.ok) << out.text;
  }
  EXPECT_EQ(editor_->text(*dir_ / "dump"), kSource);
  expect_user_clipboard();
}

TEST_F(EditApplyX11, ABlockPresentTwiceGoesByKeystrokes) {
  const std::string twice =
      "void f(void) {\n\ta();\n\tb();\n\tc();\n}\n\nvoid g(void) {\n\ta();\n\tb();\n\tc();\n}\n";
  load(twice);
  testing::Process owner = user_clipboard();
  FixOutcome out = timed("keystroke way",
                         {8, 3, "    a();\n    b();\n    c();", "    c();\n    b();\n    a();"});
  // On success the outcome carries the text as it was put in, with the editor's tabs and without a
  // final line break.
  EXPECT_EQ(out, (FixOutcome{true, "\tc();\n\tb();\n\ta();"}));
  EXPECT_EQ(
      editor_->text(*dir_ / "dump"),
      "void f(void) {\n\ta();\n\tb();\n\tc();\n}\n\nvoid g(void) {\n\tc();\n\tb();\n\ta();\n}\n");
  EXPECT_TRUE(went_by_keys());
  expect_user_clipboard();
}

TEST_F(EditApplyX11, LinesEditedMeanwhileAreLeftAlone) {
  load(kSource);
  testing::Process owner = user_clipboard();
  FixOutcome out =
      apply_fix(5, 2, "    int total = a + b;\n    return total;", "    return a + b;");
  EXPECT_EQ(out, (FixOutcome{false, std::string(kChanged)}));
  EXPECT_EQ(editor_->text(*dir_ / "dump"), kSource);
  expect_user_clipboard();
}

}  // namespace
}  // namespace zolt::edit
