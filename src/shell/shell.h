#pragma once
// The webview application shell: program windows with one web view each, the
// bridge that carries commands and events between pages and the native side,
// the embedded front end under the shell's own scheme, and the event loop.
// Platform code lives in the *_gtk.cpp files beside it (shell_gtk.h); this
// header names no toolkit type.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/main_thread.h"
#include "shell/registry.h"
#include "shell/security.h"
#include "shell/window_events.h"

namespace zolt::runtime {
class Executor;
}
namespace zolt::win::imp {
class WindowOps;
}

namespace zolt::shell {

class AssetTable;
class Shell;
class Table;

// The scheme and origin under which the embedded front end is served.
inline constexpr std::string_view kScheme = "zoltapp";
inline constexpr std::string_view kOrigin = "zoltapp://localhost";

// Builder settings of a window.
struct WindowOptions {
  std::string label;
  std::string url = "index.html";  // relative to the front end: "index.html?view=card"
  std::string title;
  double width = 800, height = 600;
  std::optional<std::pair<double, double>> min_size;
  // Logical points, top-left origin; without one the window is centred.
  std::optional<std::pair<double, double>> position;
  std::optional<std::string> background;  // CSS colour of the window and page background
  bool transparent = false;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool all_workspaces = false;
  bool focused = true;  // take the focus when shown
  bool resizable = true;
  bool visible = true;
  bool shadow = true;  // drawn by the compositor on X11, if any: accepted, not applied
};

// A program window, found by label. Every operation travels as one message:
// carried out at once on the main thread, queued from any other thread, and
// dropped when the window is gone or the loop has ended.
class Window {
 public:
  Window(Shell* shell, std::string label) : shell_(shell), label_(std::move(label)) {}
  const std::string& label() const { return label_; }

  void show() const;
  void hide() const;
  void unminimize() const;
  void focus() const;
  void set_position(double x, double y) const;
  void set_size(double width, double height) const;
  void set_ignore_cursor_events(bool ignore) const;
  void destroy() const;
  // Main thread: the live answer; elsewhere the state last seen by the loop.
  std::expected<bool, std::string> is_visible() const;
  // Runs script in the window's page (no answer).
  void eval(std::string script) const;

 private:
  Shell* shell_;
  std::string label_;
};

struct ShellConfig {
  SecurityPolicy policy = default_policy();
  std::vector<WindowGrant> grants = default_grants();
  const AssetTable* assets = nullptr;  // the embedded table when null
  // Development builds load every page from here instead of the embedded table.
  std::optional<std::string> dev_url;
  const Table* commands = nullptr;        // no commands are served when null
  runtime::Executor* executor = nullptr;  // async commands; run inline when null
  std::string product_name, version, identifier;
  // Opens a URL with the system's default application; open_url when unset.
  std::function<std::expected<void, std::string>(std::string_view)> opener;
};

class Shell {
 public:
  using Json = nlohmann::json;

  virtual ~Shell() = default;

  // Creates the shell on the calling thread, which becomes the main thread.
  // The display must have been opened with open_display first.
  static std::expected<std::unique_ptr<Shell>, std::string> create(ShellConfig config);

  // Main thread only.
  virtual std::expected<Window, std::string> create_window(const WindowOptions& options) = 0;
  // The window with this label, when it exists (any thread).
  virtual std::optional<Window> window(std::string_view label) = 0;
  virtual std::vector<std::string> labels() const = 0;
  virtual NativeWindow native_window(std::string_view label) = 0;

  // Runs `body` (the body of an async function) in the page of `label` on the
  // main thread and hands its JSON result, or the error, to `done` there.
  using ScriptDone = std::function<void(std::expected<Json, std::string>)>;
  virtual void call_script(std::string_view label, std::string body, ScriptDone done) = 0;

  // Events to every window, or to one label; only pages that listen get them.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, const Json& payload) = 0;

  // The run-on-main-thread message (FIFO from other threads).
  virtual runtime::MainThread& main_thread() = 0;
  void post(std::function<void()> fn) { main_thread().run_on_main(std::move(fn)); }

  // Adds a subscriber of every window event, after those already there: each
  // sees every event in subscription order, on the main thread, and a close
  // request is prevented when any answers true. The subscription lasts as
  // long as the handle (which may outlive the shell).
  [[nodiscard]] virtual WindowEventSubscription subscribe_window_events(
      WindowEventHandler handler) = 0;
  // Run once on the main thread when the loop is ready; an error is fatal
  // ("Failed to setup app: ...").
  virtual void set_setup(std::function<std::expected<void, std::string>(Shell&)> setup) = 0;
  // Run just before the process relaunches or exits (release the instance socket).
  virtual void set_before_exit(std::function<void()> fn) = 0;

  // Runs the event loop until exit(); answers the exit status.
  virtual int run() = 0;
  virtual void exit(int status) = 0;
  // Starts `program` with the arguments this process was started with, then
  // exits with 0. An empty path starts the running program's file again; an
  // installed update names its own, since /proc/self/exe is the old one.
  virtual void relaunch(const std::filesystem::path& program) = 0;

  virtual const Permissions& permissions() const = 0;
  // The policy sent with every served page.
  virtual std::string page_policy_text() const = 0;
};

// Opens the X11 display for the toolkit; the error is one line for the user.
std::expected<void, std::string> open_display(int* argc, char*** argv);

// The arguments the program was started with, for relaunch.
void set_launch_arguments(std::vector<std::string> args);

// Opener: URLs and files with the default application (never through a shell),
// and revealing a file in the file manager.
std::expected<void, std::string> open_url(std::string_view url);
std::expected<void, std::string> reveal_in_file_manager(std::string_view path);
// Opens a local file with the default application for its type.
std::expected<void, std::string> open_file(std::string_view path);

// Window styles on X11. Passive: kept above, on every workspace, out of the
// taskbar and pager, click-through. Interactive: the same, taking input.
void make_passive_overlay(NativeWindow window);
void make_interactive_overlay(NativeWindow window);
void order_front(NativeWindow window);
void order_out(NativeWindow window);
void set_window_frame(NativeWindow window, double x, double y, double width, double height);
// X11 cannot keep a window out of screen captures: the flag is recorded for
// the program's own capture guard, which stops these windows painting while it
// captures.
void set_capture_hidden(NativeWindow window, bool hidden);
bool capture_hidden(NativeWindow window);
std::vector<NativeWindow> capture_hidden_windows();
void activate_app();
// Lets the page's own transparency show where the web view draws past it.
void clear_webview_background(NativeWindow window);
// The X11 window id of a native window, 0 when not realised.
unsigned long x11_window_id(NativeWindow window);
// The routines above as the window bookkeeping posts them to the main thread:
// what win::imp::set_app takes beside the shell's main thread.
win::imp::WindowOps& window_ops();

}  // namespace zolt::shell
