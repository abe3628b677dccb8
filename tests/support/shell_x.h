#pragma once
// What the tests of the shell and its windows on an X server share: the main
// loop pumped until a condition holds, and the program's shell started on
// $DISPLAY with the window bookkeeping handed to it, as the setup step does.
#include <gtk/gtk.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "desktop/win.h"
#include "shell/shell.h"
#include "surface/commands.h"

namespace zolt::testing {

// Runs the main loop until `done` holds; false when `limit` passes first (the
// limit only keeps a broken test from hanging).
template <typename Pred>
bool pump_until(Pred done, std::chrono::seconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Opens the toolkit on $DISPLAY, creates the shell on the calling thread (the
// main thread from then on) and stores it with win::imp::set_app. The shell
// and its display refresher live until the process ends, like the program's.
inline std::expected<shell::Shell*, std::string> start_shell(shell::ShellConfig config = {}) {
  int argc = 0;
  char** argv = nullptr;
  if (auto opened = shell::open_display(&argc, &argv); !opened)
    return std::unexpected(opened.error());
  if (config.commands == nullptr) {
    static const shell::Table program = commands::program_table();
    config.commands = &program;
  }
  auto created = shell::Shell::create(std::move(config));
  if (!created) return std::unexpected(created.error());
  shell::Shell* app = created->release();
  // Only the first shell is stored, so only the first call starts a refresher.
  static auto* refresher =
      new runtime::OwnedThread(win::imp::set_app(app->main_thread(), shell::window_ops()));
  (void)refresher;
  return app;
}

// Runs an async function body in the page `label` from a thread other than
// the main one (whose loop the program runs) and waits for its JSON answer.
inline std::expected<nlohmann::json, std::string> page_script(
    shell::Shell& app, const std::string& label, std::string body,
    std::chrono::seconds limit = std::chrono::seconds(30)) {
  using Answer = std::expected<nlohmann::json, std::string>;
  auto answer = std::make_shared<std::promise<Answer>>();
  auto future = answer->get_future();
  app.call_script(label, std::move(body), [answer](Answer r) { answer->set_value(std::move(r)); });
  if (future.wait_for(limit) != std::future_status::ready)
    return std::unexpected(std::string("no answer from the page"));
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the page's answer was dropped"));
  }
}

}  // namespace zolt::testing
