#pragma once
// The small GTK editor the tests type into (tests/desktop/fixtures/
// editor_fixture.cpp), run on $DISPLAY with the accessibility bridge on: a
// text view with a Control+G go-to-line entry, a "Name" entry and a
// "Password" entry. Commands go to its standard input and wait for the
// answer; whatever else it says meanwhile ("goto-open", "goto N") is kept.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"

namespace zolt::testing {

class EditorFixture {
 public:
  // Opens `file` in a window titled `title`; ready() once the text view has
  // the focus.
  EditorFixture(const std::filesystem::path& file, const std::string& title);

  bool ready() const { return ready_; }
  pid_t pid() const { return process_.pid(); }

  // Sends a command line and waits up to 10 s for the `answer` line.
  bool command(const std::string& line, const std::string& answer);
  // Gives "text", "name" or "password" the focus.
  bool focus(const std::string& which) { return command("focus " + which, "focused"); }
  // Replaces the text view's text with the file's.
  bool load(const std::filesystem::path& file) {
    return command("load " + file.string(), "loaded");
  }
  // The text view's text, written through `scratch` (a file the caller owns).
  std::string text(const std::filesystem::path& scratch);
  // The Name entry's text and the Password entry's, the same way.
  std::pair<std::string, std::string> entries(const std::filesystem::path& scratch);

  // Lines it said that answered no command, oldest first.
  std::vector<std::string> said;

 private:
  Process process_;
  bool ready_ = false;
};

}  // namespace zolt::testing
