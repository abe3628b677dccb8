#include "surface/overlays.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "desktop/win.h"
#include "runtime/main_thread.h"
#include "surface/windows.h"

namespace zolt::surface {

namespace {

// The owner of the overlays' capture visibility. Touched only on the main
// thread, so it needs no lock.
CaptureVisibility& owner() {
  static CaptureVisibility state;
  return state;
}

// Brings every overlay in line with the owner's state.
void apply() {
  CaptureVisibility& s = owner();
  const bool painted = s.capturing == 0;
  s.capturable = s.show && painted;
  // Set every time a capture starts: the toolkit may have set the window's
  // shape anew since (a new size brings a new shape).
  const bool repaint = painted != s.painted || !painted;
  const std::vector<shell::NativeWindow> overlays = shell::overlay_windows();
  for (shell::NativeWindow window : overlays) {
    shell::set_capture_hidden(window, !s.capturable);
    if (repaint) set_overlay_painted(window, painted);
  }
  // The other windows kept out of captures (the card and the job chip, by
  // their style) leave the program's own captures the same way.
  for (shell::NativeWindow window : shell::capture_hidden_windows()) {
    if (repaint && std::ranges::find(overlays, window) == overlays.end())
      set_overlay_painted(window, painted);
  }
  s.painted = painted;
}

// Other clients repaint what the overlays uncovered; this margin lets them
// before the grab.
constexpr auto kRepaintMargin = std::chrono::milliseconds(40);

}  // namespace

std::string overlay_url(const OverlayDisplay& d, std::int32_t notch_w, std::int32_t notch_h) {
  auto unsigned_text = [](std::int64_t v) { return std::to_string(v < 0 ? 0 : v); };
  std::string url = "index.html?view=overlay";
  url += "&ox=" + std::to_string(d.x.value_or(0));
  url += "&oy=" + std::to_string(d.y.value_or(0));
  url += "&w=" + unsigned_text(d.w.value_or(1920));
  url += "&h=" + unsigned_text(d.h.value_or(1080));
  url += "&scale=1";
  url += "&nw=" + std::to_string(notch_w);
  url += "&nh=" + std::to_string(notch_h);
  url += "&mac=true";
  return url;
}

std::expected<void, std::string> build_overlays(shell::Shell& app) {
  auto displays = overlay_displays();
  if (!displays) return std::unexpected(displays.error());
  win::imp::refresh_screens();
  for (std::size_t n = 0; n < displays->size(); ++n) {
    const OverlayDisplay& d = (*displays)[n];
    auto x = static_cast<std::int32_t>(d.x.value_or(0));
    auto y = static_cast<std::int32_t>(d.y.value_or(0));
    auto w = static_cast<std::int32_t>(d.w.value_or(1920));
    auto h = static_cast<std::int32_t>(d.h.value_or(1080));
    std::string label = "overlay-" + std::to_string(n);
    auto notch = win::imp::notch_at(x, y).value_or(std::pair(0, 0));

    shell::WindowOptions o = *window_options(label);
    o.url = overlay_url(d, notch.first, notch.second);
    o.position = std::pair(0.0, 0.0);
    auto window = app.create_window(o);
    if (!window) return std::unexpected(window.error());
    window->set_position(x, y);
    window->set_size(w, h);
    window->set_ignore_cursor_events(true);

    if (shell::NativeWindow native = register_program_window(app, label)) {
      win::imp::set_frame(native, x, y, w, h);
      win::imp::set_passive_overlay(native);
      win::imp::show(native);
    }
  }
  // New overlays follow the owner's state (a capture may be running).
  app.post(apply);
  return {};
}

void set_show_in_recordings(runtime::MainThread& main, std::shared_ptr<std::atomic<bool>> flag,
                            bool show) {
  main.run_on_main([flag = std::move(flag), show] {
    flag->store(show);
    owner().show = show;
    apply();
  });
}

std::mutex& capture_lock() {
  static std::mutex lock;
  return lock;
}

CaptureVisibility capture_visibility() {
  return owner();
}

AnalysisCapture::AnalysisCapture(runtime::MainThread& main) : main_(main), lock_(capture_lock()) {
  auto done = std::make_shared<std::promise<void>>();
  auto applied = done->get_future();
  main_.run_on_main([done] {
    ++owner().capturing;
    apply();
    done->set_value();
  });
  try {
    applied.get();
    acknowledged_ = true;
  } catch (const std::future_error&) {
    return;  // the loop has ended: no window is left to hide
  }
  std::this_thread::sleep_for(kRepaintMargin);
}

AnalysisCapture::~AnalysisCapture() {
  if (!acknowledged_) return;
  // Queued in order behind any later capture's request, so the count never
  // drops below the captures that still run.
  main_.run_on_main([] {
    --owner().capturing;
    apply();
  });
}

}  // namespace zolt::surface
