#pragma once
// The program's one entry point and the start-up steps it owns.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zolt::shell {
class Shell;
}

namespace zolt::app {

struct Running;

// Run on the main thread right after the setup step succeeded, with the
// program's shell and what it keeps running: lets the embedder of `run` (an
// end-to-end test) watch the program's pages and shared cells. main() passes
// none.
using AfterSetup = std::function<void(shell::Shell&, Running&)>;

// Prepares the process, builds the shell and its facilities, then runs the
// event loop on the calling (main) thread. Answers the exit status; a second
// launch answers 0 once it has handed its arguments over.
int run(int argc, char** argv, AfterSetup after_setup = {});

// Ends the process with `status` once `run` has answered. Threads that a quit
// could not join within its allowance, and short detached ones, may use
// static objects to the last moment, so none is destroyed: the standard
// streams are flushed, a sanitizer build checks for leaks, and the process
// ends at once.
[[noreturn]] void exit_process(int status);

// True when the application folder holds no settings.json whose metadata can
// be read. Creates nothing, reads no content.
bool is_first_launch();
bool is_first_launch_at(const std::filesystem::path& app_dir);

// A later launch of the program reached the running one: opens the dashboard
// and takes the first argument that is a sign-in link.
void on_second_instance(shell::Shell& app, const std::vector<std::string>& args);

// The first argument that is a sign-in link (deep_link::is_auth_link).
const std::string* first_deep_link(const std::vector<std::string>& args);

}  // namespace zolt::app
