/*
 * Takes one look at the screen and reports it to the controller as a single message.
 * ScreenLook::look_at packs an order into a job for the blocking pool, where look_task reads the
 * desktop through a LookDesk and sends either Blocked or Look. The blocked-app check comes before
 * any capture, and the accessibility snapshot runs on its own thread while the picture is taken.
 * LiveLookDesk is the LookDesk that forwards to the real desktop functions.
 */
#include "engine/look_task.h"

#include <stdexcept>

#include "desktop/privacy.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "runtime/oneshot.h"
#include "runtime/thread.h"

namespace zolt::controller {

Point look_point(const std::optional<Region>& region,
                 const std::optional<std::pair<double, double>>& pointer) {
  if (region) {
    // A region with x 10 and w 25 gives 22, while a pointer at 22.7 gives 23 below.
    return {text::trunc_i32(region->x + region->w / 2), text::trunc_i32(region->y + region->h / 2)};
  }
  if (!pointer) return {};
  return {text::round_i32(pointer->first), text::round_i32(pointer->second)};
}

void look_task(const LookOrder& order, const std::shared_ptr<LookDesk>& desk,
               AnalysisCaptures& captures, runtime::Clock& clock,
               const runtime::Sender<Internal>& reply) {
  Point point = look_point(order.region, order.region ? std::nullopt : desk->pointer());
  win::imp::FrontWindow front = desk->front_window();
  // Read once, so the blocked check, the masks and the scope all follow the same settings.
  nlohmann::json ui = desk->ui_settings();
  if (auto app = privacy::blocked_app(front, ui)) {
    reply.send(internal::Blocked{std::move(*app), order.turn});
    return;
  }
  std::vector<Box> masks = desk->masked_windows(ui);
  // Both stay empty without a front window; scope is set only when the settings also ask for it.
  std::optional<Box> keep;
  std::optional<Box> scope;
  if (front.number != 0) {
    const win::imp::Bounds& b = front.bounds;
    keep = Box{b.left, b.top, b.right, b.bottom};
    if (privacy::cursor_scope(ui)) scope = keep;
  }

  // The accessibility snapshot runs beside the capture, so a slow tree never
  // holds up the picture.
  auto [elements_tx, elements_rx] = runtime::oneshot<std::vector<uia::imp::Element>>();
  // The thread shares ownership of the sender and the desk, so both stay valid if the wait below
  // gives up first.
  auto sender = std::make_shared<decltype(elements_tx)>(std::move(elements_tx));
  bool started =
      runtime::spawn_detached("zolt-look-uia", [desk, sender, window = front.number, point] {
        sender->send(desk->elements(window, point.x, point.y, uia::imp::kLookLimit));
      });
  if (!started) throw std::runtime_error("look: the accessibility snapshot could not start");

  std::optional<capture::Rect> region;
  if (order.region)
    region = capture::Rect{order.region->x, order.region->y, order.region->w, order.region->h};
  std::expected<capture::Capture, std::string> grabbed;
  {
    // Released before anything else is awaited, on every path.
    std::unique_ptr<CaptureHold> hold = captures.hold(order.show_in_recordings);
    grabbed = desk->capture(point.x, point.y, keep, region, order.started_at, masks, scope);
  }
  // The deadline counts from the end of the capture, so a slow capture gives the snapshot more
  // time. On a timeout the look goes out with an empty element list.
  auto elements = elements_rx.wait_until(clock, clock.now() + uia::imp::kSnapshotWait);

  std::optional<Look> look;
  if (grabbed) {
    look = Look{std::move(*grabbed),
                elements ? std::move(*elements) : std::vector<uia::imp::Element>{},
                std::move(front), point, order.region.has_value()};
  }
  // Sent even when the capture failed, with no look inside, so the controller still gets an answer
  // for this turn.
  reply.send(internal::Look{std::move(look), order.turn, order.region.has_value()});
}

ScreenLook::ScreenLook(Spawn spawn_blocking, std::shared_ptr<LookDesk> desk,
                       std::shared_ptr<AnalysisCaptures> captures, runtime::Clock& clock)
    : spawn_(std::move(spawn_blocking)),
      desk_(std::move(desk)),
      captures_(std::move(captures)),
      clock_(clock) {}

void ScreenLook::look_at(LookOrder order, runtime::Sender<Internal> reply) {
  // The job shares the desk and the capture guard but only points to the clock, which must outlive
  // every queued look.
  spawn_([order = std::move(order), reply = std::move(reply), desk = desk_, captures = captures_,
          clock = &clock_] { look_task(order, desk, *captures, *clock, reply); });
}

LiveLookDesk::LiveLookDesk(std::function<std::optional<std::pair<double, double>>()> pointer)
    : pointer_(std::move(pointer)) {}

std::optional<std::pair<double, double>> LiveLookDesk::pointer() {
  // With no reader installed there is no pointer, and look_point falls back to (0, 0).
  return pointer_ ? pointer_() : std::nullopt;
}

win::imp::FrontWindow LiveLookDesk::front_window() {
  return win::imp::front_window();
}

nlohmann::json LiveLookDesk::ui_settings() {
  return settings::read_ui();
}

std::vector<Box> LiveLookDesk::masked_windows(const nlohmann::json& ui) {
  return privacy::masked_windows(ui);
}

std::vector<uia::imp::Element> LiveLookDesk::elements(std::int64_t window, std::int32_t x,
                                                      std::int32_t y, std::size_t limit) {
  return uia::imp::elements(window, x, y, limit);
}

std::expected<capture::Capture, std::string> LiveLookDesk::capture(
    std::int32_t x, std::int32_t y, const std::optional<Box>& keep,
    const std::optional<capture::Rect>& region, runtime::Instant started_at,
    const std::vector<Box>& masks, const std::optional<Box>& scope) {
  return capture::capture_screen(x, y, keep, region, started_at, masks, scope);
}

}  // namespace zolt::controller
