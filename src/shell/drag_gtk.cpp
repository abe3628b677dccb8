// Native drags of files out of a window: the files travel as a URI list.
#include "shell/shell_gtk.h"

namespace zolt::shell {

// Takes one path or an array of paths. Entries that are not strings, or that GLib cannot turn into
// a URI (a relative path, for one), are skipped; only an empty outcome is an error.
Result GtkShell::start_drag(WindowRecord& record, const Json& item) {
  std::vector<std::string> uris;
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
  // Kept in the shell because GTK asks for the data through on_drag_data_get later, after this
  // call has returned.
  drag_uris_ = uris;
  if (drag_handler_ == 0)
    drag_handler_ =
        g_signal_connect(widget, "drag-data-get", G_CALLBACK(&GtkShell::on_drag_data_get), this);
  gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, 1, nullptr, -1, -1);
  gtk_target_list_unref(targets);
  return Json();
}

void GtkShell::on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                                gpointer self_ptr) {
  auto* self = static_cast<GtkShell*>(self_ptr);
  std::vector<gchar*> list;
  for (auto& u : self->drag_uris_)
    list.push_back(u.data());
  // GTK expects a null-terminated array. The pointers borrow from drag_uris_, which must stay
  // unchanged until the call below has copied them.
  list.push_back(nullptr);
  gtk_selection_data_set_uris(data, list.data());
}

}  // namespace zolt::shell
