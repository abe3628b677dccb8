// Folder listings and file reading.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>

#include "desktop/files/files_fixture.h"
#include "support/process.h"

namespace zolt::files::testing {
namespace {

// Checks the "list" and "read" commands by the exact text or JSON they reply with, along with the
// size and date formatting that listings use. A test puts files into the top folders, sends a
// command through the fixture's value(), error() or call(), and compares the whole reply. Files
// whose date is spelled out get a fixed time from set_mtime; the others expect the current date.
// Limits are tried at the last accepted size and one byte above it.
class ReadTest : public FilesHome {
 protected:
  // lutimes changes a link itself and not the file it points to, which ListingFormat relies on. A
  // failed ASSERT only leaves this helper; the calling test goes on.
  void set_mtime(const stdfs::path& path, time_t seconds) {
    // The first entry is the access time, the second the modification time.
    timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(lutimes(path.c_str(), times), 0);
  }
  std::string listing(const std::string& folder) { return value("list", {{"folder", folder}}); }
};

TEST(ListingText, SizeText) {
  // The unit is chosen from the byte count before rounding, so 1048575 stays in KB and rounds up
  // to "1024 KB". Halves go up: 1535 / 1024 is just under 1.5 and gives 1, while 1536 / 1024 is
  // 1.5 and gives 2. MB is the largest unit.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1572864, "1.5 MB"},
      {2097152, "2.0 MB"},
      {15728640, "15.0 MB"},
      {10737418240, "10240.0 MB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(size_text(bytes), text) << bytes;
}

TEST(ListingText, DateText) {
  // Times before 1970 are shown as the first day of 1970.
  EXPECT_EQ(date_text(0), "1970-01-01");
  EXPECT_EQ(date_text(-86400 * 400), "1970-01-01");
  EXPECT_EQ(date_text(951782400), "2000-02-29");
  // This is the last second of 2026 in UTC, and the line above is the first second of its day.
  // Together they fail for a time zone on either side of UTC.
  EXPECT_EQ(date_text(1798761599), "2026-12-31");
  EXPECT_EQ(date_text(253402300800), "10000-01-01");
  EXPECT_EQ(date_text(std::nullopt), "");
}

TEST_F(ReadTest, ListingFormat) {
  write_file(desktop() / "B.txt", std::string(1536, 'x'));
  write_file(desktop() / "a.txt", "hello");
  stdfs::create_directory(desktop() / "C");
  write_file(desktop() / ".hidden", "");
  write_file(desktop() / "Desktop.INI", "");
  // The target is relative, so it is looked up from the folder that holds the link.
  stdfs::create_symlink("a.txt", desktop() / "link");
  // Times are set once the contents are in place, because writing a file or adding to a folder
  // would renew them.
  for (auto name : {"B.txt", "a.txt", "C"})
    set_mtime(desktop() / name, 1700000000);
  set_mtime(desktop() / "link", -100000);
  // Order ignores case and mixes folders with files. Names with a leading dot and desktop.ini in
  // any case are left out. The link's row takes its size from the target (5 B) but its date from
  // the link itself, clamped to 1970.
  EXPECT_EQ(listing("Desktop"), desktop().string() +
                                    "\n"
                                    "a.txt  (5 B, 2023-11-14)\n"
                                    "B.txt  (2 KB, 2023-11-14)\n"
                                    "C/  (folder, 2023-11-14)\n"
                                    "link  (5 B, 1970-01-01)");
}

TEST_F(ReadTest, EmptyAndHiddenOnlyFoldersSayEmpty) {
  EXPECT_EQ(listing("Pictures"), pictures().string() + "\n(empty)");
  write_file(pictures() / ".DS_Store", "");
  write_file(pictures() / "desktop.ini", "");
  EXPECT_EQ(listing("pictures/"), pictures().string() + "\n(empty)");
}

TEST_F(ReadTest, ListingStopsAt400Entries) {
  for (int i = 0; i < 401; ++i) {
    // Counting from 1000 gives every name four digits, so sorting by text equals sorting by number
    // and 1399 is the 400th entry.
    std::string name = std::to_string(1000 + i) + ".txt";
    write_file(downloads() / name, "");
  }
  std::string text = listing("Downloads");
  // The header, 400 entries and the "more" line make 402 lines, with 401 line breaks between them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 401);
  EXPECT_TRUE(text.ends_with("1399.txt  (0 B, " + date_text(time(nullptr)) + ")\n\u2026and 1 more"))
      << text.substr(text.size() - 80);

  stdfs::remove(downloads() / "1400.txt");
  text = listing("Downloads");
  // Exactly 400 entries fit, so there is no "more" line: 401 lines, 400 breaks.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 400);
  EXPECT_EQ(text.find("more"), std::string::npos);
}

TEST_F(ReadTest, NamesThatAreNotUtf8AreShownReplaced) {
  // Linux file names are plain bytes. A lone 0xE9 is not valid UTF-8 and could not go into a JSON
  // reply as it is.
  write_file(desktop() / "caf\xe9.txt", "x");
  EXPECT_EQ(listing("Desktop"),
            desktop().string() + "\ncaf\uFFFD.txt  (1 B, " + date_text(time(nullptr)) + ")");
  // The replaced name is another name: it does not reach the file.
  EXPECT_EQ(error("read", {{"path", "Desktop/caf\uFFFD.txt"}}),
            "Desktop/caf\uFFFD.txt isn't there.");
}

TEST_F(ReadTest, ListErrors) {
  write_file(desktop() / "file.txt", "x");
  EXPECT_EQ(error("list", {{"folder", "Desktop/file.txt"}}),
            (desktop() / "file.txt").string() + " isn't a folder Zolt can open.");
  EXPECT_EQ(error("list", {{"folder", "Desktop/nope"}}),
            (desktop() / "nope").string() + " isn't a folder Zolt can open.");
  // A missing folder argument is answered like an empty one.
  EXPECT_EQ(error("list", json::object()), "Give a folder such as Desktop.");
}

TEST_F(ReadTest, TextReadsUpToTheLimit) {
  // Two limits apply to text: above 400000 bytes the file is refused outright, and what is
  // accepted is cut after 40000 characters.
  sparse_file(documents() / "exact.txt", 400000);
  sparse_file(documents() / "over.log", 400001);
  json text = value("read", {{"path", "Documents/exact.txt"}});
  // 400000 zero bytes are 400000 characters: cut at 40000.
  EXPECT_EQ(text.get<std::string>(), std::string(40000, '\0') + "\n[cut]");
  EXPECT_EQ(error("read", {{"path", "Documents/over.log"}}), "That file is too big to read whole.");
}

TEST_F(ReadTest, TheCutCountsCharactersNotBytes) {
  std::string euro = "\u20ac";  // three bytes
  std::string whole;
  for (int i = 0; i < 40000; ++i)
    whole += euro;
  // This is 120000 bytes, well under the size limit, so only the character count decides about the
  // cut.
  write_file(documents() / "whole.md", whole);
  write_file(documents() / "cut.md", whole + "x");
  // 0xFF can never start a character, and 0xC3 needs a second byte that "(" is not. Each becomes
  // one replacement sign and the "(" survives.
  write_file(documents() / "bad.csv", "a\xff\xc3(b");
  EXPECT_EQ(value("read", {{"path", "Documents/whole.md"}}), whole);
  EXPECT_EQ(value("read", {{"path", "Documents/cut.md"}}), whole + "\n[cut]");
  EXPECT_EQ(value("read", {{"path", "Documents/bad.csv"}}), "a\uFFFD\uFFFD(b");
}

TEST_F(ReadTest, PicturesAndPdfsAreContentBlocks) {
  write_file(pictures() / "photo.JPG", "\xff\xd8\xff");
  write_file(documents() / "scan.PDF", "%PDF");
  // A picture or PDF comes as two blocks, its file name as text and then the data in base64. The
  // upper-case extension is still recognised.
  EXPECT_EQ(value("read", {{"path", "Pictures/photo.JPG"}}),
            json::parse(R"([{"type":"text","text":"photo.JPG"},
              {"type":"image","source":{"type":"base64","media_type":"image/jpeg","data":"/9j/"}}])"));
  json pdf = value("read", {{"path", "Documents/scan.PDF"}});
  EXPECT_EQ(pdf[1]["type"], "document");
  EXPECT_EQ(pdf[1]["source"]["media_type"], "application/pdf");
  EXPECT_EQ(pdf[1]["source"]["data"], "JVBERg==");
}

TEST_F(ReadTest, ReadLimitsByKind) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string error;  // empty: read
  };
  const Case cases[] = {
      {"a.png", 4718592, ""},
      {"b.png", 4718593, "That picture is too big to read."},
      {"c.webp", 4718593, "That picture is too big to read."},
      {"d.pdf", 15728640, ""},
      {"e.pdf", 15728641, "That PDF is too big."},
  };
  for (const auto& c : cases) {
    sparse_file(downloads() / c.name, c.size);
    // call() returns the full reply, since a row may end either way.
    json reply = call("read", {{"path", "Downloads/" + c.name}});
    if (c.error.empty()) {
      ASSERT_TRUE(reply["ok"].get<bool>()) << c.name;
      // Base64 turns each started group of 3 bytes into 4 characters: 4718592 bytes give 1572864
      // groups, so 6291456 characters.
      EXPECT_EQ(reply["value"][1]["source"]["data"].get<std::string>().size(),
                (c.size + 2) / 3 * 4);
    } else {
      EXPECT_EQ(reply["error"], c.error) << c.name;
    }
  }
}

TEST_F(ReadTest, OtherKindsAreDescribed) {
  sparse_file(desktop() / "archive.zip", 2097152);
  write_file(desktop() / "Makefile", "all:\n");
  write_file(desktop() / "notes.", "n");
  EXPECT_EQ(value("read", {{"path", "Desktop/archive.zip"}}),
            "archive.zip is a .zip file (2.0 MB). Zolt can read text, PDFs and pictures.");
  // The answer goes by the name and not by the content: without an extension even this plain text
  // counts as binary.
  EXPECT_EQ(value("read", {{"path", "Desktop/Makefile"}}),
            "Makefile is a binary file (5 B). Zolt can read text, PDFs and pictures.");
  EXPECT_EQ(value("read", {{"path", "Desktop/notes."}}),
            "notes. is a . file (1 B). Zolt can read text, PDFs and pictures.");
}

TEST_F(ReadTest, ReadErrorsAndFolders) {
  EXPECT_EQ(error("read", {{"path", "Desktop/nope.txt"}}), "Desktop/nope.txt isn't there.");
  // The message repeats the path as typed, blank and lower case included, although the lookup
  // itself trims it and ignores case.
  EXPECT_EQ(error("read", {{"path", " desktop/nope.txt"}}), " desktop/nope.txt isn't there.");
  write_file(desktop() / "sub" / "x.md", "x");
  // Reading a folder gives the same text as listing it.
  EXPECT_EQ(value("read", {{"path", "Desktop/sub"}}),
            (desktop() / "sub").string() + "\nx.md  (1 B, " + date_text(time(nullptr)) + ")");
}

TEST_F(ReadTest, UnreadableFilesCannotBeOpened) {
  write_file(desktop() / "locked.txt", "x");
  stdfs::permissions(desktop() / "locked.txt", stdfs::perms::none);
  auto read_locked = [&] { return error("read", {{"path", "Desktop/locked.txt"}}); };
  if (geteuid() != 0) {
    EXPECT_EQ(read_locked(), "That file couldn't be opened.");
    return;
  }
  // Root reads every file: the read runs in a child that has given root up
  // for an unprivileged user, who owns the test's folders.
  constexpr uid_t kNobody = 65534;
  // The parent of the home folder is handed over with everything below it, so the child can still
  // reach the locked file's folder.
  const stdfs::path top = home().parent_path();
  ASSERT_EQ(lchown(top.c_str(), kNobody, kNobody), 0);
  // lchown changes links themselves, so nothing a link points to outside this tree gets a new
  // owner.
  for (const auto& entry : stdfs::recursive_directory_iterator(top))
    ASSERT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
  auto child = ::zolt::testing::fork_process(
      [&](int, int out) {
        // The groups must go before the user: once setuid has given root up, setgroups and setgid
        // would no longer be allowed. Exit code 2 means this step failed, 3 a short write.
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) return 2;
        std::string line = (geteuid() == 0 ? "still root" : read_locked()) + "\n";
        return write(out, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 3;
      },
      {.output = true});
  ASSERT_TRUE(child);
  // The time limits make a stuck child fail the test instead of hanging it.
  auto got = ::zolt::testing::read_line(child.output(), std::chrono::seconds(60));
  auto status = child.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_EQ(got, "That file couldn't be opened.");
}

}  // namespace
}  // namespace zolt::files::testing
