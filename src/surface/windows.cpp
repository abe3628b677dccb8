#include "surface/windows.h"

#include <algorithm>
#include <future>

#include "foundation/text.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

constexpr const char* kPaper = "#FFFBF5";

// The settings shared by the overlay-styled windows: transparent,
// undecorated, kept above, hidden and unfocused at creation, fixed size.
shell::WindowOptions overlay_styled(std::string label, std::string url, double w, double h) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = "ZOLT";
  o.width = w;
  o.height = h;
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.visible = false;
  o.focused = false;
  // GTK keeps a window that is not resizable at least as large as its page's
  // natural size, which would stop the chip and the card from taking their
  // small frames. Nobody can resize these windows anyway: they have no frame
  // and the window manager does not manage them.
  o.resizable = true;
  o.shadow = false;
  return o;
}

// A title-bar-less window the user manages, listed in the taskbar.
shell::WindowOptions managed(std::string label, std::string url, std::string title, double w,
                             double h, double min_w, double min_h) {
  shell::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.width = w;
  o.height = h;
  o.min_size = std::pair(min_w, min_h);
  o.decorations = false;
  o.visible = false;
  return o;
}

std::expected<void, std::string> build(shell::Shell& app, const shell::WindowOptions& o) {
  auto window = app.create_window(o);
  if (!window) return std::unexpected(window.error());
  return {};
}

// Card and job chip: registered and given the interactive overlay style.
std::expected<void, std::string> build_interactive(shell::Shell& app, std::string_view label) {
  auto built = build(app, *window_options(label));
  if (!built) return built;
  if (shell::NativeWindow native = register_program_window(app, label))
    win::imp::set_interactive_overlay(native);
  return {};
}

void bring_forward(shell::Shell& app, std::string_view label,
                   const std::optional<std::string>& job) {
  auto window = app.window(label);
  if (!window) return;
  app.post(shell::activate_app);
  window->unminimize();
  window->show();
  window->focus();
  if (job) app.emit("zolt://focus-job", Json{{"job", *job}});
}

}  // namespace

shell::NativeWindow register_program_window(shell::Shell& app, std::string_view label) {
  shell::NativeWindow native = win::imp::register_window(app.native_window(label));
  if (native) shell::register_window(label, native);
  return native;
}

std::optional<shell::WindowOptions> window_options(std::string_view label) {
  if (shell::is_overlay_label(label)) return overlay_styled(std::string(label), "", 1, 1);
  if (label == "card") return overlay_styled("card", "index.html?view=card", 400, 260);
  if (label == "jobchip") return overlay_styled("jobchip", "index.html?view=jobchip", 340, 76);
  if (label == "tray") {
    shell::WindowOptions o = overlay_styled("tray", "index.html?view=tray", 316, 452);
    o.title = "Zolt";
    o.focused = true;
    o.resizable = false;  // managed by the window manager, at its one size
    return o;
  }
  if (label == "dashboard") {
    shell::WindowOptions o =
        managed("dashboard", "index.html?view=dashboard", "ZOLT", 1160, 760, 980, 680);
    o.transparent = true;
    return o;
  }
  if (label == "jobs") {
    shell::WindowOptions o =
        managed("jobs", "index.html?view=jobs", "Zolt's jobs", 980, 700, 760, 520);
    o.background = kPaper;
    return o;
  }
  if (label == "history") {
    shell::WindowOptions o =
        managed("history", "index.html?view=history", "Zolt's conversations", 860, 680, 620, 460);
    o.background = kPaper;
    return o;
  }
  return std::nullopt;
}

std::expected<void, std::string> build_card_window(shell::Shell& app) {
  return build_interactive(app, "card");
}

std::expected<void, std::string> build_jobchip_window(shell::Shell& app) {
  return build_interactive(app, "jobchip");
}

std::expected<void, std::string> build_dashboard_window(shell::Shell& app, bool visible) {
  shell::WindowOptions o = *window_options("dashboard");
  o.visible = visible;
  return build(app, o);
}

std::expected<void, std::string> build_jobs_window(shell::Shell& app) {
  return build(app, *window_options("jobs"));
}

std::expected<void, std::string> build_history_window(shell::Shell& app) {
  return build(app, *window_options("history"));
}

void open_dashboard(shell::Shell& app, const std::optional<std::string>& job) {
  bring_forward(app, "dashboard", job);
}

void open_jobs(shell::Shell& app, const std::optional<std::string>& job) {
  bring_forward(app, "jobs", job);
}

void open_history(shell::Shell& app) {
  if (!app.window("history")) {
    // Windows are built on the main thread; an async caller waits for it.
    if (app.main_thread().is_main_thread()) {
      (void)build_history_window(app);
    } else {
      auto done = std::make_shared<std::promise<void>>();
      auto finished = done->get_future();
      app.post([&app, done] {
        if (!app.window("history")) (void)build_history_window(app);
        done->set_value();
      });
      try {
        finished.get();
      } catch (const std::future_error&) {
        return;  // the loop has ended
      }
    }
  }
  if (!app.window("history")) return;
  bring_forward(app, "history", std::nullopt);
  app.emit("zolt://history-changed", Json::object());
}

ChipFrame jobchip_frame(const std::optional<win::imp::VisibleFrame>& main, double width,
                        double height) {
  double right = 1920, bottom = 1040, scale = 1;
  if (main) {
    right = double(main->x) + main->w;
    bottom = double(main->y) + main->h;
    scale = main->scale;
  }
  // std::clamp keeps NaN, which trunc_i32 then turns into 0.
  auto clamp = [](double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; };
  std::int32_t w = text::trunc_i32(clamp(width, 40, 480) * scale);
  std::int32_t h = text::trunc_i32(clamp(height, 40, 640) * scale);
  std::int32_t margin = text::trunc_i32(32 * scale);
  auto r = text::trunc_i32(right), b = text::trunc_i32(bottom);
  return {r - w - margin, b - h - margin, w, h};
}

void jobchip_layout(bool visible, double width, double height) {
  shell::NativeWindow chip = shell::window_by_label("jobchip");
  if (chip == nullptr) return;
  if (!visible) return win::imp::hide(chip);
  ChipFrame f = jobchip_frame(win::imp::main_visible_frame(), width, height);
  win::imp::set_frame(chip, f.x, f.y, f.w, f.h);
  win::imp::show(chip);
}

void register_window_commands() {
  using commands::Args;
  using commands::Call;
  using commands::Result;
  commands::register_body("jobchip_layout", [](Call& call) -> Result {
    Args args(call);
    auto visible = args.boolean("visible");
    if (!visible) return std::unexpected(visible.error());
    auto width = args.f64("width");
    if (!width) return std::unexpected(width.error());
    auto height = args.f64("height");
    if (!height) return std::unexpected(height.error());
    jobchip_layout(*visible, *width, *height);
    return nullptr;
  });
  commands::register_body("open_jobs", [](Call& call) -> Result {
    auto job = Args(call).opt_text("job");
    if (!job) return std::unexpected(job.error());
    if (call.app) open_jobs(*call.app, *job);
    return nullptr;
  });
  commands::register_body("open_history", [](Call& call) -> Result {
    if (call.app) open_history(*call.app);
    return nullptr;
  });
}

}  // namespace zolt::surface
