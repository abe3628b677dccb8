#include "app/run.h"

#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "app/context.h"
#include "app/setup.h"
#include "app/startup_hooks.h"
#include "engine/audio/audio_portaudio.h"
#include "foundation/crashlog.h"
#include "foundation/deep_link.h"
#include "foundation/desktop_entry.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "runtime/executor.h"
#include "runtime/panic.h"
#include "runtime/thread.h"
#include "shell/shell.h"
#include "shell/single_instance.h"
#include "surface/commands.h"
#include "surface/permissions.h"
#include "surface/tray.h"
#include "surface/windows.h"
#include "zolt/config.h"
#include "zolt/protocol.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZOLT_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZOLT_LEAK_CHECK 1
#endif
#endif
#ifdef ZOLT_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace zolt::app {

bool is_first_launch_at(const std::filesystem::path& app_dir) {
  return settings::is_first_launch(app_dir);
}

bool is_first_launch() {
  return settings::is_first_launch();
}

const std::string* first_deep_link(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (deep_link::is_auth_link(a)) return &a;
  return nullptr;
}

void on_second_instance(shell::Shell& app, const std::vector<std::string>& args) {
  surface::open_dashboard(app, std::nullopt);
  if (const std::string* link = first_deep_link(args)) {
    deep_link::set_pending_link(*link);
    app.emit(protocol::event::auth_deep_link, *link);
  }
}

namespace {

// What a quit that runs out of time leaves to the threads still winding
// down: the async runtime, what the program keeps running (the command table,
// the owners of the long-lived threads, the application state) and the shell
// are then never destroyed; they stay here, reachable.
struct Lifelong {
  runtime::Executor* executor = nullptr;
  Running* running = nullptr;
  shell::Shell* shell = nullptr;
};
Lifelong lifelong;

// The threads and the work in flight get a few seconds to finish; a task that
// waits on the user (a hearing session while the chord is still held) must not
// hold up a quit.
constexpr auto kQuitGrace = std::chrono::seconds(3);

// Stops and joins the long-lived threads, then the async runtime; true when
// all of it ended within the allowance.
bool finish_work(runtime::ThreadGroup& threads, runtime::Executor& executor) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  // Detached, so it may outlast this; what it uses lives as long as the process.
  bool started = runtime::spawn_detached("zolt-shutdown", [&threads, &executor, done] {
    threads.stop();
    executor.shutdown();
    done->set_value();
  });
  return started && finished.wait_for(kQuitGrace) == std::future_status::ready;
}

std::string current_dir() {
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string() : cwd.string();
}

}  // namespace

int run(int argc, char** argv, AfterSetup after_setup) {
  // 1. Every panic from here on reaches crash.log.
  crashlog::install_panic_hook();
  // The environment is settled while this is the only thread.
  audio::prepare_environment();
  // 2. The TLS library's defaults, before any encrypted connection.
  OPENSSL_init_ssl(0, nullptr);
#ifdef ZOLT_DEVELOPMENT
  // Development builds keep their data key in a private file, never the keyring.
  seal::set_program_identifier(std::string(config::kIdentifier) + ".dev");
#endif
  // 3. The first-launch test, before anything touches the settings.
  const bool first_launch = is_first_launch();
  // 4. The settings.
  load_settings();

  // 5. The shell and its facilities, in order.
  // 5.1 Deep-link intake: links arrive as arguments of a (second) launch.
  std::vector<std::string> args(argv, argv + argc);
  shell::set_launch_arguments(args);
  // 5.2 Single instance: a second launch hands over and exits with 0.
  // Set once the shell exists; read by the instance guard's own thread.
  std::atomic<shell::Shell*> app_slot = nullptr;
  auto instance = shell::SingleInstance::acquire(
      shell::SingleInstance::socket_path(config::kIdentifier), args, current_dir(),
      [&app_slot](std::vector<std::string> second_args, std::string) {
        if (shell::Shell* app = app_slot.load()) on_second_instance(*app, second_args);
      });
  if (!instance) {
    std::fprintf(stderr, "zolt: %s\n", instance.error().c_str());
    return 1;
  }
  if (instance->first == shell::SingleInstance::Outcome::handed_over) return 0;
  // The desktop entry that makes this program the handler of sign-in links,
  // written by the instance that stays.
  if (auto handler = desktop_entry::register_link_handler(); !handler)
    std::fprintf(stderr, "zolt: sign-in links: %s\n", handler.error().c_str());

  if (auto display = shell::open_display(&argc, &argv); !display) {
    std::fprintf(stderr, "zolt: %s\n", display.error().c_str());
    return 1;
  }

  // 8. The application context, on a thread with an 8 MiB stack.
  auto context = context_thread();
  if (!context) runtime::panic(context.error());

  lifelong.executor = new runtime::Executor(2, 4);
  runtime::Executor& executor = *lifelong.executor;
  // The command table, built from the catalogue; the setup step registers the
  // bodies and starts the threads.
  lifelong.running = new Running{commands::program_table(), {}, nullptr};
  Running& running = *lifelong.running;
  shell::ShellConfig config;
  config.policy = context->policy;
  config.grants = context->grants;
  config.assets = context->assets;
  config.executor = &executor;
  config.commands = &running.commands;
  config.product_name = context->config.product_name;
  config.version = context->config.version;
  config.identifier = context->config.identifier;
  config.dev_url = dev_frontend(context->config, std::getenv("ZOLT_DEV_FRONTEND"));
  config.opener = [](std::string_view url) -> std::expected<void, std::string> {
    if (!surface::is_sound_settings_url(url)) return shell::open_url(url);
    if (surface::open_sound_settings()) return {};
    return std::unexpected(std::string("No sound settings program is installed."));
  };

  // 9. The application.
  auto built = shell::Shell::create(std::move(config));
  if (!built) runtime::panic("ZOLT failed to start: " + built.error());
  lifelong.shell = built->release();
  shell::Shell& app = *lifelong.shell;

  // 5.3 opener and 5.4 native drag are part of every page the shell serves.
  // 5.5 and 6: the updater's configuration and its held update are
  // process-wide slots (updater::config, updater::pending), empty until used.
  // 5.6: the login item is the autostart entry the setup step keeps in line.
  // 7. The setup step, the command dispatcher (the program's table), the
  // window-event subscribers: the tray popover's focus loss, then the windows
  // whose close hides them. They last until the loop has ended.
  app.set_setup([&executor, &running, first_launch, after_setup = std::move(after_setup)](
                    shell::Shell& shell) -> std::expected<void, std::string> {
    auto done = setup_app(shell, executor, running, first_launch);
    if (done && after_setup) after_setup(shell, running);
    return done;
  });
  shell::WindowEventSubscription tray_focus =
      app.subscribe_window_events([](shell::Shell& shell, const shell::WindowEvent& event) {
        surface::hide_tray_on_focus_loss(shell, event);
        return false;
      });
  shell::WindowEventSubscription hide_on_close =
      app.subscribe_window_events(commands::hide_on_close);
  auto* guard = instance->second.get();
  app.set_before_exit([guard] { guard->release(); });
  app_slot = &app;

  // 10. The event loop.
  int status = app.run();
  app_slot = nullptr;
  // The guard's thread hands later launches to the shell: it goes first.
  guard->release();
  if (finish_work(running.threads, executor)) {
    // No thread is left that could reach the shell.
    delete std::exchange(lifelong.shell, nullptr);
  }
  return status;
}

void exit_process(int status) {
  std::fflush(nullptr);
#ifdef ZOLT_LEAK_CHECK
  // The check a normal exit would run; it ends the process when it finds one.
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}

}  // namespace zolt::app
