// Native window styles and routines on X11 (through GDK). Every routine runs
// on the main thread; callers elsewhere post it.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <mutex>
#include <set>

#include "desktop/win.h"
#include "shell/shell.h"

namespace zolt::shell {

namespace {

GtkWindow* as_window(NativeWindow window) {
  return window && GTK_IS_WINDOW(window) ? GTK_WINDOW(window) : nullptr;
}

std::mutex capture_mutex;
std::set<NativeWindow>& capture_hidden_set() {
  static std::set<NativeWindow> set;
  return set;
}

void overlay_common(GtkWindow* w) {
  // Overlays bypass the window manager: a managed window sits in a frame that
  // would swallow the clicks a passive overlay lets through, and the manager
  // could stack other windows over it. An override-redirect window stays where
  // it is raised (order_front raises it again whenever it is shown).
  GtkWidget* widget = GTK_WIDGET(w);
  gtk_widget_realize(widget);
  if (GdkWindow* gdk = gtk_widget_get_window(widget)) {
    bool mapped = gtk_widget_get_mapped(widget);
    if (mapped) gtk_widget_hide(widget);
    gdk_window_set_override_redirect(gdk, TRUE);
    if (mapped) gtk_widget_show(widget);
  }
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_stick(w);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_accept_focus(w, FALSE);
  set_capture_hidden(w, true);
}

}  // namespace

void make_passive_overlay(NativeWindow window) {
  GtkWindow* w = as_window(window);
  if (!w) return;
  overlay_common(w);
  // An empty input shape lets every pointer event through to what lies below.
  cairo_region_t* empty = cairo_region_create();
  gtk_widget_input_shape_combine_region(GTK_WIDGET(w), empty);
  cairo_region_destroy(empty);
}

void make_interactive_overlay(NativeWindow window) {
  GtkWindow* w = as_window(window);
  if (!w) return;
  overlay_common(w);
  gtk_widget_input_shape_combine_region(GTK_WIDGET(w), nullptr);
  gtk_widget_add_events(GTK_WIDGET(w), GDK_POINTER_MOTION_MASK);
}

void order_front(NativeWindow window) {
  GtkWindow* w = as_window(window);
  if (!w) return;
  gtk_widget_show(GTK_WIDGET(w));
  if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w))) gdk_window_raise(gdk);
}

void order_out(NativeWindow window) {
  if (GtkWindow* w = as_window(window)) gtk_widget_hide(GTK_WIDGET(w));
}

void set_window_frame(NativeWindow window, double x, double y, double width, double height) {
  GtkWindow* w = as_window(window);
  if (!w) return;
  gtk_window_move(w, static_cast<int>(x), static_cast<int>(y));
  gtk_window_resize(w, std::max(1, static_cast<int>(width)), std::max(1, static_cast<int>(height)));
}

void set_capture_hidden(NativeWindow window, bool hidden) {
  if (!window) return;
  std::lock_guard lock(capture_mutex);
  if (hidden)
    capture_hidden_set().insert(window);
  else
    capture_hidden_set().erase(window);
}

bool capture_hidden(NativeWindow window) {
  std::lock_guard lock(capture_mutex);
  return capture_hidden_set().contains(window);
}

unsigned long x11_window_id(NativeWindow window) {
  GtkWindow* w = as_window(window);
  if (!w) return 0;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

std::vector<NativeWindow> capture_hidden_windows() {
  std::lock_guard lock(capture_mutex);
  return {capture_hidden_set().begin(), capture_hidden_set().end()};
}

void clear_webview_background(NativeWindow window) {
  GtkWindow* w = as_window(window);
  if (!w) return;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
  if (!child || !WEBKIT_IS_WEB_VIEW(child)) return;
  GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(child), &clear);
}

void activate_app() {
  // X11 has no application activation; presenting a window already asks the
  // window manager for focus with the current time.
}

win::imp::WindowOps& window_ops() {
  struct Routines final : win::imp::WindowOps {
    void make_passive_overlay(NativeWindow w) override { shell::make_passive_overlay(w); }
    void make_interactive_overlay(NativeWindow w) override { shell::make_interactive_overlay(w); }
    void order_front_regardless(NativeWindow w) override { order_front(w); }
    void order_out(NativeWindow w) override { shell::order_out(w); }
    void set_capture_hidden(NativeWindow w, bool hidden) override {
      shell::set_capture_hidden(w, hidden);
    }
    void apply_frame(NativeWindow w, std::int32_t x, std::int32_t y, std::int32_t width,
                     std::int32_t height) override {
      set_window_frame(w, x, y, width, height);
    }
    void clear_page_background(NativeWindow w) override { clear_webview_background(w); }
  };
  static Routines routines;
  return routines;
}

}  // namespace zolt::shell
