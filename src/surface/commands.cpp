/*
 * Runtime half of the command bridge: the templates in the header call in here for the checks that
 * need no template. A call passes the state check first, then the settings reader turns JSON into
 * a typed value. Each failure comes back as text and stops the call before its body runs.
 */
#include "surface/commands.h"

namespace zolt::commands {

std::expected<surface::AppState*, std::string> state_of(const Call& call,
                                                        surface::AppState* state) {
  if (state == nullptr)
    return std::unexpected("state not managed for field `state` on command `" + call.name +
                           "`; the application state must be registered before windows exist");
  return state;
}

namespace detail {

std::expected<settings::Settings, std::string> Decoded<ParamKind::settings>::read(
    const Args& a, std::string_view k) {
  auto value = a.json(k);
  if (!value) return std::unexpected(value.error());
  auto read = settings::Settings::from_arg(*value);
  // The bridge's own error passes unchanged above; only a rejected conversion is wrapped with the
  // key.
  if (!read) return std::unexpected(a.invalid(k, read.error()));
  return read;
}

std::expected<std::optional<settings::Settings>, std::string>
Decoded<ParamKind::settings>::read_optional(const Args& a, std::string_view k) {
  auto value = a.opt_json(k);
  if (!value) return std::unexpected(value.error());
  // An absent argument is a success holding an empty optional, so the body still runs.
  if (!*value) return std::optional<settings::Settings>();
  auto read = settings::Settings::from_arg(**value);
  if (!read) return std::unexpected(a.invalid(k, read.error()));
  return std::optional(std::move(*read));
}

std::string missing_app_text(std::string_view command) {
  return "command " + std::string(command) + " was called without the application";
}

std::string missing_window_text(std::string_view command) {
  return "command " + std::string(command) + " was called from outside a window";
}

}  // namespace detail

bool hide_on_close(shell::Shell& app, const shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::close_requested) return false;
  if (event.label != "jobs" && event.label != "history" && event.label != "dashboard") return false;
  // Hide after the close request has been refused, from the event loop.
  app.post([&app, label = event.label] {
    // The label is copied because the task runs after this handler has returned, and the window is
    // looked up again since it may be gone by then.
    if (auto w = app.window(label)) w->hide();
  });
  return true;
}

}  // namespace zolt::commands
