// The tray icon as a GtkStatusIcon: its image is drawn here (a clay disc with
// a paper dot, 32 × 32 RGBA), its presses and releases go to the handler.
#include <gtk/gtk.h>

#include <memory>

#include "surface/tray.h"

namespace zolt::surface {

namespace {

struct Icon {
  std::function<void(const TrayEvent&)> handler;
};

GdkPixbuf* draw_icon() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xb9 / 255.0, 0x55 / 255.0, 0x39 / 255.0);
  cairo_arc(cr, 16, 16, 14, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 0xfb / 255.0, 0xf5 / 255.0);
  cairo_arc(cr, 16, 16, 5, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, 32, 32);
  cairo_surface_destroy(surface);
  return pixbuf;
}

TrayButton button_of(guint button) {
  return button == 1 ? TrayButton::left : button == 2 ? TrayButton::middle : TrayButton::right;
}

gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  TrayEvent e;
  e.kind = event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS
               ? TrayEventKind::double_click
               : TrayEventKind::click;
  e.button = button_of(event->button);
  e.released = event->type == GDK_BUTTON_RELEASE;
  static_cast<Icon*>(data)->handler(e);
  return TRUE;
}

}  // namespace

std::expected<void, std::string> add_tray_icon(const std::string& tooltip,
                                               std::function<void(const TrayEvent&)> handler) {
  GdkPixbuf* image = draw_icon();
  if (image == nullptr) return std::unexpected(std::string("The tray icon could not be drawn."));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(image);
  g_object_unref(image);
  if (icon == nullptr) return std::unexpected(std::string("The tray icon could not be made."));
  gtk_status_icon_set_name(icon, "zolt");
  gtk_status_icon_set_title(icon, "Zolt");
  gtk_status_icon_set_tooltip_text(icon, tooltip.c_str());
  // The icon lives until the program exits; the handler with it.
  auto* box = new Icon{std::move(handler)};
  g_object_set_data_full(G_OBJECT(icon), "zolt-handler", box,
                         [](gpointer p) { delete static_cast<Icon*>(p); });
  g_signal_connect(icon, "button-press-event", G_CALLBACK(on_button), box);
  g_signal_connect(icon, "button-release-event", G_CALLBACK(on_button), box);
  gtk_status_icon_set_visible(icon, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Kept for the life of the process: the icon stays until the program exits.
  static GObject* kept = nullptr;
  if (kept) g_object_unref(kept);
  kept = G_OBJECT(icon);
  return {};
}

}  // namespace zolt::surface
