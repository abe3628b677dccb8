#pragma once
// Start-up steps whose bodies belong to other modules. Each hook is one small
// function that `run` calls at its place in the sequence; the module that
// builds the step replaces the body in startup_hooks.cpp.
#include <expected>
#include <string>
#include <vector>

namespace zolt::shell {
class Shell;
}  // namespace zolt::shell
namespace zolt::runtime {
class Executor;
}  // namespace zolt::runtime

namespace zolt::app {

struct Running;

// Step 4: Settings::load. Called once, after the first-launch test.
void load_settings();

// Step 7 and 10: the setup step, run once on the main thread when the loop is
// ready; builds the application state, the windows and the threads, and keeps
// them in `running`.
std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, bool first_launch);

}  // namespace zolt::app
