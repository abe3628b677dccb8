#pragma once
// The shell on GTK 3 and WebKitGTK 4.1 under X11, shared by its parts: the
// main-thread queue (main_thread_gtk.cpp), the embedded front end's scheme
// (scheme_gtk.cpp), the page bridge (bridge_gtk.cpp), the shell's own
// operations (operations_gtk.cpp), native drags (drag_gtk.cpp), navigation
// (navigation_gtk.cpp), window events (window_events_gtk.cpp), and the
// windows and the loop (shell_gtk.cpp).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace zolt::shell {

class AssetTable;

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GText = std::unique_ptr<char, GFree>;

// Run-on-main over the GLib loop: inline on the main thread, else one FIFO
// queue drained by an idle source; dropped once the loop has ended.
class GtkMainThread final : public runtime::MainThread {
 public:
  GtkMainThread() : owner_(std::this_thread::get_id()) {}

  void run_on_main(std::function<void()> fn) override;
  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }
  void close();

 private:
  static gboolean drain(gpointer data);

  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

class GtkShell;

// One program window: the toolkit's window, its web view, and the events its
// page listens to (by listener id). Main thread only.
struct WindowRecord {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::set<double>, std::less<>> listeners;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;

  std::expected<Window, std::string> create_window(const WindowOptions& o) override;
  std::optional<Window> window(std::string_view label) override;
  std::vector<std::string> labels() const override;
  NativeWindow native_window(std::string_view label) override;
  void emit(std::string_view event, const Json& payload) override;
  void emit_to(std::string_view label, std::string_view event, const Json& payload) override;
  void call_script(std::string_view label, std::string body, ScriptDone done) override;
  runtime::MainThread& main_thread() override { return main_; }
  WindowEventSubscription subscribe_window_events(WindowEventHandler handler) override;
  void set_setup(std::function<std::expected<void, std::string>(Shell&)> setup) override;
  void set_before_exit(std::function<void()> fn) override;
  int run() override;
  void exit(int status) override;
  void relaunch(const std::filesystem::path& program) override;
  const Permissions& permissions() const override { return permissions_; }
  std::string page_policy_text() const override { return policy_text_; }

  const ShellConfig& config() const { return config_; }
  // Opens a URL with the configured opener.
  std::expected<void, std::string> open(std::string_view url);
  // Window operations, by label, on the main thread.
  void with_window(const std::string& label, std::function<void(WindowRecord&)> fn);
  bool cached_visible(const std::string& label, bool* known);
  WindowRecord* find(const std::string& label);
  // Starts a native drag of the files in `item` (a path or a list of paths).
  Result start_drag(WindowRecord& record, const Json& item);

 private:
  // The origin pages are served from: the dev server's or the shell's scheme.
  std::string origin() const;
  bool is_local(WebKitWebView* view) const;

  // --- the bridge (bridge_gtk.cpp) ---
  void deliver(WindowRecord& record, const std::string& event, const Json& payload);
  Reply::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message);
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data);
  void handle_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply);
  void invoke(WindowRecord& record, const Message& msg, Reply answer);

  // --- the shell's own operations (operations_gtk.cpp) ---
  Result shell_operation(WindowRecord& record, std::string_view op, const Json& args);

  // --- serving the embedded front end (scheme_gtk.cpp) ---
  static void serve(WebKitURISchemeRequest* request, gpointer data);

  // --- native drags (drag_gtk.cpp) ---
  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                               gpointer self_ptr);

  // --- navigation (navigation_gtk.cpp) ---
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data);
  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer);
  // Audio-only media requests of the front end's own pages in the windows
  // that test the microphone; every other permission request is refused.
  static gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request,
                                gpointer data);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer);

  // --- window events (window_events_gtk.cpp) ---
  void send_window_event(WindowRecord& record, WindowEventKind kind, bool* prevented = nullptr,
                         int x = 0, int y = 0, int w = 0, int h = 0);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data);
  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data);
  static void on_destroy(GtkWidget* widget, gpointer data);

  static gboolean run_setup(gpointer data);

  ShellConfig config_;
  Permissions permissions_;
  const AssetTable* assets_;
  Table no_commands_;  // a shell given no table serves no commands
  const Table* commands_;
  GRef<WebKitWebContext> context_;
  std::string policy_text_;
  GtkMainThread main_;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  mutable std::mutex state_mutex_;
  std::map<std::string, bool> visible_;
  std::map<std::string, NativeWindow> natives_;
  WindowEvents window_events_;
  std::function<std::expected<void, std::string>(Shell&)> setup_;
  std::function<void()> before_exit_;
  std::vector<std::string> drag_uris_;
  gulong drag_handler_ = 0;
  int status_ = 0;
  bool running_ = false;
};

inline GtkShell* gtk_shell(Shell* shell) {
  return static_cast<GtkShell*>(shell);
}

}  // namespace zolt::shell
