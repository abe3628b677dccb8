#include "surface/commands.h"

#include <mutex>

#include "shell/shell.h"

namespace zolt::commands {

namespace {
std::mutex state_mutex;
surface::AppState* registered_state = nullptr;
}  // namespace

void set_app_state(surface::AppState* state) {
  std::lock_guard lock(state_mutex);
  registered_state = state;
}

std::expected<surface::AppState*, std::string> state_of(const Call& call) {
  std::lock_guard lock(state_mutex);
  if (registered_state == nullptr)
    return std::unexpected("state not managed for field `state` on command `" + call.name +
                           "`; the application state must be registered before windows exist");
  return registered_state;
}

bool hide_on_close(shell::Shell& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return false;
  if (event.label != "jobs" && event.label != "history" && event.label != "dashboard") return false;
  // Hide after the close request has been refused, from the event loop.
  app.post([&app, label = event.label] {
    if (auto w = app.window(label)) w->hide();
  });
  return true;
}

}  // namespace zolt::commands
