/*
 * A polling thread passes the screen's lock state through step and stores the answer, if there is
 * one, in the shared paused cell.
 */
#include "foundation/lock_watch.h"

#include <utility>

namespace zolt::lock_watch {

std::optional<bool> step(bool& paused_by_lock, bool locked, const settings::UiSettings& ui) {
  if (locked) {
    // The setting counts only when a lock begins: switching it off while locked does not end a
    // pause already made.
    if (paused_by_lock || !settings::ui::pause_on_lock(ui)) return std::nullopt;
    paused_by_lock = true;
    return true;
  }
  if (!paused_by_lock) return std::nullopt;
  paused_by_lock = false;
  return settings::ui::paused(ui);
}

runtime::OwnedThread start(std::shared_ptr<std::atomic<bool>> paused, Sources sources) {
  return runtime::OwnedThread("zolt-lock", [paused = std::move(paused),
                                            sources = std::move(sources)](std::stop_token stop) {
    bool paused_by_lock = false;
    runtime::Clock& clock = *sources.clock;
    auto next = clock.now() + kInterval;
    while (runtime::sleep_until(clock, next, stop)) {
      const bool locked = sources.screen_locked();
      if (auto value = step(paused_by_lock, locked, sources.read_ui())) paused->store(*value);
      // Timed from the end of the pass, so slow reads cause no burst of catch-up passes.
      next = clock.now() + kInterval;
    }
  });
}

}  // namespace zolt::lock_watch
