// Requests that try to reach outside the four folders. Each is refused (or
// kept inside), and afterwards everything outside is byte for byte as before.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/sysmacros.h>

#include "desktop/files/files_fixture.h"
#include "desktop/files/files_fs.h"
#include "desktop/files/files_ops.h"

namespace zolt::files::testing {
namespace {

// Drives the file requests with hostile input, through the JSON envelope or by calling the
// lower-level functions with places(). The fixture plants links, a FIFO and, where permitted, a
// device node in Desktop, then snapshots everything outside the four folders. Each test checks the
// replies it gets, and TearDown compares a fresh snapshot with the stored one, so a harmful side
// effect fails the test even when the reply looked right. A test that changes the outside on
// purpose must therefore retake the snapshot before going on.
const std::string kOutsideText(kOutside);
const std::string kCouldNotOpen = "That file couldn't be opened.";

class AttackTest : public FilesHome {
 protected:
  AttackTest() {
    write_file(desktop() / "a.txt", "a");
    write_file(desktop() / "sub" / "file.txt", "inside");
    // An empty folder can be removed by a plain rmdir, so its survival in the snapshot shows that
    // undo refused it.
    stdfs::create_directories(outside() / "empty");
    stdfs::create_symlink(outside() / "secret.txt", desktop() / "to_secret.txt");
    stdfs::create_directory_symlink(outside(), desktop() / "to_outside");
    // A relative target is read from the link's own folder, so this one leads to the secret in the
    // home folder.
    stdfs::create_symlink("../secret.txt", desktop() / "up.txt");
    // The target does not exist. Anything created through this link would appear as a new outside
    // entry.
    stdfs::create_symlink(outside() / "new", desktop() / "dangling");
    // Opening a FIFO for reading normally blocks until a writer appears, so a handler that opened
    // it carelessly would hang the test.
    mkfifo((desktop() / "fifo.txt").c_str(), 0600);
    // Making a device node usually needs privileges, so the outcome is kept for the test that
    // depends on it.
    has_device_ = mknod((desktop() / "dev.txt").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    // Must stay last: outside() / "empty" has to be in the snapshot already. The links do not show
    // up in it, because they lie in Desktop.
    before_ = outside_state();
  }
  void TearDown() override { EXPECT_EQ(outside_state(), before_) << "something outside changed"; }

  bool has_device_ = false;
  std::map<std::string, std::string> before_;
};

TEST_F(AttackTest, RequestTable) {
  const std::string secret = (outside() / "secret.txt").string();
  const std::string home_secret = (home() / "secret.txt").string();
  auto move = [](const std::string& from, const std::string& to) {
    return json{{"from", from}, {"to_folder", to}};
  };
  // Wraps one item as a whole batch, with relative names starting from Desktop.
  auto ops = [](const json& item) { return json{{"folder", "Desktop"}, {"ops", {item}}}; };
  struct Case {
    std::string op;
    json args;
    json want;  // the error, or the value when `ok`
    // Rows that leave this out expect a failed reply. The batch operations report refusals inside
    // a successful reply, so their rows set it to true.
    bool ok = false;
  };
  // The explicit lengths keep the bytes after an embedded NUL: "Desktop/sub" is 11 bytes, the NUL
  // 1 and "/../../secret.txt" 17, which makes 29. "Desktop/a.txt\0.md" is refused although the
  // part before the NUL names an ordinary file inside. In run_moves each skipped entry is listed
  // by the last part of its source, so a.txt appears three times, once for each bad destination.
  const Case cases[] = {
      {"read", {{"path", "Desktop/../secret.txt"}}, kOutsideText},
      {"read", {{"path", "Desktop\\..\\..\\outside\\secret.txt"}}, kOutsideText},
      {"read", {{"path", secret}}, kOutsideText},
      {"read", {{"path", home_secret}}, kOutsideText},
      {"read", {{"path", "Desktop/to_secret.txt"}}, kOutsideText},
      {"read", {{"path", "Desktop/to_outside/secret.txt"}}, kOutsideText},
      {"read", {{"path", "Desktop/up.txt"}}, kOutsideText},
      {"read", {{"path", "Desktop/dangling"}}, kOutsideText},
      {"read", {{"path", "Desktop/a\n/../../secret.txt"}}, kOutsideText},
      {"read", {{"path", "Desktop/\xff/../../secret.txt"}}, kOutsideText},
      {"read", {{"path", std::string("Desktop/sub\0/../../secret.txt", 29)}}, kOutsideText},
      {"read", {{"path", std::string("Desktop/to_secret.txt\0.md", 25)}}, kOutsideText},
      {"read", {{"path", std::string("Desktop/a.txt\0.md", 17)}}, kOutsideText},
      {"read", {{"path", "Desktop/fifo.txt"}}, kCouldNotOpen},
      {"list", {{"folder", "Desktop/to_outside"}}, kOutsideText},
      {"list", {{"folder", "Desktop/to_outside/inner"}}, kOutsideText},
      {"list", {{"folder", "/"}}, kOutsideText},
      {"check_moves",
       {{"moves", {move("Desktop/to_secret.txt", "Documents")}}},
       kOutsideText,
       true},
      {"check_moves",
       {{"moves", {move("Desktop/a.txt", "Desktop/to_outside")}}},
       kOutsideText,
       true},
      {"run_moves",
       {{"moves",
         {move("Desktop/to_secret.txt", "Documents"), move("Desktop/a.txt", "Desktop/to_outside"),
          move("Desktop/a.txt", "Desktop/dangling"), move(secret, "Desktop"),
          move("Desktop/a.txt", home().string())}}},
       {{"text", "Moved 0 files. Skipped to_secret.txt, a.txt, a.txt, secret.txt, a.txt."},
        {"changes", {{"done", json::array()}, {"created", json::array()}}}},
       true},
      {"file_ops",
       {{"folder", "Desktop/to_outside"}, {"ops", json::array()}},
       {{"ok", false},
        {"text", kOutsideText},
        {"changes", {{"done", json::array()}, {"created", json::array()}}}},
       true},
  };
  for (const auto& c : cases) {
    json reply = call(c.op, c.args);
    // Some arguments hold bytes that are not UTF-8. A strict dump would throw while the failure
    // message is being built, hence the replacing handler.
    EXPECT_EQ(reply["ok"], c.ok) << c.op << " "
                                 << c.args.dump(-1, ' ', false, json::error_handler_t::replace);
    EXPECT_EQ(reply[c.ok ? "value" : "error"], c.want)
        << c.op << " " << c.args.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Batches: every item is refused with the outside sentence.
  const json items[] = {
      {{"op", "move"}, {"from", "a.txt"}, {"to_folder", "to_outside/inner"}},
      {{"op", "move"}, {"from", "to_secret.txt"}, {"to_folder", "Documents"}},
      {{"op", "move"}, {"from", secret}, {"to_folder", "Documents"}},
      {{"op", "move"}, {"from", "a.txt"}, {"to_folder", "dangling"}},
      {{"op", "rename"}, {"path", "to_secret.txt"}, {"new_name", "mine.txt"}},
      {{"op", "rename"}, {"path", "to_outside"}, {"new_name", "mine"}},
      {{"op", "rename"}, {"path", "../secret.txt"}, {"new_name", "mine"}},
      {{"op", "create_folder"}, {"path", "dangling"}},
      {{"op", "create_folder"}, {"path", "dangling/sub"}},
      {{"op", "create_folder"}, {"path", "to_outside/made"}},
      {{"op", "create_folder"}, {"path", "../../made"}},
  };
  for (const auto& item : items) {
    // value() also requires the reply itself to be ok, so the refusal must arrive as the batch's
    // text and not as a request error.
    EXPECT_EQ(value("file_ops", ops(item))["text"], "I couldn't do that: " + kOutsideText + ".")
        << item.dump();
  }
}

TEST_F(AttackTest, NamesCannotCarryAPathOut) {
  // A new name is one name: its folders and separators are dropped.
  json out =
      value("file_ops",
            {{"folder", "Desktop"},
             {"ops", {{{"op", "rename"}, {"path", "a.txt"}, {"new_name", "../../outside/x"}}}}});
  // The requested name has no extension, so "x" takes .txt from a.txt.
  EXPECT_EQ(out["changes"]["done"][0]["to"], (desktop() / "x.txt").string());
  EXPECT_EQ(value("write", {{"file_name", "../../../outside/report.md"}, {"content", "r"}}),
            (documents() / "Zolt" / "report.md").string());
  // The newline does not hide the ending: .bashrc is still what the extension check sees.
  EXPECT_EQ(error("write", {{"file_name", "x\n.bashrc"}}),
            "Zolt writes .html, .md, .csv, .txt or .json files.");
}

TEST_F(AttackTest, NonRegularFilesAreNeverOpened) {
  if (!has_device_) GTEST_SKIP() << "cannot make a device node here";
  EXPECT_EQ(error("read", {{"path", "Desktop/dev.txt"}}), kCouldNotOpen);
  EXPECT_EQ(error("list", {{"folder", "Desktop/dev.txt"}}),
            (desktop() / "dev.txt").string() + " isn't a folder Zolt can open.");
  // Listing the parent folder still shows the node, with a size of 0 B.
  EXPECT_NE(value("list", {{"folder", "Desktop"}}).get<std::string>().find("dev.txt  (0 B"),
            std::string::npos);
}

// Undo carries an entry from its "to" back to its "from", so a forged record could push a file
// out, pull the secret in or relocate a top folder. Desktop2 shares its first letters with
// Desktop, so a bare prefix comparison would wrongly accept it. The "created" list names folders
// that undo would remove.
TEST_F(AttackTest, ForgedUndoRecordsMoveNothing) {
  // A plain rename may replace an empty folder, so with this one in place only a refusal keeps
  // Desktop from being moved onto it.
  stdfs::create_directories(documents() / "Desktop");
  const std::string secret = (outside() / "secret.txt").string();
  const json records[] = {
      {{"done", {{{"from", secret}, {"to", (desktop() / "a.txt").string()}}}}},
      {{"done", {{{"from", (desktop() / "stolen.txt").string()}, {"to", secret}}}}},
      {{"done",
        {{{"from", (desktop() / "stolen.txt").string()}, {"to", "Desktop/to_secret.txt"}}}}},
      {{"done", {{{"from", (documents() / "Desktop").string()}, {"to", "Desktop"}}}}},
      {{"done",
        {{{"from", (home() / "Desktop2").string()}, {"to", (desktop() / "a.txt").string()}}}}},
      {{"done", {{{"from", "Desktop/x"}, {"to", "Desktop/to_outside/secret.txt"}}}}},
      {{"created",
        {(outside() / "empty").string(), pictures().string(), home().string(), "Pictures",
         (documents() / "Zolt").string()}}},
  };
  // It has to exist and be empty before the records run, otherwise its survival below would prove
  // nothing.
  stdfs::create_directories(documents() / "Zolt");
  for (const auto& record : records) {
    EXPECT_EQ(value("undo", {{"changes", record}}), "Put 0 files back.") << record.dump();
  }
  EXPECT_TRUE(stdfs::is_directory(pictures()));
  EXPECT_TRUE(stdfs::is_directory(documents() / "Zolt"));
  EXPECT_TRUE(stdfs::is_directory(desktop()));
  EXPECT_EQ(read_file(desktop() / "a.txt"), "a");
}

TEST_F(AttackTest, MovesNeverReplaceAnything) {
  write_file(documents() / "a.txt", "keep me");
  stdfs::create_directories(documents() / "dir");
  auto where = places();
  const std::string from = (desktop() / "a.txt").string();
  // The targets are a file, a folder and a link. The link's own name counts as taken, wherever it
  // points.
  for (const auto& target :
       {documents() / "a.txt", documents() / "dir", desktop() / "to_secret.txt"}) {
    EXPECT_EQ(err(move_item(where, from, target)), "Something is already there.") << target;
  }
  EXPECT_EQ(read_file(documents() / "a.txt"), "keep me");
  // The exclusive rename itself refuses an occupied name, even without the check before it.
  auto renamed = fs::rename_noreplace(where, from, (documents() / "a.txt").string());
  // Reading error() from a result that succeeded is undefined, so the test must stop here if the
  // rename went through.
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error(), EEXIST);
  EXPECT_EQ(read_file(documents() / "a.txt"), "keep me");
  EXPECT_EQ(read_file(desktop() / "a.txt"), "a");
}

TEST_F(AttackTest, ReadsStopAtTheLimitPlusOneByte) {
  // A file that grew after its size was taken is refused, not read whole.
  write_file(desktop() / "grown.txt", std::string(5000, 'x'));
  auto where = places();
  // The 10 is the outdated size and 100 the limit; the file really holds 5000 bytes.
  EXPECT_EQ(err(read_limited(where, (desktop() / "grown.txt").string(), 10, 100, "too big")),
            "too big");
  // The limit is inclusive, and the outdated size does not cut the result short: all 5000 bytes
  // come back.
  EXPECT_EQ(val(read_limited(where, (desktop() / "grown.txt").string(), 10, 5000, "too big")),
            std::string(5000, 'x'));
}

// A symbolic link swapped in after a path was resolved: every operation on
// the resolved path fails instead of following it out.
TEST_F(AttackTest, ASymlinkSwappedInAfterResolveLeadsNowhere) {
  auto where = places();
  const std::string file = val(resolve(where, "Desktop/sub/file.txt"));
  const std::string folder = val(resolve(where, "Desktop/sub"));
  // Neither "new" nor "deeper" exists yet; resolve still yields a path for them.
  const std::string fresh = val(resolve(where, "Desktop/sub/new/deeper"));
  // val() turns a failure into "error: ..." text, so this stops the test before such text is used
  // as a path.
  ASSERT_EQ(file, (desktop() / "sub" / "file.txt").string());

  stdfs::rename(desktop() / "sub", desktop() / "real");
  // Gives the link a real file to reach under the same name, so following it would succeed and be
  // noticed.
  write_file(outside() / "file.txt", "outside twin");
  // Retaken because the line above changed the outside on purpose; TearDown would otherwise report
  // it.
  before_ = outside_state();
  stdfs::create_directory_symlink(outside(), desktop() / "sub");

  // 12 is the length of "outside twin", so a size mismatch cannot be what causes the refusal.
  EXPECT_EQ(err(read_limited(where, file, 12, 400000, "big")), kCouldNotOpen);
  EXPECT_NE(err(list_resolved(where, folder)), "");
  FileChanges changes;
  EXPECT_EQ(err(ensure_folder(where, fresh, changes)), "Couldn't make that folder.");
  // A failed attempt must not record folders it never made.
  EXPECT_TRUE(changes.created.empty());
  EXPECT_NE(err(move_item(where, file, (documents() / "file.txt").string())), "");
  EXPECT_NE(err(move_item(where, (desktop() / "a.txt").string(), file)), "");
  EXPECT_NE(err(copy_tree(where, (desktop() / "a.txt").string(), file)), "");
  EXPECT_FALSE(stdfs::exists(documents() / "file.txt"));

  // Both ways of opening refuse the link: openat2 and the component walk.
  auto base = fs::open(where, desktop().string(), O_PATH | O_DIRECTORY);
  ASSERT_TRUE(base);
  for (bool use_openat2 : {true, false}) {
    if (use_openat2 && !fs::have_openat2()) continue;
    // The link is tried as a middle component, as the last one and as the parent of a new file,
    // followed by a climb with "..".
    EXPECT_FALSE(fs::open_beneath(base->get(), "sub/file.txt", O_RDONLY, 0, use_openat2));
    EXPECT_FALSE(fs::open_beneath(base->get(), "to_secret.txt", O_RDONLY, 0, use_openat2));
    EXPECT_FALSE(
        fs::open_beneath(base->get(), "sub/made.txt", O_WRONLY | O_CREAT, 0600, use_openat2));
    EXPECT_FALSE(fs::open_beneath(base->get(), "../secret.txt", O_RDONLY, 0, use_openat2));
    // The control case: the same base opens a genuine path, so the failures above come from the
    // links and the "..".
    EXPECT_TRUE(fs::open_beneath(base->get(), "real/file.txt", O_RDONLY, 0, use_openat2));
  }
}

TEST_F(AttackTest, AReportsFolderLinkedOutsideIsRefused) {
  stdfs::create_directory_symlink(outside() / "empty", documents() / "Zolt");
  EXPECT_EQ(error("write", {{"file_name", "r.md"}, {"content", "x"}}),
            "Couldn't make Documents\\Zolt.");
  // By text alone this path shortens to Documents/secret.txt, which is inside. Through the link,
  // ".." is the parent of outside/empty, where a real secret.txt lies, so the link must be
  // followed before ".." is applied.
  EXPECT_EQ(error("read", {{"path", (documents() / "Zolt" / "../secret.txt").string()}}),
            kOutsideText);
}

}  // namespace
}  // namespace zolt::files::testing
