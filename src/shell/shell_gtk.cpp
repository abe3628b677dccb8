// The shell on GTK 3 and WebKitGTK 4.1 under X11.
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "runtime/panic.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/page_script.h"
#include "shell/shell.h"

namespace zolt::shell {

namespace {

using Json = nlohmann::json;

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

  void run_on_main(std::function<void()> fn) override {
    if (is_main_thread()) {
      fn();
      return;
    }
    std::lock_guard lock(mutex_);
    if (closed_) return;
    queue_.push_back(std::move(fn));
    if (!scheduled_) {
      scheduled_ = true;
      // Always a source of the main context: g_main_context_invoke would run
      // the routine on this thread when the main loop is idle.
      GSource* source = g_idle_source_new();
      g_source_set_priority(source, G_PRIORITY_DEFAULT);
      g_source_set_callback(source, &GtkMainThread::drain, this, nullptr);
      g_source_attach(source, g_main_context_default());
      g_source_unref(source);
    }
  }

  bool is_main_thread() const override { return std::this_thread::get_id() == owner_; }

  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    queue_.clear();
  }

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<GtkMainThread*>(data);
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(self->mutex_);
        if (self->queue_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        fn = std::move(self->queue_.front());
        self->queue_.pop_front();
      }
      try {
        fn();
      } catch (...) {
        runtime::report_current_exception(std::source_location::current());
      }
    }
  }

  std::thread::id owner_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  bool scheduled_ = false;
  bool closed_ = false;
};

std::vector<std::string>& launch_arguments() {
  static std::vector<std::string> args;
  return args;
}

class GtkShell;

struct WindowRecord {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::map<std::string, std::set<double>, std::less<>> listeners;
};

std::string js_literal(const Json& value) {
  // JSON text is a JavaScript literal; escape the two separators older
  // engines reject inside strings.
  std::string s = value.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 3, "\xE2\x80\xA8") == 0) {
      out += "\\u2028";
      i += 2;
    } else if (s.compare(i, 3, "\xE2\x80\xA9") == 0) {
      out += "\\u2029";
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

class GtkShell final : public Shell {
 public:
  explicit GtkShell(ShellConfig config)
      : config_(std::move(config)),
        permissions_(config_.grants),
        assets_(config_.assets ? config_.assets : &AssetTable::embedded()),
        commands_(config_.commands ? config_.commands : &no_commands_) {
    context_.reset(webkit_web_context_new());
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    if (!config_.dev_url) {
      webkit_web_context_register_uri_scheme(context_.get(), std::string(kScheme).c_str(),
                                             &GtkShell::serve, this, nullptr);
      auto* security = webkit_web_context_get_security_manager(context_.get());
      webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security,
                                                                  std::string(kScheme).c_str());
    }
    policy_text_ = page_policy(config_.policy, assets_->script_hashes());
  }

  ~GtkShell() override {
    main_.close();
    window_events_ = nullptr;
    // Destroying a window erases its record (on_destroy): work on a copy.
    std::vector<GtkWidget*> windows;
    for (auto& [label, record] : windows_)
      windows.push_back(GTK_WIDGET(record->window));
    for (GtkWidget* w : windows)
      gtk_widget_destroy(w);
  }

  std::expected<Window, std::string> create_window(const WindowOptions& o) override {
    if (!main_.is_main_thread())
      return std::unexpected(std::string("windows are created on the main thread"));
    if (windows_.contains(o.label))
      return std::unexpected("a window with label `" + o.label + "` already exists");
    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->label = o.label;

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    record->window = GTK_WINDOW(window);
    gtk_window_set_title(record->window, o.title.c_str());
    gtk_window_set_default_size(record->window, static_cast<int>(o.width),
                                static_cast<int>(o.height));
    if (o.min_size) {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(o.min_size->first);
      hints.min_height = static_cast<int>(o.min_size->second);
      gtk_window_set_geometry_hints(record->window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (o.position)
      gtk_window_move(record->window, static_cast<int>(o.position->first),
                      static_cast<int>(o.position->second));
    else
      gtk_window_set_position(record->window, GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(record->window, o.decorations);
    gtk_window_set_resizable(record->window, o.resizable);
    gtk_window_set_keep_above(record->window, o.always_on_top);
    gtk_window_set_skip_taskbar_hint(record->window, o.skip_taskbar);
    gtk_window_set_skip_pager_hint(record->window, o.skip_taskbar);
    if (o.all_workspaces) gtk_window_stick(record->window);
    gtk_window_set_focus_on_map(record->window, o.focused);
    if (o.transparent) {
      GdkScreen* screen = gtk_widget_get_screen(window);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zolt", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::zolt",
                     G_CALLBACK(&GtkShell::on_message), record.get());

    // Every view is related to a live one, so all pages share one web process.
    WebKitWebView* related = nullptr;
    for (auto& [_, other] : windows_)
      if (other->view) related = other->view;
    GtkWidget* view =
        related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                          "user-content-manager", ucm, nullptr))
                : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                          "user-content-manager", ucm, nullptr));
    g_object_unref(ucm);
    record->view = WEBKIT_WEB_VIEW(view);

    WebKitSettings* settings = webkit_web_view_get_settings(record->view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

    GdkRGBA background{1, 1, 1, 1};
    if (o.background) gdk_rgba_parse(&background, o.background->c_str());
    if (o.transparent) background.alpha = 0;
    webkit_web_view_set_background_color(record->view, &background);

    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_policy), record.get());
    g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load), record.get());
    g_signal_connect(view, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkShell::on_web_process_gone),
                     nullptr);
    g_signal_connect(window, "delete-event", G_CALLBACK(&GtkShell::on_delete), record.get());
    g_signal_connect(window, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), record.get());
    g_signal_connect(window, "focus-out-event", G_CALLBACK(&GtkShell::on_focus_out), record.get());
    g_signal_connect(window, "configure-event", G_CALLBACK(&GtkShell::on_configure), record.get());
    g_signal_connect(window, "destroy", G_CALLBACK(&GtkShell::on_destroy), record.get());
    g_signal_connect(window, "map-event", G_CALLBACK(&GtkShell::on_map), record.get());
    g_signal_connect(window, "unmap-event", G_CALLBACK(&GtkShell::on_unmap), record.get());

    std::string url =
        config_.dev_url ? *config_.dev_url + "/" + o.url : std::string(kOrigin) + "/" + o.url;
    webkit_web_view_load_uri(record->view, url.c_str());

    gtk_widget_show(view);
    gtk_widget_realize(window);
    {
      std::lock_guard lock(state_mutex_);
      visible_[o.label] = false;
      natives_[o.label] = window;
    }
    if (o.visible) gtk_widget_show(window);
    windows_.emplace(o.label, std::move(record));
    return Window(this, o.label);
  }

  std::optional<Window> window(std::string_view label) override {
    std::lock_guard lock(state_mutex_);
    if (!visible_.contains(std::string(label))) return std::nullopt;
    return Window(this, std::string(label));
  }

  std::vector<std::string> labels() const override {
    std::lock_guard lock(state_mutex_);
    std::vector<std::string> out;
    for (const auto& [label, _] : visible_)
      out.push_back(label);
    return out;
  }

  NativeWindow native_window(std::string_view label) override {
    std::lock_guard lock(state_mutex_);
    auto it = natives_.find(std::string(label));
    return it == natives_.end() ? nullptr : it->second;
  }

  void emit(std::string_view event, const Json& payload) override {
    post([this, event = std::string(event), payload] {
      for (auto& [_, record] : windows_)
        deliver(*record, event, payload);
    });
  }

  void emit_to(std::string_view label, std::string_view event, const Json& payload) override {
    post([this, label = std::string(label), event = std::string(event), payload] {
      if (auto* record = find(label)) deliver(*record, event, payload);
    });
  }

  void call_script(std::string_view label, std::string body, ScriptDone done) override {
    post([this, label = std::string(label), body = std::move(body), done = std::move(done)] {
      WindowRecord* record = find(label);
      if (record == nullptr) return done(std::unexpected("window `" + label + "` not found"));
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
            if (!jsc_value_is_undefined(value)) {
              GText text(jsc_value_to_json(value, 0));
              json = Json::parse(text ? text.get() : "null", nullptr, false);
            }
            (*done)(std::move(json));
          },
          box);
    });
  }

  runtime::MainThread& main_thread() override { return main_; }

  void set_window_event_handler(WindowEventHandler handler) override {
    window_events_ = std::move(handler);
  }

  void set_setup(std::function<std::expected<void, std::string>(Shell&)> setup) override {
    setup_ = std::move(setup);
  }

  void set_before_exit(std::function<void()> fn) override { before_exit_ = std::move(fn); }

  int run() override {
    if (setup_) g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::run_setup, this, nullptr);
    running_ = true;
    gtk_main();
    running_ = false;
    return status_;
  }

  void exit(int status) override {
    post([this, status] {
      status_ = status;
      if (before_exit_) before_exit_();
      main_.close();
      if (running_) gtk_main_quit();
    });
  }

  void relaunch() override {
    post([this] {
      if (before_exit_) before_exit_();
      before_exit_ = nullptr;
      std::vector<std::string> args = launch_arguments();
      char exe[4096];
      ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
      if (n > 0) {
        exe[n] = '\0';
        if (args.empty()) args.emplace_back();
        args[0] = exe;
        std::vector<char*> argv;
        for (auto& a : args)
          argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr,
                           nullptr, &error)) {
          std::fprintf(stderr, "zolt: relaunch failed: %s\n", error->message);
          g_error_free(error);
        }
      }
      exit(0);
    });
  }

  std::expected<void, std::string> open(std::string_view url) {
    return config_.opener ? config_.opener(url) : open_url(url);
  }

  const Permissions& permissions() const override { return permissions_; }
  std::string page_policy_text() const override { return policy_text_; }

  // Window operations, by label, on the main thread.
  void with_window(const std::string& label, std::function<void(WindowRecord&)> fn) {
    post([this, label, fn = std::move(fn)] {
      if (auto* record = find(label)) fn(*record);
    });
  }

  bool cached_visible(const std::string& label, bool* known) {
    std::lock_guard lock(state_mutex_);
    auto it = visible_.find(label);
    *known = it != visible_.end();
    return *known && it->second;
  }

  WindowRecord* find(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
  }

 private:
  bool is_local(WebKitWebView* view) const {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr) return false;
    std::string_view u(uri);
    std::string origin = config_.dev_url ? *config_.dev_url : std::string(kOrigin);
    return u.size() > origin.size() && u.starts_with(origin) && u[origin.size()] == '/';
  }

  void deliver(WindowRecord& record, const std::string& event, const Json& payload) {
    auto it = record.listeners.find(event);
    if (it == record.listeners.end() || it->second.empty()) return;
    std::string js = "window.__ZOLT_DISPATCH__ && window.__ZOLT_DISPATCH__(" + js_literal(event) +
                     ", " + js_literal(payload) + ");";
    webkit_web_view_evaluate_javascript(record.view, js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void send_window_event(WindowRecord& record, WindowEventKind kind, bool* prevented = nullptr,
                         int x = 0, int y = 0, int w = 0, int h = 0) {
    if (!window_events_) return;
    WindowEvent event{kind, record.label, x, y, w, h};
    bool prevent = window_events_(*this, event);
    if (prevented) *prevented = prevent;
  }

  // --- serving the embedded front end ---

  static void serve(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::string_view uri(webkit_uri_scheme_request_get_uri(request));
    std::string origin(kOrigin);
    auto fail = [&](const char* why) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, why);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    if (!uri.starts_with(origin) || (uri.size() > origin.size() && uri[origin.size()] != '/' &&
                                     uri[origin.size()] != '?' && uri[origin.size()] != '#'))
      return fail("asset not found");
    auto path = resolve_asset_path(uri.substr(origin.size()), [self](std::string_view p) {
      return self->assets_->contains(p);
    });
    if (!path) return fail("asset not found");
    std::optional<std::string> bytes = self->assets_->get(*path);
    if (!bytes) return fail("asset could not be read");

    auto size = static_cast<gint64>(bytes->size());
    auto* owned = new std::string(std::move(*bytes));
    GBytes* content = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(content));
    g_bytes_unref(content);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    std::string mime(mime_type(*path));
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", mime.c_str());
    if (path->ends_with(".html"))
      soup_message_headers_append(headers, "Content-Security-Policy", self->policy_text_.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // --- the bridge ---

  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;
  };

  // Settles a page's call on the main thread, whatever thread answers.
  Reply::Sink reply_sink(WebKitScriptMessageReply* reply, JSCValue* message) {
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    return [this, pending](Result result) {
      post([pending, result = std::move(result)] {
        if (result) {
          std::string text = result->dump(-1, ' ', false, Json::error_handler_t::replace);
          GRef<JSCValue> value(jsc_value_new_from_json(pending->context, text.c_str()));
          webkit_script_message_reply_return_value(pending->reply, value.get());
        } else {
          webkit_script_message_reply_return_error_message(pending->reply, result.error().c_str());
        }
      });
    };
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->handle_message(*record, message, reply);
    return TRUE;
  }

  void handle_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply) {
    Reply answer(reply_sink(reply, message));
    GText text(jsc_value_to_json(message, 0));
    Json msg = Json::parse(text ? text.get() : "null", nullptr, false);
    if (!msg.is_object() || !msg.contains("kind") || !msg["kind"].is_string()) {
      answer.settle(std::unexpected(std::string("malformed message")));
      return;
    }
    const std::string kind = msg["kind"];
    const bool local = is_local(record.view);
    if (!local) {
      answer.settle(std::unexpected("pages outside the program may not call " + kind));
      return;
    }
    if (kind == "invoke") return invoke(record, msg, std::move(answer));
    if (kind == "shell") {
      std::string op = msg.value("op", "");
      if (!permissions_.allowed(op, record.label, local))
        return void(answer.settle(std::unexpected(refused_text(op, record.label))));
      return void(answer.settle(shell_operation(record, op, msg.value("args", Json::object()))));
    }
    std::string event = msg.value("event", "");
    if (kind == "listen" || kind == "unlisten") {
      std::string op = "event:" + kind;
      if (!permissions_.allowed(op, record.label, local))
        return void(answer.settle(std::unexpected(refused_text(op, record.label))));
      double id = msg.value("id", 0.0);
      if (kind == "listen") {
        record.listeners[event].insert(id);
      } else if (auto it = record.listeners.find(event); it != record.listeners.end()) {
        it->second.erase(id);
      }
      return void(answer.settle(Json(id)));
    }
    if (kind == "emit") {
      const Json& target = msg["target"];
      std::string op = target.is_string() ? "event:emit_to" : "event:emit";
      if (!permissions_.allowed(op, record.label, local))
        return void(answer.settle(std::unexpected(refused_text(op, record.label))));
      Json payload = msg.value("payload", Json());
      if (target.is_string())
        emit_to(target.get<std::string>(), event, payload);
      else
        emit(event, payload);
      return void(answer.settle(Json()));
    }
    answer.settle(std::unexpected("unknown message " + kind));
  }

  void invoke(WindowRecord& record, const Json& msg, Reply answer) {
    Call call;
    call.name = msg.value("cmd", "");
    call.bytes_payload = msg.value("bytes", false);
    call.args = msg.value("args", Json::object());
    call.window = record.label;
    call.app = this;
    call.reply = answer;
    if (!commands_->allowed(call.name, record.label)) {
      answer.settle(std::unexpected(not_allowed_text(call.name, record.label)));
      return;
    }
    std::string name = call.name;
    if (!dispatch_command(*commands_, std::move(call), config_.executor))
      answer.settle(std::unexpected(not_found_text(name)));
  }

  Result shell_operation(WindowRecord& record, const std::string& op, const Json& args) {
    GtkWindow* w = record.window;
    auto number = [&](const char* key) { return args.value(key, 0.0); };
    if (op == "app:version") return Json(config_.version);
    if (op == "app:name") return Json(config_.product_name);
    if (op == "app:identifier") return Json(config_.identifier);
    if (op == "app:supports_multiple_windows") return Json(true);
    if (op == "window:inner_size" || op == "window:outer_size") {
      int width = 0, height = 0;
      gtk_window_get_size(w, &width, &height);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      return Json{{"width", width * scale}, {"height", height * scale}};
    }
    if (op == "window:outer_position" || op == "window:inner_position") {
      int x = 0, y = 0;
      gtk_window_get_position(w, &x, &y);
      int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
      return Json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "window:scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    if (op == "window:is_visible")
      return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
    if (op == "window:current_monitor") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                                : gdk_display_get_primary_monitor(display);
      if (monitor == nullptr) return Json();
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      int scale = gdk_monitor_get_scale_factor(monitor);
      const char* model = gdk_monitor_get_model(monitor);
      return Json{{"name", model ? model : ""},
                  {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
                  {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
                  {"scaleFactor", scale}};
    }
    if (op == "window:set_size") {
      gtk_window_resize(w, static_cast<int>(number("width")), static_cast<int>(number("height")));
      return Json();
    }
    if (op == "window:set_position") {
      gtk_window_move(w, static_cast<int>(number("x")), static_cast<int>(number("y")));
      return Json();
    }
    if (op == "window:set_min_size") {
      GdkGeometry hints{};
      hints.min_width = static_cast<int>(number("width"));
      hints.min_height = static_cast<int>(number("height"));
      gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
      return Json();
    }
    if (op == "window:center") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
      GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
      if (monitor) {
        GdkRectangle r;
        gdk_monitor_get_workarea(monitor, &r);
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        gtk_window_move(w, r.x + (r.width - width) / 2, r.y + (r.height - height) / 2);
      }
      return Json();
    }
    if (op == "window:show") {
      gtk_widget_show(GTK_WIDGET(w));
      gtk_window_present(w);
      return Json();
    }
    if (op == "window:hide") {
      gtk_widget_hide(GTK_WIDGET(w));
      return Json();
    }
    if (op == "window:minimize") {
      gtk_window_iconify(w);
      return Json();
    }
    if (op == "window:toggle_maximize" || op == "window:internal_toggle_maximize") {
      if (gtk_window_is_maximized(w))
        gtk_window_unmaximize(w);
      else
        gtk_window_maximize(w);
      return Json();
    }
    if (op == "window:set_focus") {
      gtk_window_present(w);
      return Json();
    }
    if (op == "window:set_always_on_top") {
      gtk_window_set_keep_above(w, args.value("value", false));
      return Json();
    }
    if (op == "window:set_shadow") return Json();
    if (op == "window:start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return Json();
    }
    if (op == kOpenUrl) {
      std::string url = args.value("url", "");
      if (auto ok = permissions_.check_open_url(record.label, true, url); !ok)
        return std::unexpected(ok.error());
      if (auto opened = open(url); !opened) return std::unexpected(opened.error());
      return Json();
    }
    if (op == "opener:reveal_item_in_dir") {
      if (auto ok = reveal_in_file_manager(args.value("path", "")); !ok)
        return std::unexpected(ok.error());
      return Json();
    }
    if (op == "drag:start_drag") return start_drag(record, args);
    return std::unexpected(op + " is not available in this shell");
  }

  // Native drag of files out of a window: the files travel as a URI list.
  Result start_drag(WindowRecord& record, const Json& args) {
    std::vector<std::string> uris;
    const Json& item = args.contains("item") ? args["item"] : args["path"];
    auto add = [&](const Json& p) {
      if (!p.is_string()) return;
      GText uri(g_filename_to_uri(p.get<std::string>().c_str(), nullptr, nullptr));
      if (uri) uris.emplace_back(uri.get());
    };
    if (item.is_array())
      for (const auto& p : item)
        add(p);
    else
      add(item);
    if (uris.empty()) return std::unexpected(std::string("nothing to drag"));
    GtkWidget* widget = GTK_WIDGET(record.view);
    static const GtkTargetEntry kTargets[] = {{const_cast<char*>("text/uri-list"), 0, 0}};
    GtkTargetList* targets = gtk_target_list_new(kTargets, 1);
    drag_uris_ = uris;
    if (drag_handler_ == 0)
      drag_handler_ =
          g_signal_connect(widget, "drag-data-get", G_CALLBACK(&GtkShell::on_drag_data_get), this);
    gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
    gtk_target_list_unref(targets);
    return Json();
  }

  static void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                               gpointer self_ptr) {
    auto* self = static_cast<GtkShell*>(self_ptr);
    std::vector<gchar*> list;
    for (auto& u : self->drag_uris_)
      list.push_back(u.data());
    list.push_back(nullptr);
    gtk_selection_data_set_uris(data, list.data());
  }

  // --- navigation: pages never leave the program's front end ---

  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(request);
    GtkShell* self = record->shell;
    std::string origin = self->config_.dev_url ? *self->config_.dev_url : std::string(kOrigin);
    bool inside = uri.starts_with(origin + "/") || uri == origin;
    if (inside && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // A link the user followed goes to the system, within the opener's scope.
    if (webkit_navigation_action_is_user_gesture(action) &&
        self->permissions_.check_open_url(record->label, true, uri))
      (void)self->open(uri);
    return TRUE;
  }

  static void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document has no listeners yet.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowRecord*>(data)->listeners.clear();
  }

  static void on_web_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                  gpointer) {
    // A crashed or killed web process takes every page with it: load them again
    // rather than leave blank windows. A page that asked to end stays ended.
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no browser menu (reload, inspect) in program windows
  }

  // --- window events ---

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    bool prevented = false;
    record->shell->send_window_event(*record, WindowEventKind::close_requested, &prevented);
    return prevented ? TRUE : FALSE;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->send_window_event(*record, WindowEventKind::focused);
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->send_window_event(*record, WindowEventKind::focus_lost);
    return FALSE;
  }

  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->send_window_event(*record, WindowEventKind::moved, nullptr, event->x, event->y,
                                     event->width, event->height);
    return FALSE;
  }

  static gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    std::lock_guard lock(record->shell->state_mutex_);
    record->shell->visible_[record->label] = true;
    return FALSE;
  }

  static gboolean on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    std::lock_guard lock(record->shell->state_mutex_);
    record->shell->visible_[record->label] = false;
    return FALSE;
  }

  static void on_destroy(GtkWidget* widget, gpointer data) {
    auto* record = static_cast<WindowRecord*>(data);
    GtkShell* self = record->shell;
    std::string label = record->label;
    self->send_window_event(*record, WindowEventKind::destroyed);
    forget_window(widget);
    {
      std::lock_guard lock(self->state_mutex_);
      self->visible_.erase(label);
      self->natives_.erase(label);
    }
    // The view and its content manager may outlive the window for a moment
    // (pending script calls hold them): nothing of theirs may reach the record.
    if (record->view) {
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record->view),
                                           record);
      g_signal_handlers_disconnect_by_data(record->view, record);
    }
    g_signal_handlers_disconnect_by_data(widget, record);
    self->windows_.erase(label);
  }

  static gboolean run_setup(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    auto setup = std::move(self->setup_);
    if (auto done = setup(*self); !done) {
      // A panic cannot unwind through the toolkit's loop: report it, then end.
      runtime::report_panic(runtime::location_text(std::source_location::current()),
                            "Failed to setup app: " + done.error());
      std::fflush(nullptr);
      std::_Exit(101);
    }
    return G_SOURCE_REMOVE;
  }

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
  WindowEventHandler window_events_;
  std::function<std::expected<void, std::string>(Shell&)> setup_;
  std::function<void()> before_exit_;
  std::vector<std::string> drag_uris_;
  gulong drag_handler_ = 0;
  int status_ = 0;
  bool running_ = false;
};

GtkShell* gtk_shell(Shell* shell) {
  return static_cast<GtkShell*>(shell);
}

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> Shell::create(ShellConfig config) {
  if (gdk_display_get_default() == nullptr)
    return std::unexpected(std::string("no display is open"));
  return std::make_unique<GtkShell>(std::move(config));
}

std::expected<void, std::string> open_display(int* argc, char*** argv) {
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

// --- Window messages ---

void Window::show() const {
  gtk_shell(shell_)->with_window(label_, [](WindowRecord& r) {
    gtk_widget_show(GTK_WIDGET(r.window));
    gtk_window_present(r.window);
  });
}

void Window::hide() const {
  gtk_shell(shell_)->with_window(label_,
                                 [](WindowRecord& r) { gtk_widget_hide(GTK_WIDGET(r.window)); });
}

void Window::unminimize() const {
  gtk_shell(shell_)->with_window(label_, [](WindowRecord& r) { gtk_window_deiconify(r.window); });
}

void Window::focus() const {
  gtk_shell(shell_)->with_window(label_, [](WindowRecord& r) {
    GtkWidget* w = GTK_WIDGET(r.window);
    GdkWindow* gdk = gtk_widget_get_window(w);
    bool minimized = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
    if (!gtk_widget_get_visible(w) || minimized) return;
    gtk_window_present_with_time(r.window, GDK_CURRENT_TIME);
    activate_app();
  });
}

void Window::set_position(double x, double y) const {
  gtk_shell(shell_)->with_window(label_, [x, y](WindowRecord& r) {
    gtk_window_move(r.window, static_cast<int>(x), static_cast<int>(y));
  });
}

void Window::set_size(double width, double height) const {
  gtk_shell(shell_)->with_window(label_, [width, height](WindowRecord& r) {
    gtk_window_resize(r.window, static_cast<int>(width), static_cast<int>(height));
  });
}

void Window::set_ignore_cursor_events(bool ignore) const {
  gtk_shell(shell_)->with_window(label_, [ignore](WindowRecord& r) {
    GtkWidget* w = GTK_WIDGET(r.window);
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(w, nullptr);
    }
  });
}

void Window::destroy() const {
  gtk_shell(shell_)->with_window(label_,
                                 [](WindowRecord& r) { gtk_widget_destroy(GTK_WIDGET(r.window)); });
}

std::expected<bool, std::string> Window::is_visible() const {
  GtkShell* shell = gtk_shell(shell_);
  if (shell->main_thread().is_main_thread()) {
    if (auto* r = shell->find(label_))
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(r->window)));
    return std::unexpected("window `" + label_ + "` not found");
  }
  bool known = false;
  bool visible = shell->cached_visible(label_, &known);
  if (!known) return std::unexpected("window `" + label_ + "` not found");
  return visible;
}

void Window::eval(std::string script) const {
  gtk_shell(shell_)->with_window(label_, [script = std::move(script)](WindowRecord& r) {
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace zolt::shell
