#pragma once
// Pause on lock: while the screen is locked the assistant is paused; at the
// unlock the user's own stored choice comes back.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "foundation/settings.h"
#include "runtime/clock.h"
#include "runtime/thread.h"

namespace zolt::lock_watch {

inline constexpr auto kInterval = std::chrono::seconds(2);

// One pass over the lock state and the stored preferences. `paused_by_lock`
// is the watcher's own flag; answers the value to store in the paused cell,
// or nothing when it stays as it is.
std::optional<bool> step(bool& paused_by_lock, bool locked, const settings::UiSettings& ui);

struct Sources {
  std::function<bool()> screen_locked;
  // settings.json as it is now (settings::read_ui: no keyring call).
  std::function<settings::UiSettings()> read_ui = settings::read_ui;
  runtime::Clock* clock = &runtime::SystemClock::instance();
};

// The watcher thread: a pass every kInterval, the first one kInterval after
// the start, writing `paused` until stopped.
runtime::OwnedThread start(std::shared_ptr<std::atomic<bool>> paused, Sources sources);

}  // namespace zolt::lock_watch
