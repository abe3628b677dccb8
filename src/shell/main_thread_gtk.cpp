// Run-on-main over the GLib loop.
#include "runtime/panic.h"
#include "shell/shell_gtk.h"

namespace zolt::shell {

void GtkMainThread::run_on_main(std::function<void()> fn) {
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

void GtkMainThread::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

gboolean GtkMainThread::drain(gpointer data) {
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

}  // namespace zolt::shell
