// Overlays on X11: the displays come from RandR, and an overlay stops
// painting through an empty bounding shape set on the X server directly.
#include "desktop/win.h"
#include "surface/overlays.h"

namespace zolt::surface {

std::expected<std::vector<OverlayDisplay>, std::string> overlay_displays() {
  std::vector<win::imp::Screen> screens = win::imp::read_screens();
  if (screens.empty()) return std::unexpected(std::string("No X11 display is reachable."));
  std::vector<OverlayDisplay> out;
  for (const win::imp::Screen& s : screens)
    out.push_back({s.x, s.y, s.w, s.h});
  return out;
}

void set_overlay_painted(shell::NativeWindow window, bool painted) {
  // The X server's own shape: the toolkit keeps no copy it could put back.
  win::imp::set_capture_hidden_x11(shell::x11_window_id(window), !painted);
}

}  // namespace zolt::surface
