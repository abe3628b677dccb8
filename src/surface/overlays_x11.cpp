// Overlays on X11: the displays come from RandR, and an overlay stops
// painting through an empty bounding shape.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "surface/desk.h"
#include "surface/overlays.h"

namespace zolt::shell {

std::expected<std::vector<OverlayDisplay>, std::string> overlay_displays() {
  std::vector<desk::Screen> screens = desk::read_screens();
  if (screens.empty()) return std::unexpected(std::string("No X11 display is reachable."));
  std::vector<OverlayDisplay> out;
  for (const desk::Screen& s : screens)
    out.push_back({s.x, s.y, s.w, s.h});
  return out;
}

void set_overlay_painted(NativeWindow window, bool painted) {
  if (window == nullptr || !GTK_IS_WINDOW(window)) return;
  GtkWidget* widget = GTK_WIDGET(window);
  if (painted) {
    gtk_widget_shape_combine_region(widget, nullptr);
  } else {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  }
  gdk_display_sync(gtk_widget_get_display(widget));
}

}  // namespace zolt::shell
