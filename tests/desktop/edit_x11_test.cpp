// The clipboard against other X clients on a private X server.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>

#include "desktop/edit.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/x_server.h"

namespace zolt::edit {
namespace {

using std::chrono::milliseconds;
using testing::PrivateX;

std::string peer_program() {
  return std::string(ZOLT_BINARY_DIR) + "/zolt_clipboard_peer";
}

// Collects output until the peer closes its end or the read fails, so it returns only when the
// peer has finished writing.
std::string read_all(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Another client asking for `target` after `delay_ms`.
testing::Process fetcher(int delay_ms, const char* target = "UTF8_STRING") {
  return testing::spawn({peer_program(), "fetch", std::to_string(delay_ms), target},
                        {.output = true, .parent_death_signal = SIGTERM});
}

// The peer object lives until its output is read to the end, so the whole answer is in hand before
// it goes.
std::string fetch(int delay_ms, const char* target = "UTF8_STRING") {
  testing::Process peer = fetcher(delay_ms, target);
  return read_all(peer.output());
}

class ClipboardX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateX(800, 600, false); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "no private X server"; }

  // Another client owning the clipboard with text and an image.
  testing::Process user_clipboard(const std::string& text, const std::string& png) {
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete when the peer starts. Binary mode keeps the image bytes as they are.
    std::ofstream(dir_.path() / "text", std::ios::binary) << text;
    std::ofstream(dir_.path() / "png", std::ios::binary) << png;
    testing::Process owner =
        testing::spawn({peer_program(), "own", "UTF8_STRING", (dir_.path() / "text").string(),
                        "image/png", (dir_.path() / "png").string()},
                       {.output = true, .parent_death_signal = SIGTERM});
    // Waits for the peer to announce itself, so that callers do not read the clipboard before it
    // has an owner.
    EXPECT_EQ(testing::read_line(owner.output(), std::chrono::seconds(10)), "ready");
    return owner;
  }

  static inline PrivateX* server_ = nullptr;
  // Not static, so each test writes its clipboard files to a directory of its own.
  testing::TempDir dir_;
};

// The marker has NUL bytes in it, so any step that treats it as a C string would cut it short. It
// is read back directly, by another client and under a second text target.
TEST_F(ClipboardX11, TheMarkerRoundTripsWithItsNuls) {
  ASSERT_TRUE(write_clipboard(kMarker));
  EXPECT_EQ(read_clipboard(), std::string(kMarker));
  EXPECT_EQ(fetch(0), std::string(kMarker));
  EXPECT_EQ(fetch(0, "text/plain;charset=utf-8"), std::string(kMarker));
}

// At 307200 bytes or more the text exceeds the 262140 that a basic X request can hold. Whole lines
// are added, so no character is split at the end.
TEST_F(ClipboardX11, A300KilobyteTextReachesAnotherClientInPieces) {
  std::string text;
  while (text.size() < 300 * 1024)
    text += "héllo wörld ✓ 😀\n";
  ASSERT_TRUE(write_clipboard(text));
  EXPECT_EQ(fetch(0), text);
  EXPECT_EQ(read_clipboard(), text);
}

TEST_F(ClipboardX11, AnEditorFetchingLateGetsTheFixNotTheOldClipboard) {
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  testing::Process owner = user_clipboard("the user's words", png);
  SavedClipboard saved = save_clipboard();
  ASSERT_EQ(saved.targets.size(), 2u);
  // With the first owner gone, the saved copy is the only source left for the text and the image.
  owner.stop();

  ASSERT_TRUE(write_clipboard("the fix"));
  testing::Process editor = fetcher(600);
  // The fetch comes 600 ms late. Restoring before it has happened would hand the editor the user's
  // old text instead of the fix.
  EXPECT_TRUE(wait_for_fetch(editor.pid(), kFetchWait));
  ASSERT_TRUE(restore_clipboard(saved));
  EXPECT_EQ(read_all(editor.output()), "the fix");

  // Every target the user's clipboard had is back, the image byte for byte.
  EXPECT_EQ(read_clipboard(), "the user's words");
  EXPECT_EQ(fetch(0, "image/png"), png);
}

// Fetches are told apart by process. A clipboard manager that takes the text at once must not pass
// for the editor, whose own wait runs out after 600 ms.
TEST_F(ClipboardX11, AFetchByAnotherProcessIsNotTheEditors) {
  ASSERT_TRUE(write_clipboard("the fix"));
  // The editor, which never asks.
  testing::Process editor = testing::spawn({"sleep", "30"}, {.parent_death_signal = SIGTERM});
  testing::Process manager = fetcher(0);
  EXPECT_EQ(read_all(manager.output()), "the fix");
  EXPECT_FALSE(wait_for_fetch(editor.pid(), milliseconds(600)));
  // The fetch is already on record, so even a wait of zero finds it.
  EXPECT_TRUE(wait_for_fetch(manager.pid(), milliseconds(0)));
  // A new text starts a new count.
  ASSERT_TRUE(write_clipboard("another fix"));
  EXPECT_FALSE(wait_for_fetch(manager.pid(), milliseconds(0)));
}

TEST_F(ClipboardX11, NothingToReadWhenNobodyOwnsOrTheOwnerNeverAnswers) {
  ASSERT_TRUE(write_clipboard("x"));
  // Restoring an empty clipboard gives up ownership, so afterwards there is nothing to read or to
  // save.
  ASSERT_TRUE(restore_clipboard({}));
  EXPECT_EQ(read_clipboard(), std::nullopt);
  EXPECT_TRUE(save_clipboard().empty());

  testing::Process silent =
      testing::spawn({peer_program(), "hang"}, {.output = true, .parent_death_signal = SIGTERM});
  ASSERT_EQ(testing::read_line(silent.output(), std::chrono::seconds(10)), "ready");
  // The owner exists but does not answer, so reading and saving have to give up by themselves
  // instead of waiting for it forever.
  EXPECT_EQ(read_clipboard(), std::nullopt);
  EXPECT_TRUE(save_clipboard().empty());
  // The program can take the clipboard over all the same.
  ASSERT_TRUE(write_clipboard("y"));
  EXPECT_EQ(read_clipboard(), "y");
}

}  // namespace
}  // namespace zolt::edit
