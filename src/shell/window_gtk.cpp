// Program windows: building one with its web view, and the messages a Window
// handle carries to it on the main thread.
#include "shell/assets.h"
#include "shell/page_script.h"
#include "shell/shell_gtk.h"

namespace zolt::shell {

namespace {

// The compiled-in icon as one pixbuf over its static pixels, made once on the
// main thread and shared by every window.
GdkPixbuf* icon_pixbuf() {
  static GdkPixbuf* const icon = [] {
    // The pixbuf reads the pixels in place, without a copy or a free function, so they must
    // outlive it. A row is 32 pixels of 4 RGBA bytes, 128 bytes in all.
    auto pixels = window_icon();
    return gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                    nullptr, nullptr);
  }();
  return icon;
}

}  // namespace

// Builds the window, then the content manager, the view and the signal handlers, starts the page
// load, and enters the record in windows_ at the end. An error is returned only before any widget
// exists, so there is nothing to undo.
std::expected<Window, std::string> GtkShell::create_window(const WindowOptions& o) {
  if (!main_.is_main_thread())
    return std::unexpected(std::string("windows are created on the main thread"));
  if (windows_.contains(o.label))
    return std::unexpected("a window with label `" + o.label + "` already exists");
  // The signal handlers below get this record's address. Moving the unique_ptr into windows_ later
  // leaves the record where it is, so that address holds until on_destroy() erases it.
  auto record = std::make_unique<WindowRecord>();
  record->shell = this;
  record->label = o.label;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = GTK_WINDOW(window);
  gtk_window_set_title(record->window, o.title.c_str());
  gtk_window_set_icon(record->window, icon_pixbuf());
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
  // The visual has to be set before the window is realized further down. Without an RGBA visual on
  // the screen the default one stays. Marking the window app-paintable keeps GTK from drawing the
  // theme's background over the transparency.
  if (o.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Injected at document start, so the script has run before the page's own scripts; subframes do
  // not get it.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kPageScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // The name must equal the detail after `::` in the signal connected next, or on_message() would
  // not be called.
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "zolt", nullptr);
  g_signal_connect(ucm, "script-message-with-reply-received::zolt",
                   G_CALLBACK(&GtkShell::on_message), record.get());

  // Every view is related to a live one, so all pages share one web process.
  WebKitWebView* related = nullptr;
  // Any window with a view will do, and the last one in label order is taken. With none open, the
  // view is made from context_ instead; a related view takes its context from its relative.
  for (auto& [_, other] : windows_)
    if (other->view) related = other->view;
  GtkWidget* view =
      related ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                        "user-content-manager", ucm, nullptr))
              : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                        "user-content-manager", ucm, nullptr));
  // The view holds its own reference by now, so this drops only the one from creation.
  g_object_unref(ucm);
  record->view = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(record->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, grants_microphone(o.label));

  // Opaque white unless the options name a colour. Transparency is applied after parsing, so it
  // wins: an opaque "#202020" with `transparent` set ends with alpha 0.
  GdkRGBA background{1, 1, 1, 1};
  if (o.background) gdk_rgba_parse(&background, o.background->c_str());
  if (o.transparent) background.alpha = 0;
  webkit_web_view_set_background_color(record->view, &background);

  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_policy), record.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load), record.get());
  g_signal_connect(view, "permission-request", G_CALLBACK(&GtkShell::on_permission), record.get());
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

  // The slash is added here, so o.url is given without one: "settings.html" becomes origin()
  // followed by "/settings.html".
  std::string url = origin() + "/" + o.url;
  webkit_web_view_load_uri(record->view, url.c_str());

  // Showing a window does not show its child, so the view is shown separately.
  gtk_widget_show(view);
  // Creates the GDK window even when the program window stays hidden, so that routines needing
  // one, such as x11_window_id(), can work before the first show.
  gtk_widget_realize(window);
  {
    std::lock_guard lock(state_mutex_);
    // Set before the window can be shown, so that it does not overwrite the true that on_map()
    // stores.
    visible_[o.label] = false;
    natives_[o.label] = window;
  }
  if (o.visible) gtk_widget_show(window);
  windows_.emplace(o.label, std::move(record));
  // The handle carries only the shell and the label. Its methods look the record up anew for each
  // call and own nothing of the window.
  return Window(this, o.label);
}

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

// Presenting a window also shows a hidden one and restores a minimized one, so both are left alone
// here. A window without a GDK window counts as not minimized.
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
    // The casts cut toward zero: 10.9 becomes 10 and -10.9 becomes -10.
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
    // An empty region leaves no point that takes input, so clicks reach what lies below. A null
    // region removes the shape, and the whole window takes input again.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(w, empty);
      cairo_region_destroy(empty);
    } else {
      gtk_widget_input_shape_combine_region(w, nullptr);
    }
  });
}

// Sends no delete-event, so subscribers cannot prevent it. on_destroy() frees the record during
// the call, and `r` must not be used after it.
void Window::destroy() const {
  gtk_shell(shell_)->with_window(label_,
                                 [](WindowRecord& r) { gtk_widget_destroy(GTK_WIDGET(r.window)); });
}

std::expected<bool, std::string> Window::is_visible() const {
  GtkShell* shell = gtk_shell(shell_);
  // The main thread asks the widget itself; other threads may not touch GTK and read the cache
  // kept by on_map() and on_unmap(). The two can differ briefly: right after a show the widget
  // answers true while the cache holds false until the map event arrives.
  if (shell->main_thread().is_main_thread()) {
    if (auto* r = shell->find(label_))
      return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(r->window)));
    return std::unexpected("window `" + label_ + "` not found");
  }
  // Tells a hidden window from a label without an entry, as the returned bool alone cannot.
  bool known = false;
  bool visible = shell->cached_visible(label_, &known);
  if (!known) return std::unexpected("window `" + label_ + "` not found");
  return visible;
}

void Window::eval(std::string script) const {
  // The script is moved into the closure, so its text is still there if the call runs later.
  // Length -1 means it ends at the NUL, and without a callback its result and errors are not
  // reported.
  gtk_shell(shell_)->with_window(label_, [script = std::move(script)](WindowRecord& r) {
    webkit_web_view_evaluate_javascript(r.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace zolt::shell
