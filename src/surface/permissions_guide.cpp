/*
 * Leads the user to a permission's switch by placing a panel beside the settings window that was
 * just launched. Starting a guide stores its state and hands the waiting to a detached thread,
 * which polls the window list, computes the placement and posts the panel to the main thread. Each
 * start or end raises a generation number in the shared slot. The thread and its posted task
 * compare their own number with it, so a guide that was ended or replaced stops instead of showing
 * its panel late.
 */
#include "surface/permissions_guide.h"

#include <cairo.h>
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "foundation/text.h"
#include "shell/registry.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/windows.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

constexpr std::int32_t kPanelW = 350, kPanelH = 258;
// Sixty looks have 59 gaps of 100 ms between them, so the search sleeps for at most 5.9 s.
constexpr int kLooks = 60;
constexpr auto kLookGap = std::chrono::milliseconds(100);
constexpr auto kSettle = std::chrono::milliseconds(350);
constexpr const char* kIconName = "zolt-drag-icon-64.png";

struct GuideSlot {
  std::mutex mutex;
  std::optional<GuideState> state;
  std::uint64_t generation = 0;  // moves on at every start and end
};

GuideSlot& guide_slot() {
  static GuideSlot slot;
  return slot;
}

std::uint64_t store(std::optional<GuideState> state) {
  GuideSlot& slot = guide_slot();
  std::lock_guard lock(slot.mutex);
  slot.state.swap(state);
  // Raised under the same lock as the swap, so the returned number belongs to exactly this state.
  return ++slot.generation;
}

bool still_current(std::uint64_t generation) {
  GuideSlot& slot = guide_slot();
  std::lock_guard lock(slot.mutex);
  return slot.generation == generation;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking unsigned char matters: std::tolower is undefined for negative values, which a plain
  // char can hold for bytes above 127.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::optional<win::imp::Bounds> settings_window(const LaunchedSettings& launched) {
  for (const win::imp::Row& row : win::imp::rows())
    if (row.layer == 0 && is_settings_app(row, launched))
      return win::imp::Bounds{row.left, row.top, row.right, row.bottom};
  return std::nullopt;
}

// A clay disc with a paper dot, 64 x 64 RGBA, as PNG bytes.
std::string icon_png() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0xb9 / 255.0, 0x55 / 255.0, 0x39 / 255.0);
  cairo_arc(cr, 32, 32, 29, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1.0, 0xfb / 255.0, 0xf5 / 255.0);
  cairo_arc(cr, 32, 32, 10, 0, 2 * G_PI);
  cairo_fill(cr);
  cairo_destroy(cr);
  std::string bytes;
  cairo_surface_write_to_png_stream(
      surface,
      [](void* out, const unsigned char* data, unsigned int length) {
        // Cairo may deliver the PNG in several pieces, so each is appended.
        static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
      },
      &bytes);
  cairo_surface_destroy(surface);
  return bytes;
}

// Main thread: the panel made on first use, placed, told and shown.
void show_permhelp(shell::Shell& app, const GuideState& state, std::int32_t left,
                   std::int32_t top) {
  if (!app.window("permhelp")) {
    if (!app.create_window(*window_options("permhelp"))) return;
    (void)register_program_window(app, "permhelp");
  }
  shell::NativeWindow native = shell::window_by_label("permhelp");
  if (native != nullptr) win::imp::set_frame_now(native, left, top, kPanelW, kPanelH);
  // The event goes out even without a native handle; only the placing and showing depend on it.
  app.emit_to("permhelp", protocol::event::permhelp, to_json(state));
  if (native != nullptr) win::imp::show(native);
}

Json rect_json(const std::optional<GuideRect>& r) {
  if (!r) return nullptr;
  return {{"x", r->x}, {"y", r->y}, {"w", r->w}, {"h", r->h}};
}

void place(shell::Shell& app, GuideState state, std::optional<LaunchedSettings> launched,
           std::uint64_t generation) {
  std::optional<win::imp::Bounds> found;
  // Nothing launched: there is no window to wait for.
  for (int look = 0; launched && look < kLooks && !found; ++look) {
    if (look > 0) std::this_thread::sleep_for(kLookGap);
    // Checked after every sleep, so an ended or replaced guide gives up within about one gap.
    if (!still_current(generation)) return;
    found = settings_window(*launched);
  }
  GuidePlacement at;
  if (found) {
    std::this_thread::sleep_for(kSettle);
    // A window may still move or resize while it opens, so its bounds are read again after the
    // pause. If it is no longer listed, the first bounds stand.
    if (auto again = settings_window(*launched)) found = again;
    std::int32_t x = found->left, w = found->right - found->left;
    // The display is chosen by a point at the window's middle, 10 below its top edge: a window
    // from 1800 to 2600 is looked up at x 2200.
    at = place_guide(*found, win::imp::screen_at(x + w / 2, found->top + 10));
  } else {
    auto [px, py] = win::imp::pointer();
    at = place_guide_at_pointer(px, py);
  }
  // A guide ended meanwhile (the panel closed, the tour over) shows nothing.
  if (!still_current(generation)) return;
  app.post([&app, state, at, generation] {
    // end_guide can run between the post and this task, so the number is compared once more on the
    // main thread.
    if (still_current(generation)) show_permhelp(app, state, at.left, at.top);
  });
  app.emit(protocol::event::guide, Json{{"rect", rect_json(at.rect)}, {"kind", state.kind}});
}

}  // namespace

Json to_json(const GuideState& state) {
  return {{"kind", state.kind}, {"appPath", state.app_path}, {"iconPath", state.icon_path}};
}

// On a 1920 x 1080 display at 0,0, a window spanning 100 to 900 across and 100 to 700 down puts
// the panel at 918,170. Its rect is x 388, y 200, 480 wide and 260 high, the height being clamped
// from 440.
GuidePlacement place_guide(const win::imp::Bounds& window,
                           const std::optional<win::imp::Screen>& display) {
  std::int32_t x = window.left, y = window.top;
  std::int32_t w = window.right - window.left, h = window.bottom - window.top;
  GuidePlacement at;
  if (!display) {
    at.left = x + w + 18;
    at.top = y + 70;
  } else {
    const auto& d = *display;
    at.left = x + w + 18;
    // 368 is the panel's 350 plus the gap of 18. A window from 1000 to 1800 on a 1920 wide display
    // would need 2168, beyond 1912, so the panel goes left, to 632.
    if (x + w + 368 > d.x + d.w - 8) at.left = x - 368;
    std::int32_t top0 = y + 70;
    // Neither side has room, as with a maximised window, so the panel goes inside the window's
    // lower left corner. At 1920 x 1080 that is 16,806, since 274 is the height of 258 plus 16.
    if (at.left < d.x + 8) {
      at.left = x + 16;
      top0 = y + h - 274;
    }
    // Keeps 8 free below the panel and 30 above it. The outer max lets the top margin win on a
    // display under 296 high, where std::clamp would get crossed limits.
    at.top = std::max(std::min(top0, d.y + d.h - 266), d.y + 30);
  }
  at.rect = GuideRect{x + (w * 36) / 100, y + 100, (w * 60) / 100, std::clamp(h - 160, 80, 260)};
  return at;
}

GuidePlacement place_guide_at_pointer(std::int32_t x, std::int32_t y) {
  // 129 is half the panel's height, so its middle is level with the pointer.
  return {x + 40, y - 129, std::nullopt};
}

bool is_settings_app(const win::imp::Row& row, const LaunchedSettings& launched) {
  std::string owner = lower(row.owner);
  if (owner.empty()) return false;
  if (!launched.startup_wm_class.empty() && owner == lower(launched.startup_wm_class)) return true;
  // The process name the kernel keeps is cut to 15 bytes.
  std::string exe = lower(launched.executable);
  // A program named xfce4-accessibility-settings is therefore also matched as "xfce4-accessibi".
  // Shorter names come out of substr whole.
  return !exe.empty() && (owner == exe || owner == exe.substr(0, 15));
}

std::string drag_icon(const std::filesystem::path& folder) {
  std::filesystem::path path = folder / kIconName;
  // A name someone else could plant is never followed nor overwritten.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    struct stat st {};
    // An icon left by an earlier run is reused without being redrawn. lstat looks at the name
    // itself, so a link there fails the regular file test.
    if (errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        st.st_uid == ::geteuid())
      return text::to_utf8(path.string());
    return {};
  }
  std::string png = icon_png();
  // A short write counts as a failure too.
  bool written = ::write(fd, png.data(), png.size()) == static_cast<ssize_t>(png.size());
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());  // a torn icon would be kept for good
    return {};
  }
  return text::to_utf8(path.string());
}

void guide_permission(shell::Shell& app, std::string_view kind,
                      const std::optional<LaunchedSettings>& launched) {
  std::error_code error;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  GuideState state{std::string(kind), error ? std::string() : text::to_utf8(exe.string()),
                   drag_icon(g_get_user_runtime_dir())};
  std::uint64_t generation = store(state);
  // The search sleeps between looks and would block the caller, hence the thread. It gets copies
  // of everything but app, which must outlive it.
  bool started = runtime::spawn_detached("zolt-guide", [&app, state, launched, generation] {
    place(app, state, launched, generation);
  });
  // Without the thread the panel still comes, near the pointer.
  if (!started) {
    auto [px, py] = win::imp::pointer();
    GuidePlacement at = place_guide_at_pointer(px, py);
    app.post([&app, state, at] { show_permhelp(app, state, at.left, at.top); });
  }
}

void end_guide(shell::Shell& app) {
  // Comes first because it raises the generation: a show task still queued then fails its check
  // instead of bringing the panel back after the hide.
  store(std::nullopt);
  if (app.window("permhelp")) win::imp::hide(shell::window_by_label("permhelp"));
  app.emit(protocol::event::guide, Json{{"rect", nullptr}});
}

std::optional<GuideState> guide_state() {
  GuideSlot& slot = guide_slot();
  std::lock_guard lock(slot.mutex);
  return slot.state;
}

void register_guide_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::guide_permission>(
      table, state, [](AppState&, shell::Shell& app, const std::string& kind) -> Result {
        // The program is launched before the guide starts. If that yields nothing, the guide skips
        // the search and places the panel by the pointer.
        guide_permission(app, kind, open_permission_settings(kind));
        return nullptr;
      });
  commands::register_body<command::guide_state>(table, state, [](AppState&) -> Result {
    auto state = guide_state();
    if (!state) return nullptr;
    return to_json(*state);
  });
  commands::register_body<command::end_guide>(table, state,
                                              [](AppState&, shell::Shell& app) -> Result {
                                                end_guide(app);
                                                return nullptr;
                                              });
}

}  // namespace zolt::surface
