#pragma once
// AppState: the one state every command body receives: the controller's
// handle, the backend link handle and the in-memory settings.
#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/controller/controller_handle.h"
#include "engine/link_handle.h"
#include "foundation/settings_cell.h"

namespace zolt::surface {

struct AppState {
  AppState(controller::ControllerHandle c, link::Link l, settings::Cell s)
      : controller(std::move(c)), link(std::move(l)), settings(std::move(s)) {}

  controller::ControllerHandle controller;
  link::Link link;
  settings::Cell settings;  // the one copy of the settings in memory
};

}  // namespace zolt::surface
