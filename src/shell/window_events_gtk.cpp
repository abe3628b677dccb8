// Window events: the toolkit's window signals handed to the shell's
// subscribers, and the bookkeeping of what is mapped and what is gone.
#include "shell/shell_gtk.h"

namespace zolt::shell {

WindowEventSubscription GtkShell::subscribe_window_events(WindowEventHandler handler) {
  return window_events_.subscribe(std::move(handler));
}

// `prevented` may be null; only on_delete() passes it, since only a close request can be refused.
void GtkShell::send_window_event(WindowRecord& record, WindowEventKind kind, bool* prevented, int x,
                                 int y, int w, int h) {
  WindowEvent event{kind, record.label, x, y, w, h};
  bool prevent = window_events_.send(*this, event);
  if (prevented) *prevented = prevent;
}

// TRUE ends the handling of the event and keeps the window. FALSE lets GTK's default go on to
// destroy it, which leads to on_destroy().
gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  bool prevented = false;
  record->shell->send_window_event(*record, WindowEventKind::close_requested, &prevented);
  return prevented ? TRUE : FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->send_window_event(*record, WindowEventKind::focused);
  return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->send_window_event(*record, WindowEventKind::focus_lost);
  return FALSE;
}

// The position and the size travel together in one moved event.
gboolean GtkShell::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->send_window_event(*record, WindowEventKind::moved, nullptr, event->x, event->y,
                                   event->width, event->height);
  return FALSE;
}

gboolean GtkShell::on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  // The lock is needed because Window::is_visible() reads this state from other threads through
  // cached_visible(), while GTK calls the handler on the main thread.
  std::lock_guard lock(record->shell->state_mutex_);
  record->shell->visible_[record->label] = true;
  return FALSE;
}

gboolean GtkShell::on_unmap(GtkWidget*, GdkEvent*, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  std::lock_guard lock(record->shell->state_mutex_);
  record->shell->visible_[record->label] = false;
  return FALSE;
}

// Runs for a close that was not prevented and for Window::destroy() alike. The order matters:
// subscribers hear of it while the record is still complete, the caches and signal handlers go
// next, and the record goes last.
void GtkShell::on_destroy(GtkWidget* widget, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  GtkShell* self = record->shell;
  // A copy, because erasing the record from windows_ also destroys record->label, which must not
  // serve as the key of that very erase.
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
  // Signals still emitted while the widget is torn down would otherwise call handlers with a
  // pointer to the freed record.
  g_signal_handlers_disconnect_by_data(widget, record);
  // Frees the record, so neither `record` nor a reference to it may be used from here on.
  self->windows_.erase(label);
}

}  // namespace zolt::shell
