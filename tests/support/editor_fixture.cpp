/*
 * Runs the editor as a child process and drives it with one-line commands, matching its output
 * lines against the expected answer. Text too free-form for that line protocol comes back through
 * a scratch file, read only after the editor reports "dumped".
 */
#include "support/editor_fixture.h"

#include <signal.h>
#include <unistd.h>

#include "support/temp_dir.h"

namespace zolt::testing {

EditorFixture::EditorFixture(const std::filesystem::path& file, const std::string& title)
    : process_(spawn({std::string(ZOLT_BINARY_DIR) + "/zolt_editor_fixture", title, file.string()},
                     {.env = environment_with({{"NO_AT_BRIDGE", "0"}}),
                      .input = true,
                      .output = true,
                      .parent_death_signal = SIGTERM})) {
  // Stays false if the spawn failed, 20 seconds pass, or the first line is anything else.
  ready_ = process_ && read_line(process_.output(), std::chrono::seconds(20)) == "ready";
}

bool EditorFixture::command(const std::string& line, const std::string& answer) {
  std::string text = line + "\n";
  if (write(process_.input(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    return false;
  // Each line read gets its own 10 seconds, so unrelated output prolongs the wait.
  for (;;) {
    std::optional<std::string> got = read_line(process_.output(), std::chrono::seconds(10));
    if (!got) return false;
    if (*got == answer) return true;
    said.push_back(*got);
  }
}

std::string EditorFixture::text(const std::filesystem::path& scratch) {
  if (!command("dump " + scratch.string(), "dumped")) return "(no answer)";
  return read_file(scratch);
}

std::pair<std::string, std::string> EditorFixture::entries(const std::filesystem::path& scratch) {
  if (!command("dump-entries " + scratch.string(), "dumped")) return {"(no answer)", ""};
  std::string both = read_file(scratch);
  // A NUL separates the two entries: "Ann\0pw" splits into "Ann" and "pw".
  std::size_t nul = both.find('\0');
  if (nul == std::string::npos) return {both, ""};
  return {both.substr(0, nul), both.substr(nul + 1)};
}

}  // namespace zolt::testing
