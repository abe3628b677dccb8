// The shell on GTK 3 and WebKitGTK 4.1 under X11: its life, the lookups of
// its windows, events and scripts to pages, and the event loop.
#include "shell/shell_gtk.h"

#include <unistd.h>

#include <cstdio>

#include "runtime/panic.h"
#include "shell/assets.h"

namespace zolt::shell {

namespace {

// Holds one list for the process, empty until set_launch_arguments fills it. It is returned by
// reference so that the setter can replace it.
std::vector<std::string>& launch_arguments() {
  static std::vector<std::string> args;
  return args;
}

}  // namespace

// The later initialisers read config_, so it must stay declared ahead of them in the class. A null
// asset table or command table is replaced here by a fallback, so other methods need not test
// those pointers.
GtkShell::GtkShell(ShellConfig config)
    : config_(std::move(config)),
      permissions_(config_.grants),
      assets_(config_.assets ? config_.assets : &AssetTable::embedded()),
      commands_(config_.commands ? config_.commands : &no_commands_) {
  context_.reset(webkit_web_context_new());
  webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // With a development address the pages come from there, so the shell's scheme is not registered
  // and serve is not called.
  if (!config_.dev_url) {
    webkit_web_context_register_uri_scheme(context_.get(), std::string(kScheme).c_str(),
                                           &GtkShell::serve, this, nullptr);
    auto* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                std::string(kScheme).c_str());
  }
  // Rendered once, after the assets are known, because the script hashes come from them; serve
  // sends this same text with each HTML page.
  policy_text_ = page_policy(config_.policy, assets_->script_hashes());
}

// The message queue and the subscribers are shut down first, before window destruction sets off
// further callbacks into a half-dismantled shell.
GtkShell::~GtkShell() {
  main_.close();
  window_events_.clear();
  // Destroying a window erases its record (on_destroy): work on a copy.
  std::vector<GtkWidget*> windows;
  for (auto& [label, record] : windows_)
    windows.push_back(GTK_WIDGET(record->window));
  for (GtkWidget* w : windows)
    gtk_widget_destroy(w);
}

// The keys of visible_ stand for the existing windows, and state_mutex_ guards them for callers on
// any thread. The answer is a snapshot: the window may be gone by the time the handle is used.
std::optional<Window> GtkShell::window(std::string_view label) {
  std::lock_guard lock(state_mutex_);
  if (!visible_.contains(std::string(label))) return std::nullopt;
  return Window(this, std::string(label));
}

std::vector<std::string> GtkShell::labels() const {
  std::lock_guard lock(state_mutex_);
  std::vector<std::string> out;
  for (const auto& [label, _] : visible_)
    out.push_back(label);
  return out;
}

NativeWindow GtkShell::native_window(std::string_view label) {
  std::lock_guard lock(state_mutex_);
  auto it = natives_.find(std::string(label));
  return it == natives_.end() ? nullptr : it->second;
}

// The name and payload are copied into the message, since the caller's string_view may be dead
// when it runs. windows_ is read without a lock, which is why the loop belongs inside the posted
// function.
void GtkShell::emit(std::string_view event, const Json& payload) {
  post([this, event = std::string(event), payload] {
    for (auto& [_, record] : windows_)
      deliver(*record, event, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  post([this, label = std::string(label), event = std::string(event), payload] {
    if (auto* record = find(label)) deliver(*record, event, payload);
  });
}

void GtkShell::call_script(std::string_view label, std::string body, ScriptDone done) {
  post([this, label = std::string(label), body = std::move(body), done = std::move(done)] {
    WindowRecord* record = find(label);
    if (record == nullptr) return done(std::unexpected("window `" + label + "` not found"));
    // The callback is a plain C function pointer and cannot capture, so done travels as a heap
    // object. The unique_ptr in the callback takes it back and frees it on each return path.
    auto* box = new ScriptDone(std::move(done));
    webkit_web_view_call_async_javascript_function(
        record->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            std::string text = error ? error->message : "script failed";
            if (error) g_error_free(error);
            return (*done)(std::unexpected(text));
          }
          GRef<JSCValue> owned(value);
          Json json;
          // An undefined result, as from a script without a return, is not converted and reaches
          // done as JSON null. Parsing has exceptions turned off, because one must not unwind
          // through the toolkit's C code.
          if (!jsc_value_is_undefined(value)) {
            GText text(jsc_value_to_json(value, 0));
            json = Json::parse(text ? text.get() : "null", nullptr, false);
          }
          (*done)(std::move(json));
        },
        box);
  });
}

void GtkShell::set_setup(std::function<std::expected<void, std::string>(Shell&)> setup) {
  setup_ = std::move(setup);
}

void GtkShell::set_before_exit(std::function<void()> fn) {
  before_exit_ = std::move(fn);
}

// Setup is queued rather than called, so it runs inside the loop, and its high priority puts it
// ahead of ordinary sources.
int GtkShell::run() {
  if (setup_) g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::run_setup, this, nullptr);
  running_ = true;
  gtk_main();
  running_ = false;
  return status_;
}

// The status is stored before the loop is told to quit, because run returns it afterwards. The
// before-exit function runs while the message queue is still open.
void GtkShell::exit(int status) {
  post([this, status] {
    status_ = status;
    if (before_exit_) before_exit_();
    main_.close();
    if (running_) gtk_main_quit();
  });
}

void GtkShell::relaunch(const std::filesystem::path& program) {
  post([this, program] {
    if (before_exit_) before_exit_();
    // Cleared so that the exit call below does not run it a second time. It has to run before the
    // spawn, so that what it releases is free for the new process.
    before_exit_ = nullptr;
    std::vector<std::string> args = launch_arguments();
    std::string exe = program.string();
    if (exe.empty()) {
      char self[4096];
      ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
      // readlink adds no terminating zero, so the length it returns sets the end of the path.
      if (n > 0) exe.assign(self, static_cast<std::size_t>(n));
    }
    if (!exe.empty()) {
      if (args.empty()) args.emplace_back();
      // Only the program name changes: {"zolt", "--x"} with the path "/opt/new" starts
      // {"/opt/new", "--x"}. The argv pointers refer into args, which must not change until the
      // spawn returns.
      args[0] = exe;
      std::vector<char*> argv;
      for (auto& a : args)
        argv.push_back(a.data());
      argv.push_back(nullptr);
      GError* error = nullptr;
      if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                         &error)) {
        // A failed start is only reported; the process still goes on to exit with 0.
        std::fprintf(stderr, "zolt: relaunch failed: %s\n", error->message);
        g_error_free(error);
      }
    }
    exit(0);
  });
}

std::expected<void, std::string> GtkShell::open(std::string_view url) {
  return config_.opener ? config_.opener(url) : open_url(url);
}

void GtkShell::with_window(const std::string& label, std::function<void(WindowRecord&)> fn) {
  post([this, label, fn = std::move(fn)] {
    if (auto* record = find(label)) fn(*record);
  });
}

// Sets known to false when the label has no window, which separates that case from a hidden
// window, as both return false.
bool GtkShell::cached_visible(const std::string& label, bool* known) {
  std::lock_guard lock(state_mutex_);
  auto it = visible_.find(label);
  *known = it != visible_.end();
  return *known && it->second;
}

// Uses no lock, so it is meant for functions already running on the main thread. The pointer lasts
// only as long as the window's record.
WindowRecord* GtkShell::find(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::string GtkShell::origin() const {
  return config_.dev_url ? *config_.dev_url : std::string(kOrigin);
}

gboolean GtkShell::run_setup(gpointer data) {
  auto* self = static_cast<GtkShell*>(data);
  auto setup = std::move(self->setup_);
  if (auto done = setup(*self); !done) {
    // A panic cannot unwind through the toolkit's loop: report it, then end.
    runtime::report_panic(runtime::location_text(std::source_location::current()),
                          "Failed to setup app: " + done.error());
    // _Exit skips destructors and does not flush streams, so the report is flushed by hand first.
    std::fflush(nullptr);
    std::_Exit(101);
  }
  return G_SOURCE_REMOVE;
}

// The display is tested before construction, because the constructor already creates toolkit
// objects.
std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellConfig config) {
  if (gdk_display_get_default() == nullptr)
    return std::unexpected(std::string("no display is open"));
  return std::make_unique<GtkShell>(std::move(config));
}

std::expected<void, std::string> open_display(int* argc, char*** argv) {
  // Must come before gtk_init_check, which opens the display; otherwise GDK could choose Wayland
  // in a session that offers it.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv))
    return std::unexpected(std::string(
        "ZOLT needs an X11 display, and none could be opened (is DISPLAY set? Wayland sessions "
        "are not supported)."));
  return {};
}

void set_launch_arguments(std::vector<std::string> args) {
  launch_arguments() = std::move(args);
}

}  // namespace zolt::shell
