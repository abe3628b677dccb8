#pragma once
// AppState: the one state every command body receives: the controller's
// shared cells, the backend link handle and the in-memory settings.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/link_handle.h"
#include "foundation/settings.h"

namespace zolt::app {

// The cells the controller shares with commands and the pulse thread, under
// the names of its handle.
struct ControllerCells {
  std::shared_ptr<std::atomic<std::uint8_t>> phase = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::shared_ptr<std::atomic<bool>> signed_in = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> paused = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> show_in_recordings =
      std::make_shared<std::atomic<bool>>(false);
};

struct AppState {
  AppState(ControllerCells c, link::Link l, settings::Settings s)
      : controller(std::move(c)), link(std::move(l)), settings(std::move(s)) {}

  ControllerCells controller;
  link::Link link;
  std::mutex settings_mutex;
  settings::Settings settings;  // guarded by settings_mutex
};

}  // namespace zolt::app
