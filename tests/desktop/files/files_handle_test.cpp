// The request envelope: operations, ids, the moves switch and the roots.
#include <gtest/gtest.h>

#include "desktop/files/files_fixture.h"

namespace zolt::files::testing {
namespace {

// Checks what surrounds each operation: how a request is recognised, how its id is echoed, how the
// allowFiles setting blocks moves, and whether the reply can be sent as text. Tests call handle
// directly when the envelope or the settings matter, and otherwise use the fixture's helpers,
// which fill in a fixed id and empty settings.
class HandleTest : public FilesHome {};

TEST_F(HandleTest, UnknownOperationsEchoTheId) {
  // Operation names match exactly, including case; a number or null is answered like an unknown
  // name.
  for (const json& op : {json("List"), json("LIST"), json("delete"), json(3), json()}) {
    json request = {{"t", "fs"}, {"id", "abc"}, {"op", op}};
    EXPECT_EQ(
        handle(request, json::object()),
        json(
            {{"t", "fs_result"}, {"id", "abc"}, {"ok", false}, {"error", "Unknown file request."}}))
        << op;
  }
  // A request that is not an object has no id to echo, so null is returned.
  EXPECT_EQ(handle(json::array({1, 2}), json::object()),
            json({{"t", "fs_result"},
                  {"id", nullptr},
                  {"ok", false},
                  {"error", "Unknown file request."}}));
}

TEST_F(HandleTest, IdsComeBackUnchanged) {
  for (const json& id : {json(42), json("x-1"), json({{"a", {1, 2}}}), json(nullptr)}) {
    EXPECT_EQ(handle({{"id", id}, {"op", "roots"}}, json::object())["id"], id);
  }
  json reply = handle({{"op", "roots"}}, json::object());
  // Needed before the next line, since operator[] on a non-const json would insert a null and hide
  // a missing key.
  ASSERT_TRUE(reply.contains("id"));
  EXPECT_TRUE(reply["id"].is_null());
}

TEST_F(HandleTest, RootsListsThePresentTopFolders) {
  stdfs::remove(downloads());
  // Downloads is left out, while the output folder is reported even though it has not been
  // created.
  EXPECT_EQ(value("roots"), json({{"roots",
                                   {{"Desktop", desktop().string()},
                                    {"Documents", documents().string()},
                                    {"Pictures", pictures().string()}}},
                                  {"output", (documents() / "Zolt").string()}}));
}

TEST_F(HandleTest, ArgumentsOfTheWrongTypeReadAsMissing) {
  EXPECT_EQ(error("list", {{"folder", 5}}), "Give a folder such as Desktop.");
  EXPECT_EQ(handle({{"op", "list"}, {"args", "Desktop"}}, json::object())["error"],
            "Give a folder such as Desktop.");
  // These braces build an object, not a list, and the complaint comes back as a successful value.
  EXPECT_EQ(value("check_moves", {{"moves", {{"from", "x"}}}}),
            "moves must be a list of { from, to_folder }");
}

TEST_F(HandleTest, TheMovesSwitch) {
  write_file(desktop() / "a.txt", "a");
  const json off = {{"allowFiles", false}};
  const json moves = {{"moves", {{{"from", "Desktop/a.txt"}, {"to_folder", "Documents"}}}}};
  // file_ops gets no folder or ops here, yet the switch still answers, so it is checked before the
  // arguments.
  for (const char* op : {"run_moves", "file_ops"}) {
    json reply = handle({{"id", 1}, {"op", op}, {"args", moves}}, off);
    EXPECT_EQ(reply["error"], "Moving files is switched off in Zolt's settings.");
  }
  EXPECT_TRUE(stdfs::exists(desktop() / "a.txt"));
  for (const char* op : {"check_moves", "write", "undo", "list", "read", "roots"}) {
    // Some of these fail for other reasons, such as a missing folder; only the switch's sentence
    // is ruled out.
    EXPECT_NE(handle({{"op", op}, {"args", moves}}, off).value("error", ""),
              "Moving files is switched off in Zolt's settings.")
        << op;
  }
  // Only the boolean false refuses.
  for (const json& ui : {json({{"allowFiles", "false"}}), json({{"allowFiles", 0}}), json(),
                         json({{"allowFiles", true}})}) {
    EXPECT_EQ(handle({{"op", "run_moves"}, {"args", {{"moves", json::array()}}}}, ui)["ok"], true);
  }
}

TEST_F(HandleTest, RepliesAreValidUtf8WhateverTheBytes) {
  write_file(desktop() / "\xff\xfe.txt", "x");
  json reply =
      call("file_ops",
           {{"folder", "Desktop"},
            {"ops", {{{"op", "move"}, {"from", "\xff\xfe.txt"}, {"to_folder", "Documents"}}}}});
  EXPECT_NO_THROW(reply.dump()) << "reply must be valid UTF-8";
  // Each invalid byte becomes one U+FFFD, so two bytes give two.
  EXPECT_EQ(reply["value"]["changes"]["done"][0]["to"],
            (documents() / "\uFFFD\uFFFD.txt").string());
  // The file kept its bytes.
  EXPECT_TRUE(stdfs::exists(documents() / "\xff\xfe.txt"));
  // \xc3 opens a two-byte sequence that never finishes, and the reply must still serialise.
  EXPECT_NO_THROW(call("read", {{"path", "Desktop/\xc3"}}).dump());
}

}  // namespace
}  // namespace zolt::files::testing
