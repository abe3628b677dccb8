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

// Step 5.5: the self-updater facility (manifest endpoint and key come from
// the compiled-in configuration).
void add_updater(shell::Shell& app);

// Step 5.6: the login item, started with the single argument "--autostart".
void add_login_item(shell::Shell& app);

// Step 6: updater::Pending registered empty.
void register_update_pending();

// Step 7 and 10: the setup step, run once on the main thread when the loop is
// ready; builds the application state, the windows and the threads, and keeps
// them in `running`.
std::expected<void, std::string> setup_app(shell::Shell& app, runtime::Executor& executor,
                                           Running& running, bool first_launch);

// The deep-link slot of sign-in links (take_auth_link collects it).
void set_pending_link(const std::string& link);

}  // namespace zolt::app
