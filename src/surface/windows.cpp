#include "surface/windows.h"

#include <algorithm>
#include <future>
#include <iterator>

#include "foundation/text.h"
#include "surface/commands.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

// What sets a window apart beyond its page and size. Every program window
// starts hidden and without a title bar.
enum Trait : unsigned {
  kTransparent = 1u << 0,
  kOnTop = 1u << 1,
  kNoTaskbar = 1u << 2,
  kTakesFocus = 1u << 3,  // focused when shown
  kFixedSize = 1u << 4,
  kShadow = 1u << 5,
};

// Overlay-styled: transparent, kept above, out of the taskbar, unfocused at
// creation. GTK keeps a window that is not resizable at least as large as its
// page's natural size, which would stop the chip and the card from taking
// their small frames; nobody can resize these windows anyway: they have no
// frame and the window manager does not manage them.
constexpr unsigned kOverlayStyle = kTransparent | kOnTop | kNoTaskbar;
// A title-bar-less window the user manages, listed in the taskbar.
constexpr unsigned kManagedStyle = kTakesFocus | kShadow;

constexpr std::string_view kPaper = "#FFFBF5";

struct WindowRow {
  std::string_view label;  // "overlay-*" stands for every overlay label
  std::string_view url;
  std::string_view title;
  double width, height;
  double min_width, min_height;  // 0: no minimum
  std::string_view background;   // empty: the page's own
  unsigned traits;
};

constexpr WindowRow kWindowRows[] = {
    {"overlay-*", "", "ZOLT", 1, 1, 0, 0, "", kOverlayStyle},
    {"card", "index.html?view=card", "ZOLT", 400, 260, 0, 0, "", kOverlayStyle},
    {"jobchip", "index.html?view=jobchip", "ZOLT", 340, 76, 0, 0, "", kOverlayStyle},
    // Managed by the window manager, at its one size.
    {"tray", "index.html?view=tray", "Zolt", 316, 452, 0, 0, "",
     kOverlayStyle | kTakesFocus | kFixedSize},
    {"dashboard", "index.html?view=dashboard", "ZOLT", 1160, 760, 980, 680, "",
     kManagedStyle | kTransparent},
    {"jobs", "index.html?view=jobs", "Zolt's jobs", 980, 700, 760, 520, kPaper, kManagedStyle},
    {"history", "index.html?view=history", "Zolt's conversations", 860, 680, 620, 460, kPaper,
     kManagedStyle},
    // The permission alert and guide: shown and placed by the program.
    {"alert", "index.html?view=alert", "Zolt", 480, 96, 0, 0, "", kOverlayStyle},
    {"permhelp", "index.html?view=permhelp", "Zolt", 350, 258, 0, 0, "", kOverlayStyle},
    // The tour's remote places and shows itself; its page carries the preview flag.
    {"tour", "index.html?view=tourctl&preview=0", "Zolt", 560, 84, 0, 0, "",
     kOverlayStyle | kTakesFocus},
};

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
  if (job) app.emit(protocol::event::focus_job, Json{{"job", *job}});
}

}  // namespace

shell::NativeWindow register_program_window(shell::Shell& app, std::string_view label) {
  shell::NativeWindow native = win::imp::register_window(app.native_window(label));
  if (native) shell::register_window(label, native);
  return native;
}

std::optional<shell::WindowOptions> window_options(std::string_view label) {
  const WindowRow* row = std::ranges::find_if(kWindowRows, [&](const WindowRow& s) {
    return s.label == label || (s.label == "overlay-*" && shell::is_overlay_label(label));
  });
  if (row == std::end(kWindowRows)) return std::nullopt;
  auto has = [&](Trait trait) { return (row->traits & trait) != 0; };
  shell::WindowOptions o;
  o.label = std::string(label);
  o.url = row->url;
  o.title = row->title;
  o.width = row->width;
  o.height = row->height;
  if (row->min_width > 0) o.min_size = std::pair(row->min_width, row->min_height);
  if (!row->background.empty()) o.background = std::string(row->background);
  o.transparent = has(kTransparent);
  o.decorations = false;
  o.always_on_top = has(kOnTop);
  o.skip_taskbar = has(kNoTaskbar);
  o.focused = has(kTakesFocus);
  o.resizable = !has(kFixedSize);
  o.visible = false;
  o.shadow = has(kShadow);
  return o;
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
  app.emit(protocol::event::history_changed, Json::object());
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

std::optional<ChipFrame> jobchip_shown() {
  auto own = win::imp::own_frame(shell::window_by_label("jobchip"));
  if (!own) return std::nullopt;
  return ChipFrame{own->x, own->y, own->w, own->h};
}

void jobchip_layout(bool visible, double width, double height) {
  shell::NativeWindow chip = shell::window_by_label("jobchip");
  if (chip == nullptr) return;
  if (!visible) return win::imp::hide(chip);
  ChipFrame f = jobchip_frame(win::imp::main_visible_frame(), width, height);
  win::imp::set_frame(chip, f.x, f.y, f.w, f.h);
  win::imp::show(chip);
}

void register_window_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::jobchip_layout>(
      table, state, [](AppState&, bool visible, double width, double height) -> Result {
        jobchip_layout(visible, width, height);
        return nullptr;
      });
  commands::register_body<command::open_jobs>(
      table, state,
      [](AppState&, shell::Shell& app, const std::optional<std::string>& job) -> Result {
        open_jobs(app, job);
        return nullptr;
      });
  commands::register_body<command::open_history>(table, state,
                                                 [](AppState&, shell::Shell& app) -> Result {
                                                   open_history(app);
                                                   return nullptr;
                                                 });
}

}  // namespace zolt::surface
