// Reports, moves, renames, folder creation and undo.
#include <gtest/gtest.h>

#include "desktop/files/files_fixture.h"

namespace zolt::files::testing {
namespace {

// Checks the commands that change files: "write", "check_moves", "run_moves", "file_ops" and
// "undo". run_moves and file_ops reply with a sentence and a "changes" record, which lists each
// move in "done" and new folders in "created"; passing that record to undo reverses the work.
// check_moves only looks and reports. Tests compare the sentences exactly and look at the disk,
// using folders() where the whole tree must be unchanged. CrossVolumeTest repeats moves between
// two file systems.
class WriteTest : public FilesHome {
 protected:
  // Builds one entry for a command's "moves" list; nothing on disk is touched.
  json move(const std::string& from, const std::string& to) {
    return {{"from", from}, {"to_folder", to}};
  }
  std::string d(const std::string& rest = "") const {
    return rest.empty() ? desktop().string() : (desktop() / rest).string();
  }
  // The whole of the four folders, to compare before and after.
  std::map<std::string, std::string> folders() const {
    std::map<std::string, std::string> state;
    for (const auto& folder : {desktop(), documents(), downloads(), pictures()}) {
      for (auto& [path, what] : snapshot(folder)) {
        // The folder's name goes in front of each key, so that a.txt on the Desktop and a.txt in
        // Documents stay two entries.
        if (path != ".") state[folder.filename().string() + "/" + path] = what;
      }
    }
    return state;
  }
};

TEST_F(WriteTest, WriteKinds) {
  const stdfs::path reports = documents() / "Zolt";
  struct Case {
    std::string name;
    std::string written;  // empty: refused
  };
  // The rows share one folder and run in order: a blank name becomes "Zolt report.html", so the
  // second blank one finds it taken and gets "(2)". Names are cleaned before the extension is
  // checked: "../../x.md" is written as x.md, while "x\n.bashrc" becomes "x.bashrc" and is
  // refused.
  const Case cases[] = {
      {"", "Zolt report.html"},
      {"   ", "Zolt report (2).html"},
      {"NOTES.MD", "NOTES.MD"},
      {"../../x.md", "x.md"},
      {"data.csv", "data.csv"},
      {"a.txt", "a.txt"},
      {"b.json", "b.json"},
      {"notes.docx", ""},
      {"noext", ""},
      {"x\n.bashrc", ""},
  };
  for (const auto& c : cases) {
    json reply = call("write", {{"file_name", c.name}, {"content", "body " + c.name}});
    if (c.written.empty()) {
      EXPECT_EQ(reply["error"], "Zolt writes .html, .md, .csv, .txt or .json files.") << c.name;
    } else {
      EXPECT_EQ(reply["value"], (reports / c.written).string()) << c.name;
      EXPECT_EQ(read_file(reports / c.written), "body " + c.name);
    }
  }
  // The finished report must stay editable for its owner.
  EXPECT_EQ(stdfs::status(reports / "a.txt").permissions() & stdfs::perms::owner_write,
            stdfs::perms::owner_write);
}

TEST_F(WriteTest, AReportsFolderThatIsAFileIsAnError) {
  write_file(documents() / "Zolt", "not a folder");
  EXPECT_EQ(error("write", {{"file_name", "r.md"}, {"content", "x"}}),
            "Couldn't make Documents\\Zolt.");
  // The file in the way is neither replaced nor changed.
  EXPECT_EQ(read_file(documents() / "Zolt"), "not a folder");
}

TEST_F(WriteTest, WriteWithoutDocumentsGoesToTheHomeFolder) {
  stdfs::remove(documents());
  // This is the same fallback as output_folder() without a Documents folder, and the missing Zolt
  // folder is made on the way.
  EXPECT_EQ(value("write", {{"file_name", "r.md"}, {"content", "x"}}),
            (home() / "Zolt" / "r.md").string());
  EXPECT_EQ(read_file(home() / "Zolt" / "r.md"), "x");
}

TEST_F(WriteTest, CheckMovesTable) {
  write_file(desktop() / "a" / "f.txt", "x");
  write_file(desktop() / "b.txt", "x");
  // Each of these moves would be fine alone, so only the count, one over the limit, can be the
  // reason for the refusal.
  std::vector<json> many(501, move("Desktop/b.txt", "Documents"));
  struct Case {
    json moves;
    json want;
  };
  // null means that the moves can go ahead; otherwise the reply names a problem, with the path as
  // it was typed. The target folder need not exist yet. An item that is no object, such as 5, is
  // treated like one with an empty path.
  const Case cases[] = {
      {json::array(), "moves must be a list of { from, to_folder }"},
      {"Desktop/b.txt", "moves must be a list of { from, to_folder }"},
      {many, "at most 500 files in one go"},
      {json::array({move("Desktop/b.txt", "Documents/new")}), nullptr},
      {json::array({move("Desktop/b.txt", "Documents"), move("desktop/gone.txt", "Documents")}),
       "desktop/gone.txt isn't there"},
      {json::array({move("Desktop", "Documents")}), "Desktop is a whole top folder and stays put"},
      {json::array({move("Desktop/a", "Desktop/a/b")}), "Desktop/a can't go inside itself"},
      {json::array({move("Desktop/b.txt", "~/x")}),
       "Start the path with one of: Desktop, Documents, Downloads, Pictures."},
      {json::array({json(5)}), "Give a folder such as Desktop."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(value("check_moves", {{"moves", c.moves}}), c.want);
  // Checking must not move anything, not even for the lists that passed.
  EXPECT_TRUE(stdfs::exists(desktop() / "b.txt"));
}

TEST_F(WriteTest, RunMovesMovesNumbersAndRecords) {
  write_file(desktop() / "a.txt", "new a");
  write_file(desktop() / "keep.txt", "keep");
  write_file(documents() / "a.txt", "old a");
  // The first move meets a taken name and is numbered. The second would put keep.txt where it
  // already is, so it is passed over without being counted, reported or renamed. The third depends
  // on that, as it still expects keep.txt under its old name.
  json out =
      value("run_moves", {{"moves",
                           {move("Desktop/a.txt", "Documents"), move("Desktop/keep.txt", "Desktop"),
                            move("Desktop/keep.txt", "Pictures/new/deeper")}}});
  EXPECT_EQ(out["text"], "Moved 2 files.");
  EXPECT_EQ(read_file(documents() / "a (2).txt"), "new a");
  EXPECT_EQ(read_file(documents() / "a.txt"), "old a");
  EXPECT_EQ(read_file(pictures() / "new" / "deeper" / "keep.txt"), "keep");
  // "done" keeps the order of the moves and holds the names really used, which undo needs.
  // "created" has only the topmost new folder, "new", and not "deeper".
  EXPECT_EQ(
      out["changes"],
      json({{"done",
             {{{"from", d("a.txt")}, {"to", (documents() / "a (2).txt").string()}},
              {{"from", d("keep.txt")}, {"to", (pictures() / "new/deeper/keep.txt").string()}}}},
            {"created", {(pictures() / "new").string()}}}));
}

TEST_F(WriteTest, RunMovesSummaries) {
  EXPECT_EQ(value("run_moves", {{"moves", json::array()}}),
            json({{"text", "Moved 0 files."},
                  {"changes", {{"done", json::array()}, {"created", json::array()}}}}));
  write_file(desktop() / "one.txt", "1");
  json moves = {move("Desktop/one.txt", "Documents")};
  // Seven missing files are two more than the summary names; after the fifth come an ellipsis and
  // the closing full stop.
  for (int i = 1; i <= 7; ++i)
    moves.push_back(move("Desktop/missing" + std::to_string(i), "Documents"));
  EXPECT_EQ(value("run_moves", {{"moves", moves}})["text"],
            "Moved 1 file. Skipped missing1, missing2, missing3, missing4, missing5\u2026.");
  // A source outside the top folders is skipped by its name, here without the trailing slash, and
  // does not fail the command.
  EXPECT_EQ(value("run_moves", {{"moves", {move("nowhere/", "Documents")}}})["text"],
            "Moved 0 files. Skipped nowhere.");
}

TEST_F(WriteTest, FileOpsSummaries) {
  write_file(desktop() / "in" / "a.txt", "a");
  write_file(desktop() / "in" / "b.txt", "b");
  write_file(desktop() / "in" / "c.txt", "c");
  write_file(desktop() / "in" / "d.txt", "d");
  auto ops = [&](const json& items, const std::string& folder = "Desktop/in") {
    return value("file_ops", {{"folder", folder}, {"ops", items}});
  };
  // "from" may be one name or a list, and "sorted" is taken relative to the given folder. It
  // doesn't exist yet, so making it is part of the sentence.
  json one =
      ops({{{"op", "move"}, {"from", {"a.txt", "b.txt", "c.txt"}}, {"to_folder", "sorted"}}});
  EXPECT_EQ(one["ok"], true);
  EXPECT_EQ(one["text"], "Done, I made the folder and moved or renamed 3 items.");
  EXPECT_EQ(read_file(desktop() / "in" / "sorted" / "b.txt"), "b");

  // "y/z" makes two levels but counts as one folder, so the total is 2.
  EXPECT_EQ(ops({{{"op", "create_folder"}, {"path", "x"}},
                 {{"op", "create_folder"}, {"path", "y/z"}}})["text"],
            "Done, I made 2 folders.");

  // One operation works and three fail. Cleaning turns the new name "?" into nothing, hence "no
  // new name". The sentence gives the first two problems, joined by "; ", and leaves out nope.txt.
  json mixed = ops({{{"op", "move"}, {"from", "d.txt"}, {"to_folder", "Documents"}},
                    {{"op", "delete"}, {"path", "x"}},
                    {{"op", "rename"}, {"path", "x"}, {"new_name", "?"}},
                    {{"op", "move"}, {"from", "nope.txt"}, {"to_folder", "Documents"}}});
  // One failed operation is enough for false, even though d.txt was moved.
  EXPECT_EQ(mixed["ok"], false);
  EXPECT_EQ(mixed["text"],
            "I moved or renamed 1 item, but that isn't something Zolt does to files; no new name.");

  // The file is already in that folder. That is neither a move nor a problem, so the sentence
  // falls back to "nothing matched".
  EXPECT_EQ(ops({{{"op", "move"}, {"from", "sorted/a.txt"}, {"to_folder", "sorted"}}}),
            json({{"ok", false},
                  {"text", "I couldn't do that: nothing matched."},
                  {"changes", {{"done", json::array()}, {"created", json::array()}}}}));
  // A bad base folder is told in the usual reply shape with empty changes, so a caller can read it
  // like any other result.
  EXPECT_EQ(ops(json::array(), "Desktop/../.."),
            json({{"ok", false},
                  {"text",
                   "That is outside the Desktop, Documents, Downloads and Pictures folders, so "
                   "Zolt can't touch it."},
                  {"changes", {{"done", json::array()}, {"created", json::array()}}}}));
}

TEST_F(WriteTest, FileOpsMoveGoesOnPastMissingSources) {
  write_file(desktop() / "a.txt", "a");
  write_file(desktop() / "c.txt", "c");
  // The missing b.txt does not stop c.txt behind it. Names are trimmed before they are reported,
  // and entries that are no text or are empty are dropped without a word.
  json out = value("file_ops", {{"folder", "Desktop"},
                                {"ops",
                                 {{{"op", "move"},
                                   {"from", {"a.txt", " b.txt ", "c.txt", 3, ""}},
                                   {"to_folder", "Documents"}}}}});
  EXPECT_EQ(out["text"], "I moved or renamed 2 items, but b.txt isn't there.");
  EXPECT_TRUE(stdfs::exists(documents() / "c.txt"));
}

TEST_F(WriteTest, FileOpsRunsTwentyItems) {
  json items = json::array();
  // Twenty operations run in one go. The last five of these 25 are left out, and the sentence
  // mentions only what was done.
  for (int i = 0; i < 25; ++i)
    items.push_back({{"op", "create_folder"}, {"path", "f" + std::to_string(i)}});
  EXPECT_EQ(value("file_ops", {{"folder", "Downloads"}, {"ops", items}})["text"],
            "Done, I made 20 folders.");
  EXPECT_TRUE(stdfs::exists(downloads() / "f19"));
  EXPECT_FALSE(stdfs::exists(downloads() / "f20"));
}

TEST_F(WriteTest, RenameTable) {
  write_file(desktop() / "q3.pdf", "p");
  write_file(desktop() / "r.pdf", "r");
  write_file(desktop() / "notes.txt", "n");
  write_file(desktop() / "Makefile", "m");
  write_file(desktop() / "s.pdf", "s");
  write_file(desktop() / "draft.", "d");
  stdfs::create_directory(desktop() / "dir.v1");
  struct Case {
    std::string path;
    std::string new_name;
    std::string result;  // the new name, or the problem
  };
  // A new name without an extension takes over the file's old one: q3.pdf to "Budget" gives
  // "Budget.pdf". For "draft." the old extension is empty, which gives "Final.". Folders keep
  // nothing, so "dir.v1" becomes "dir". A file's own name counts as taken, so renaming notes.txt
  // to itself numbers it.
  const Case cases[] = {
      {"q3.pdf", "Budget", "Budget.pdf"},
      {"r.pdf", "Budget.txt", "Budget.txt"},
      {"notes.txt", "notes.txt", "notes (2).txt"},
      {"Makefile", "Build", "Build"},
      // A name ending in "." has an extension of its own, an empty one.
      {"s.pdf", "Budget.", "Budget."},
      {"draft.", "Final", "Final."},
      {"dir.v1", "dir", "dir"},
      {"gone.txt", "x", "gone.txt isn't there"},
  };
  for (const auto& c : cases) {
    // The source stands under "from" here and under "path" in other tests; rename accepts both.
    json out = value("file_ops",
                     {{"folder", "Desktop"},
                      {"ops", {{{"op", "rename"}, {"from", c.path}, {"new_name", c.new_name}}}}});
    // Problem rows are told apart by how their text ends, so a new problem with other words needs
    // its own branch here.
    if (c.result.ends_with("isn't there")) {
      EXPECT_EQ(out["text"], "I couldn't do that: " + c.result + ".");
    } else {
      EXPECT_EQ(out["changes"]["done"][0]["to"], d(c.result)) << c.path;
    }
  }
}

TEST_F(WriteTest, AFailedMoveSaysSoInOneSentence) {
  auto where = places();
  // file_ops reports a missing source in its own words. Called directly, move_item answers with
  // this one general sentence.
  EXPECT_EQ(
      move_item(where, (desktop() / "gone.txt").string(), (desktop() / "x.txt").string()).error(),
      "That couldn't be moved (is it open somewhere?).");
}

TEST_F(WriteTest, TopFoldersStayPut) {
  const std::string outside =
      "That is outside the Desktop, Documents, Downloads and Pictures folders, so Zolt can't "
      "touch it.";
  // Without a "folder" the paths have to start with a top folder. Both operations fail, each in
  // its own words, and the sentence joins them.
  json out =
      value("file_ops", {{"ops",
                          {{{"op", "rename"}, {"path", "Desktop"}, {"new_name", "Gone"}},
                           {{"op", "move"}, {"from", "Pictures"}, {"to_folder", "Documents"}}}}});
  EXPECT_EQ(out["text"], "I couldn't do that: " + outside + "; Pictures can't go there.");
  // A top folder is refused without being listed as skipped, unlike a missing file.
  EXPECT_EQ(value("run_moves", {{"moves", {move("Downloads", "Documents")}}})["text"],
            "Moved 0 files.");

  // A folder holding a top folder is pinned too.
  stdfs::create_directories(desktop() / "media" / "Pics");
  // Pictures now lies two levels below the Desktop. Moving Desktop/media would take it away from
  // the place the user's settings name.
  write_user_dirs({{"XDG_PICTURES_DIR", "\"$HOME/Desktop/media/Pics\""}});
  EXPECT_EQ(value("check_moves", {{"moves", {move("Desktop/media", "Documents")}}}),
            "Desktop/media is a whole top folder and stays put");
  out = value("file_ops",
              {{"ops", {{{"op", "rename"}, {"path", "Desktop/media"}, {"new_name", "m"}}}}});
  EXPECT_EQ(out["text"], "I couldn't do that: " + outside + ".");
  EXPECT_TRUE(stdfs::is_directory(desktop() / "media" / "Pics"));
}

TEST_F(WriteTest, FileOpsAndUndoRestoreTheExactTree) {
  write_file(desktop() / "inbox" / "a.txt", "a");
  write_file(desktop() / "inbox" / "b.md", "b");
  write_file(desktop() / "inbox" / "sub" / "c.csv", "c");
  write_file(documents() / "a.txt", "other a");
  // Renaming a file needs write permission on its folder and not on the file, so a read-only file
  // has to make the trip as well.
  stdfs::permissions(desktop() / "inbox" / "b.md", stdfs::perms::owner_read);
  auto before = folders();

  // Documents has an a.txt already, so the first operation turns the inbox one into "a (2).txt",
  // and the last operation moves it on by that very name. Operations therefore see the results of
  // those before them. Paths that begin with a top folder ignore the given folder.
  json out = value(
      "file_ops",
      {{"folder", "Desktop/inbox"},
       {"ops",
        {{{"op", "move"}, {"from", {"a.txt", "sub"}}, {"to_folder", "Documents"}},
         {{"op", "rename"}, {"path", "b.md"}, {"new_name", "B final"}},
         {{"op", "create_folder"}, {"path", "Pictures/trip"}},
         {{"op", "move"}, {"from", "Documents/a (2).txt"}, {"to_folder", "Pictures/trip"}}}}});
  ASSERT_EQ(out["ok"], true) << out.dump();
  // The four items are a.txt, sub, b.md and a second time a.txt under its new name.
  EXPECT_EQ(out["text"], "Done, I made the folder and moved or renamed 4 items.");
  // Shows that the snapshot notices the changes; otherwise the comparison after undo would prove
  // nothing.
  EXPECT_NE(folders(), before);

  // The moves have to be undone from last to first: a (2).txt must be back in Documents before its
  // first move can be reversed.
  EXPECT_EQ(value("undo", {{"changes", out["changes"]}}), "Put 4 files back.");
  EXPECT_EQ(folders(), before);
  // Nothing is left at the recorded places, so running undo again does no harm and counts nothing.
  EXPECT_EQ(value("undo", {{"changes", out["changes"]}}), "Put 0 files back.");
}

TEST_F(WriteTest, UndoEdgeCases) {
  write_file(desktop() / "a.txt", "a");
  write_file(desktop() / "b.txt", "b");
  json out =
      value("run_moves",
            {{"moves",
              {move("Desktop/a.txt", "Documents/new"), move("Desktop/b.txt", "Documents/kept")}}});
  // a.txt was deleted meanwhile; b.txt's old place is taken again; kept/ holds something new.
  stdfs::remove(documents() / "new" / "a.txt");
  write_file(desktop() / "b.txt", "newer b");
  write_file(documents() / "kept" / "other.txt", "o");
  // Only b.txt can return. The deleted a.txt is passed over and does not stop the rest.
  EXPECT_EQ(value("undo", {{"changes", out["changes"]}}), "Put 1 file back.");
  // Undo picks a free name too, so the newer b.txt is never overwritten.
  EXPECT_EQ(read_file(desktop() / "b (2).txt"), "b");
  EXPECT_EQ(read_file(desktop() / "b.txt"), "newer b");
  // A folder made by the move goes away once it is empty, while kept/ stays because of the file
  // added later.
  EXPECT_FALSE(stdfs::exists(documents() / "new"));
  EXPECT_TRUE(stdfs::exists(documents() / "kept" / "other.txt"));

  // A former place whose folder is gone is made again.
  write_file(desktop() / "x" / "y.txt", "y");
  out = value("run_moves", {{"moves", {move("Desktop/x/y.txt", "Downloads")}}});
  // remove() takes only empty folders, and x is empty since its one file was moved.
  stdfs::remove(desktop() / "x");
  EXPECT_EQ(value("undo", {{"changes", out["changes"]}}), "Put 1 file back.");
  EXPECT_EQ(read_file(desktop() / "x" / "y.txt"), "y");

  // Undo takes its record from outside, so each level may have the wrong type: the record, the
  // list, an entry or a path. Each is passed over and counts as nothing to put back. Desktop/b.txt
  // does exist, so only the number in "from" keeps that entry from being used.
  for (const json& junk : {json(), json("x"), json({{"done", 5}}),
                           json({{"done", {{{"from", 1}, {"to", "Desktop/b.txt"}}, "x"}}})}) {
    EXPECT_EQ(value("undo", {{"changes", junk}}), "Put 0 files back.");
  }
}

// Puts Pictures on another file system. A plain rename cannot cross from one to the other, so
// moves there have to copy the tree and then remove the source.
class CrossVolumeTest : public WriteTest {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X's, so this must be a string that can be
    // changed.
    std::string pattern = "/dev/shm/zolt-files-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    // Stored before the checks below, because TearDown also runs after a skip and must find the
    // folder to remove.
    other_ = pattern;
    struct stat a {
    }, b{};
    // On one file system a rename would succeed and the copying would go untested, so the test is
    // skipped rather than passed.
    if (::stat(other_.c_str(), &a) != 0 || ::stat(desktop().c_str(), &b) != 0 ||
        a.st_dev == b.st_dev) {
      GTEST_SKIP() << "/dev/shm is on the same file system";
    }
    stdfs::create_directory(other_ / "Pictures");
    write_user_dirs({{"XDG_PICTURES_DIR", "\"" + (other_ / "Pictures").string() + "\""}});
  }
  void TearDown() override {
    if (!other_.empty()) stdfs::remove_all(other_);
  }
  // Stays empty if no temporary folder could be made, which tells TearDown that there is nothing
  // to remove.
  stdfs::path other_;
};

TEST_F(CrossVolumeTest, MovesCopyTreesWithLinksAsLinks) {
  write_file(desktop() / "album" / "one.jpg", "1");
  write_file(desktop() / "album" / "deep" / "two.jpg", "2");
  // The copy must carry the mode over, since a newly made file would not be read-only by itself.
  stdfs::permissions(desktop() / "album" / "one.jpg", stdfs::perms::owner_read);
  // The link leads out of the top folders. Following it while copying would put the secret's
  // content into Pictures.
  stdfs::create_symlink(outside() / "secret.txt", desktop() / "album" / "link");
  json out = value("run_moves", {{"moves", {move("Desktop/album", "Pictures")}}});
  // The album counts as one item, whatever it holds.
  EXPECT_EQ(out["text"], "Moved 1 file.");
  const stdfs::path moved = other_ / "Pictures" / "album";
  EXPECT_FALSE(stdfs::exists(desktop() / "album"));
  EXPECT_EQ(read_file(moved / "deep" / "two.jpg"), "2");
  // The mask leaves the nine read, write and execute bits, so the comparison is about those alone.
  EXPECT_EQ(stdfs::status(moved / "one.jpg").permissions() & stdfs::perms::all,
            stdfs::perms::owner_read);
  EXPECT_EQ(stdfs::read_symlink(moved / "link"), outside() / "secret.txt");
  // Removing the source tree has to delete the link and leave its target as it was.
  EXPECT_EQ(read_file(outside() / "secret.txt"), "outside secret");

  // Going back crosses the file systems again, so undo needs the same copying.
  EXPECT_EQ(value("undo", {{"changes", out["changes"]}}), "Put 1 file back.");
  EXPECT_EQ(read_file(desktop() / "album" / "deep" / "two.jpg"), "2");
}

TEST_F(CrossVolumeTest, AFailedCopyLeavesNothingBehind) {
  write_file(desktop() / "mixed" / "a.txt", "a");
  // A named pipe is neither a file, a folder nor a link, and it has no content to copy. It makes
  // the move of the whole tree fail.
  ASSERT_EQ(mkfifo((desktop() / "mixed" / "pipe").c_str(), 0600), 0);
  auto before = folders();
  json out =
      value("file_ops",
            {{"ops", {{{"op", "move"}, {"from", "Desktop/mixed"}, {"to_folder", "Pictures"}}}}});
  EXPECT_EQ(out["text"], "I couldn't do that: The copy didn't land, so nothing was moved..");
  // The source must be complete, so nothing of it may be removed before the copy has succeeded.
  EXPECT_EQ(folders(), before);
  // The part of the tree that could be copied, such as a.txt, must not stay behind in the target.
  EXPECT_TRUE(stdfs::is_empty(other_ / "Pictures"));
}

}  // namespace
}  // namespace zolt::files::testing
