#pragma once
// The onboarding tour's native side: the "tour" window (the remote), the
// commands that start and end the tour, and the step the next turn request
// carries.
#include <optional>
#include <string>

#include "shell/bridge.h"
#include "shell/shell.h"

namespace zolt::surface {

struct AppState;

// Stores "hi", "point", "draw" or "job"; anything else, or nothing, empties
// the slot.
void set_tour_step(const std::optional<std::string>& step);
// The step the user is on; read by the controller for each turn request.
std::optional<std::string> tour_step();

// The page of the remote for a first run (preview=0) or a replay (preview=1).
std::string tour_url(bool preview);
// Has the main thread show the remote (made on first use, with the page of
// this call) and hide the dashboard when it was made now. Any thread.
void start_tour(shell::Shell& app, bool preview);
// Takes the stage down, empties the step, destroys the remote and ends the
// guide. Any thread.
void end_tour(shell::Shell& app);

// Registers start_tour, end_tour and set_tour_step.
void register_tour_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
