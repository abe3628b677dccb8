// The shell's own operations on GTK: one table row a name, with the arguments
// it declares and what it does to the calling window.
#include "shell/operations.h"
#include "shell/shell_gtk.h"

namespace zolt::shell {

namespace {

// The window that called, in its shell.
struct Caller {
  // Both references are borrowed for one call: shell_operation builds the Caller on its stack and
  // the operation runs before it returns.
  GtkShell& shell;
  WindowRecord& record;
  GtkWindow* window() const { return record.window; }
  GtkWidget* widget() const { return GTK_WIDGET(record.window); }
};

using Row = Operation<Caller>;

Result version(Caller& c, const OperationArgs&) {
  return Json(c.shell.config().version);
}

Result name(Caller& c, const OperationArgs&) {
  return Json(c.shell.config().product_name);
}

Result identifier(Caller& c, const OperationArgs&) {
  return Json(c.shell.config().identifier);
}

Result yes(Caller&, const OperationArgs&) {
  return Json(true);
}

// Accepted, not carried out (the window's shadow is the compositor's on X11).
Result nothing(Caller&, const OperationArgs&) {
  return Json();
}

// GTK counts in logical pixels, and the scale factor turns them into device pixels: an 800 by 600
// window at scale 2 answers 1600 by 1200. The table uses this for both the inner and the outer
// size.
Result size(Caller& c, const OperationArgs&) {
  int width = 0, height = 0;
  gtk_window_get_size(c.window(), &width, &height);
  int scale = gtk_widget_get_scale_factor(c.widget());
  return Json{{"width", width * scale}, {"height", height * scale}};
}

// Scaled to device pixels as in size: a window at 100, 50 with scale 2 answers 200, 100. Both
// position names in the table lead here.
Result position(Caller& c, const OperationArgs&) {
  int x = 0, y = 0;
  gtk_window_get_position(c.window(), &x, &y);
  int scale = gtk_widget_get_scale_factor(c.widget());
  return Json{{"x", x * scale}, {"y", y * scale}};
}

Result scale_factor(Caller& c, const OperationArgs&) {
  return Json(gtk_widget_get_scale_factor(c.widget()));
}

Result is_visible(Caller& c, const OperationArgs&) {
  return Json(static_cast<bool>(gtk_widget_get_visible(c.widget())));
}

// A window that is not realized has no GDK window yet, so the primary monitor stands in for it. A
// display may have no primary monitor, and then the answer is null.
Result current_monitor(Caller& c, const OperationArgs&) {
  GdkDisplay* display = gtk_widget_get_display(c.widget());
  GdkWindow* gdk = gtk_widget_get_window(c.widget());
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                            : gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) return Json();
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  // The model may be null, and a string cannot be built from a null pointer, so it becomes an
  // empty name. The geometry is scaled to device pixels: 1920 by 1080 at scale 2 answers 3840 by
  // 2160.
  return Json{{"name", model ? model : ""},
              {"position", {{"x", r.x * scale}, {"y", r.y * scale}}},
              {"size", {{"width", r.width * scale}, {"height", r.height * scale}}},
              {"scaleFactor", scale}};
}

// GTK takes whole pixels, so the casts drop the fraction: 800.9 asks for 800. The same holds for
// the position and minimum size below.
Result set_size(Caller& c, const OperationArgs& a) {
  gtk_window_resize(c.window(), static_cast<int>(a.f64("width")),
                    static_cast<int>(a.f64("height")));
  return Json();
}

Result set_position(Caller& c, const OperationArgs& a) {
  gtk_window_move(c.window(), static_cast<int>(a.f64("x")), static_cast<int>(a.f64("y")));
  return Json();
}

// The mask tells GTK to read only the minimum size; the other fields of the zeroed struct are
// ignored.
Result set_min_size(Caller& c, const OperationArgs& a) {
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(a.f64("width"));
  hints.min_height = static_cast<int>(a.f64("height"));
  gtk_window_set_geometry_hints(c.window(), nullptr, &hints, GDK_HINT_MIN_SIZE);
  return Json();
}

// Centers within the work area, which leaves out panels and docks. With an area starting at 0 and
// 1920 wide, a window 800 wide goes to x = 0 + (1920 - 800) / 2 = 560. The sums stay in logical
// pixels throughout, so no scale factor is applied. Without a GDK window or a monitor nothing
// moves, and the call still succeeds.
Result center(Caller& c, const OperationArgs&) {
  GdkDisplay* display = gtk_widget_get_display(c.widget());
  GdkWindow* gdk = gtk_widget_get_window(c.widget());
  GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (monitor) {
    GdkRectangle r;
    gdk_monitor_get_workarea(monitor, &r);
    int width = 0, height = 0;
    gtk_window_get_size(c.window(), &width, &height);
    gtk_window_move(c.window(), r.x + (r.width - width) / 2, r.y + (r.height - height) / 2);
  }
  return Json();
}

// Showing alone may leave the window behind others; presenting it also asks for it to be raised
// and focused.
Result show(Caller& c, const OperationArgs&) {
  gtk_widget_show(c.widget());
  gtk_window_present(c.window());
  return Json();
}

// Hiding does not destroy the window, so its record stays usable and show can bring it back.
Result hide(Caller& c, const OperationArgs&) {
  gtk_widget_hide(c.widget());
  return Json();
}

Result minimize(Caller& c, const OperationArgs&) {
  gtk_window_iconify(c.window());
  return Json();
}

// Chooses by the state GTK last heard of. The window manager carries out the change later, so the
// answer does not confirm the new state.
Result toggle_maximize(Caller& c, const OperationArgs&) {
  if (gtk_window_is_maximized(c.window()))
    gtk_window_unmaximize(c.window());
  else
    gtk_window_maximize(c.window());
  return Json();
}

Result set_focus(Caller& c, const OperationArgs&) {
  gtk_window_present(c.window());
  return Json();
}

Result set_always_on_top(Caller& c, const OperationArgs& a) {
  gtk_window_set_keep_above(c.window(), a.boolean("value"));
  return Json();
}

// The press happened inside the page, so there is no GDK event to take values from. The pointer's
// present root coordinates stand in, with button 1 for the primary button and GDK_CURRENT_TIME for
// the missing timestamp.
Result start_dragging(Caller& c, const OperationArgs&) {
  GdkDisplay* display = gtk_widget_get_display(c.widget());
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(c.window(), 1, x, y, GDK_CURRENT_TIME);
  return Json();
}

// The grant for the operation was checked in handle_message; this second check is on the URL
// itself, for the calling window's label. Its error text goes back to the page unchanged.
Result open_link(Caller& c, const OperationArgs& a) {
  std::string url = a.text("url");
  if (auto ok = c.shell.permissions().check_open_url(c.record.label, true, url); !ok)
    return std::unexpected(ok.error());
  if (auto opened = c.shell.open(url); !opened) return std::unexpected(opened.error());
  return Json();
}

Result reveal_item_in_dir(Caller&, const OperationArgs& a) {
  if (auto ok = reveal_in_file_manager(a.text("path")); !ok) return std::unexpected(ok.error());
  return Json();
}

// The files as one path or a list of paths, under either key.
Result start_drag(Caller& c, const OperationArgs& a) {
  // A null "item" counts as absent, so {"item": null, "path": "/a"} drags "/a". With neither key a
  // null value is passed on, which the shell's start_drag answers with "nothing to drag".
  const Json* item = a.json("item");
  if (item == nullptr) item = a.json("path");
  return c.shell.start_drag(c.record, item ? *item : Json());
}

// The table is built on the first call and never changed afterwards, so the returned span stays
// valid. The argument order in a row decides which error is reported first, and an argument a
// function reads must be declared here, or it reads as empty.
std::span<const Row> operations() {
  constexpr OperationArg width{"width", ArgType::f64}, height{"height", ArgType::f64};
  static const std::vector<Row> table = {
      {op::app_version, {}, &version},
      {op::app_name, {}, &name},
      {op::app_identifier, {}, &identifier},
      {op::app_supports_multiple_windows, {}, &yes},
      {op::window_inner_size, {}, &size},
      {op::window_outer_size, {}, &size},
      {op::window_inner_position, {}, &position},
      {op::window_outer_position, {}, &position},
      {op::window_scale_factor, {}, &scale_factor},
      {op::window_is_visible, {}, &is_visible},
      {op::window_current_monitor, {}, &current_monitor},
      {op::window_set_size, {width, height}, &set_size},
      {op::window_set_position, {{"x", ArgType::f64}, {"y", ArgType::f64}}, &set_position},
      {op::window_set_min_size, {width, height}, &set_min_size},
      {op::window_center, {}, &center},
      {op::window_show, {}, &show},
      {op::window_hide, {}, &hide},
      {op::window_minimize, {}, &minimize},
      {op::window_toggle_maximize, {}, &toggle_maximize},
      {op::window_internal_toggle_maximize, {}, &toggle_maximize},
      {op::window_set_focus, {}, &set_focus},
      {op::window_set_always_on_top, {{"value", ArgType::boolean}}, &set_always_on_top},
      {op::window_set_shadow, {}, &nothing},
      {op::window_start_dragging, {}, &start_dragging},
      {op::opener_open_url, {{"url", ArgType::text}}, &open_link},
      {op::opener_reveal_item_in_dir, {{"path", ArgType::text}}, &reveal_item_in_dir},
      {op::drag_start_drag,
       {{"item", ArgType::json, true}, {"path", ArgType::json, true}},
       &start_drag},
  };
  return table;
}

}  // namespace

// Does not check the grant for the operation itself; handle_message does that before calling. A
// name with no row is answered with the unavailable text.
Result GtkShell::shell_operation(WindowRecord& record, std::string_view op, const Json& args) {
  Caller caller{*this, record};
  return run_operation(operations(), op, args, caller);
}

}  // namespace zolt::shell
