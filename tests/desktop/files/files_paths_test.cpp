// Top folders, path resolution, names and folder creation.
#include <gtest/gtest.h>

#include "desktop/files/files_fixture.h"

namespace zolt::files::testing {
namespace {

// Checks how text becomes an absolute path inside the top folders, and how names there are
// cleaned, numbered and made into folders. Tests built on PathsTest arrange folders in the
// fixture's home. Those that resolve paths take a picture of the top folders with places() and
// hand it to the function under test. That picture is not refreshed by itself, so a test that
// changes a top folder midway calls places() again. Error texts are compared word for word.
constexpr const char* kOutside =
    "That is outside the Desktop, Documents, Downloads and Pictures folders, so Zolt can't touch "
    "it.";

class PathsTest : public FilesHome {};

TEST_F(PathsTest, RootsComeFromTheUserFoldersInTheFixedOrder) {
  stdfs::create_directories(home() / "Schreibtisch");
  // The inner quotes belong to the value: entries in the XDG user-dirs file are quoted strings
  // that may start with $HOME.
  write_user_dirs({{"XDG_DESKTOP_DIR", "\"$HOME/Schreibtisch\""}});
  auto found = roots();
  // This has to be an ASSERT, since the indexes below would read past the end of a shorter list.
  ASSERT_EQ(found.size(), 4u);
  // The name shown stays "Desktop" though the folder on disk is Schreibtisch; only the path
  // follows the user's setting.
  EXPECT_EQ(found[0].name, "Desktop");
  EXPECT_EQ(found[0].path, (home() / "Schreibtisch").string());
  EXPECT_EQ(found[1].name, "Documents");
  EXPECT_EQ(found[2].name, "Downloads");
  EXPECT_EQ(found[3].name, "Pictures");
  EXPECT_EQ(found[3].path, pictures().string());
  EXPECT_EQ(output_folder(), (documents() / "Zolt").string());
}

TEST_F(PathsTest, MissingOrHomeFoldersAreNotTopFolders) {
  // Desktop set to the home folder itself (how a user folder is switched off)
  // falls through to OneDrive/Desktop; Pictures is missing everywhere.
  stdfs::remove(desktop());
  stdfs::remove(pictures());
  stdfs::create_directories(home() / "OneDrive" / "Desktop");
  write_user_dirs({{"XDG_DESKTOP_DIR", "\"$HOME/\""}, {"XDG_PICTURES_DIR", "\"/nowhere\""}});
  auto found = roots();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].path, (home() / "OneDrive" / "Desktop").string());
  EXPECT_EQ(found[2].name, "Downloads");
  // The sentence is built from the folders found, so Pictures is not offered here. With all four
  // present it lists four names, as in ResolveTable.
  EXPECT_EQ(resolve(places(), "notes.txt").error(),
            "Start the path with one of: Desktop, Documents, Downloads.");
}

TEST_F(PathsTest, ASymlinkedTopFolderIsItsTarget) {
  stdfs::remove(documents());
  stdfs::create_directories(outside() / "docs");
  stdfs::create_directory_symlink(outside() / "docs", documents());
  auto where = places();
  // Index 1 is Documents by the fixed order. The stored root is the link's target, so later
  // containment checks compare real paths.
  EXPECT_EQ(where.roots[1].path, (outside() / "docs").string());
  EXPECT_EQ(resolve(where, "Documents/a.txt").value(), (outside() / "docs" / "a.txt").string());
  // secret.txt lies beside docs, not in it: linking Documents to docs opens that folder alone and
  // not its parent.
  EXPECT_EQ(resolve(where, (outside() / "secret.txt").string()).error(), kOutside);

  // A top folder linked to the home folder would open all of it.
  stdfs::remove(documents());
  stdfs::create_directory_symlink(home(), documents());
  where = places();
  for (const auto& root : where.roots)
    EXPECT_NE(root.name, "Documents");
  // With no Documents root left, the reports folder falls back to the home folder.
  EXPECT_EQ(output_folder(), (home() / "Zolt").string());
}

TEST_F(PathsTest, ResolveTable) {
  auto where = places();
  const std::string d = desktop().string();
  struct Case {
    std::string text;
    std::string path;  // empty when an error is expected
    std::string error;
  };
  // A path that starts with a top folder's name ignores case and takes "\" as a separator, while
  // an absolute path is matched exactly. Dots are worked out before the containment check:
  // "Desktop/./a/../b" becomes d/b, but "Desktop/../secret.txt" climbs to the home folder and is
  // refused. Targets need not exist, and the wide space U+3000 counts as blank.
  const Case cases[] = {
      {"desktop", d, ""},
      {"DESKTOP/notes", d + "/notes", ""},
      {"Desktop\\notes\\a.txt", d + "/notes/a.txt", ""},
      {"/Desktop/notes", d + "/notes", ""},
      {"  Desktop/x  ", d + "/x", ""},
      {"Desktop/./a/../b", d + "/b", ""},
      {"Desktop/new/deeper/file.md", d + "/new/deeper/file.md", ""},
      {(pictures() / "p.png").string(), (pictures() / "p.png").string(), ""},
      {"", "", "Give a folder such as Desktop."},
      {" \t\u3000", "", "Give a folder such as Desktop."},
      {"~/Desktop", "", "Start the path with one of: Desktop, Documents, Downloads, Pictures."},
      {"notes.txt", "", "Start the path with one of: Desktop, Documents, Downloads, Pictures."},
      {"Desktop/../../etc", "", kOutside},
      {"Desktop/../secret.txt", "", kOutside},
      {"/etc/passwd", "", kOutside},
      {home().string(), "", kOutside},
      // Linux names are case-sensitive and may hold "\": neither is a way out.
      {(home() / "DESKTOP" / "x").string(), "", kOutside},
      {home().string() + "/Desktop\\x", "", kOutside},
      {(home() / "Desktop2").string(), "", kOutside},
  };
  for (const auto& c : cases) {
    auto got = resolve(where, c.text);
    if (c.path.empty()) {
      EXPECT_EQ(err(got), c.error) << c.text;
    } else {
      EXPECT_EQ(val(got), c.path) << c.text;
    }
  }
}

TEST_F(PathsTest, ResolveInTakesRelativePathsFromTheBase) {
  auto where = places();
  // This test never makes Projects: relative paths are joined to the base without the folder being
  // there.
  std::optional<std::string> base = (desktop() / "Projects").string();
  EXPECT_EQ(resolve_in(where, "notes.txt", base), (desktop() / "Projects" / "notes.txt").string());
  EXPECT_EQ(resolve_in(where, "Documents/x", base), (documents() / "x").string());
  // Only a whole first component counts as a top folder. "documentsX" merely begins like one, so
  // it stays relative to the base.
  EXPECT_EQ(resolve_in(where, "documentsX/y", base),
            (desktop() / "Projects" / "documentsX" / "y").string());
  // From Desktop/Projects two steps up reach the home folder, so the base gives no way around the
  // containment check.
  EXPECT_EQ(err(resolve_in(where, "../../secret.txt", base)), kOutside);
  EXPECT_EQ(err(resolve_in(where, "notes.txt", std::nullopt)),
            "Start the path with one of: Desktop, Documents, Downloads, Pictures.");
}

TEST_F(PathsTest, TheReportsFolderIsAllowedEvenInTheHomeFolder) {
  // Without Documents the reports folder is home()/Zolt, which lies in none of the top folders and
  // so needs permission of its own.
  stdfs::remove(documents());
  auto where = places();
  ASSERT_EQ(where.output, (home() / "Zolt").string());
  EXPECT_EQ(resolve(where, (home() / "Zolt" / "r.md").string()),
            (home() / "Zolt" / "r.md").string());
  EXPECT_EQ(err(resolve(where, (home() / "Zolt2").string())), kOutside);

  // A reports folder that is a link out of its parent opens nothing.
  stdfs::create_directory_symlink(outside(), home() / "Zolt");
  where = places();
  EXPECT_FALSE(where.reports);
  EXPECT_EQ(err(resolve(where, (home() / "Zolt" / "secret.txt").string())), kOutside);
}

TEST_F(PathsTest, ContainmentRespectsComponentBoundaries) {
  EXPECT_TRUE(is_within("/a/desktop", "/a/desktop/"));
  EXPECT_TRUE(is_within("/a/desktop/x", "/a/desktop"));
  // A plain prefix comparison would accept this one; the match must end at a "/" or at the end of
  // the path.
  EXPECT_FALSE(is_within("/a/desktop2", "/a/desktop"));
  EXPECT_FALSE(is_within("/a/Desktop/x", "/a/desktop"));
  // "/" already ends in a separator, so a check that simply appended another would look for "//"
  // and match nothing.
  EXPECT_TRUE(is_within("/anything", "/"));
  auto where = places();
  EXPECT_TRUE(is_root(where, desktop().string() + "/"));
  EXPECT_FALSE(is_root(where, (desktop() / "a").string()));
  // The home folder is no top folder itself but holds them, so moving it would carry them along.
  // is_pinned covers that case, is_root does not.
  EXPECT_TRUE(is_pinned(where, home().string()));
}

TEST(FileNames, CleanNameTable) {
  // The part after the last "/" is kept, forbidden and control characters are dropped, then blanks
  // are trimmed: "  ../Reports/Q3: plan?.md " gives "Q3: plan?.md " and then "Q3 plan.md". A
  // backslash is dropped, not treated as a separator. "..:" shows that the test for ".." must
  // follow the dropping. An empty result means no usable name.
  const std::pair<std::string, std::string> cases[] = {
      {"  ../Reports/Q3: plan?.md ", "Q3 plan.md"},
      {"a/b/", "b"},
      {"???", ""},
      {"", ""},
      {"..", ""},
      {"a/..", ""},
      {"..:", ""},
      {"x\n.txt", "x.txt"},
      {"tab\there\x7f\u0085.md", "tabhere.md"},
      {"Caf\u00e9 \u2014 \u65e5\u672c.txt", "Caf\u00e9 \u2014 \u65e5\u672c.txt"},
      {"a\\b|c*d\"e<f>g.csv", "abcdefg.csv"},
  };
  for (const auto& [text, want] : cases)
    EXPECT_EQ(clean_name(text), want) << text;
}

TEST(FileNames, FileNameAndExtension) {
  EXPECT_EQ(file_name("/a/b.txt"), "b.txt");
  EXPECT_EQ(file_name("/a/b/"), "b");
  EXPECT_EQ(file_name("/"), "");
  EXPECT_EQ(file_name("/a/.."), "");
  EXPECT_EQ(extension("/a/Photo.JPG"), "jpg");
  EXPECT_EQ(extension("/a/archive.tar.gz"), "gz");
  // A dot at the very start marks a hidden file and does not begin an extension.
  EXPECT_EQ(extension("/a/.profile"), "");
  EXPECT_EQ(extension("/a/Makefile"), "");
  // Lower-casing covers letters beyond ASCII too.
  EXPECT_EQ(extension("/a/\u00c9T\u00c9.\u00c9XT"), "\u00e9xt");
}

TEST_F(PathsTest, FreeNameTable) {
  write_file(desktop() / "report.html", "");
  write_file(desktop() / "report (2).html", "");
  write_file(desktop() / "notes", "");
  write_file(desktop() / "archive.tar.gz", "");
  write_file(desktop() / ".profile", "");
  write_file(desktop() / "draft.", "");
  // The link's target does not exist, so a check that follows links would call this name free.
  stdfs::create_symlink(desktop() / "nowhere", desktop() / "dangling.txt");
  auto where = places();
  const std::string d = desktop().string() + "/";
  // Numbers start at 2 and go up until a name is free: "report.html" and "report (2).html" are
  // taken, so 3 is next.
  EXPECT_EQ(free_name(where, desktop(), "report.html"), d + "report (3).html");
  EXPECT_EQ(free_name(where, desktop(), "notes"), d + "notes (2)");
  // The number goes before the last extension only, which splits "tar.gz".
  EXPECT_EQ(free_name(where, desktop(), "archive.tar.gz"), d + "archive.tar (2).gz");
  EXPECT_EQ(free_name(where, desktop(), ".profile"), d + ".profile (2)");
  EXPECT_EQ(free_name(where, desktop(), "draft."), d + "draft (2).");
  EXPECT_EQ(free_name(where, desktop(), "fresh.md"), d + "fresh.md");
  // A dangling link still occupies its name.
  EXPECT_EQ(free_name(where, desktop(), "dangling.txt"), d + "dangling (2).txt");
}

TEST_F(PathsTest, EnsureFolderRecordsTheTopmostFolderItMade) {
  auto where = places();
  FileChanges changes;
  ASSERT_TRUE(ensure_folder(where, (desktop() / "a" / "b" / "c").string(), changes));
  EXPECT_TRUE(stdfs::is_directory(desktop() / "a" / "b" / "c"));
  // One entry covers the whole new chain, because b and c lie inside a.
  EXPECT_EQ(changes.created, std::vector<std::string>{(desktop() / "a").string()});

  write_file(desktop() / "file", "x");
  // Whatever already exists at the path counts as success, even a plain file, and nothing is
  // recorded for it.
  ASSERT_TRUE(ensure_folder(where, (desktop() / "file").string(), changes));
  ASSERT_TRUE(ensure_folder(where, (desktop() / "a" / "b").string(), changes));
  EXPECT_EQ(changes.created.size(), 1u);

  EXPECT_EQ(err(ensure_folder(where, (desktop() / "file" / "x").string(), changes)),
            "Couldn't make that folder.");
}

}  // namespace
}  // namespace zolt::files::testing
