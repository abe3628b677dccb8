/*
 * Starts and ends the onboarding tour and holds its current step. Window work is posted to the
 * main thread, so starting and ending return before the remote appears or goes. The step sits in
 * one process-wide slot behind a mutex, which lets one thread set it while another reads it. The
 * registered commands only forward to these functions and answer null.
 */
#include "surface/tour.h"

#include <mutex>

#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/permissions_guide.h"
#include "surface/windows.h"

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

struct TourStepSlot {
  std::mutex mutex;
  std::optional<std::string> step;
};

TourStepSlot& step_slot() {
  static TourStepSlot slot;
  return slot;
}

// Main thread.
void show_tour_controls(shell::Shell& app, bool preview) {
  if (auto window = app.window("tour")) {
    window->show();  // the page keeps the query it was made with
    return;
  }
  // The window table has a "tour" row, so the optional holds a value. That row's address has
  // preview=0 built in, hence the replacement on the next line.
  shell::WindowOptions o = *window_options("tour");
  o.url = tour_url(preview);
  if (app.create_window(o)) (void)register_program_window(app, "tour");
  // The tour takes the dashboard's place on screen.
  if (auto dashboard = app.window("dashboard")) dashboard->hide();
}

}  // namespace

void set_tour_step(const std::optional<std::string>& step) {
  std::optional<std::string> kept;
  // An unknown word such as "jump" leaves kept empty, so the swap below clears the earlier step
  // instead of keeping it.
  if (step && (*step == "hi" || *step == "point" || *step == "draw" || *step == "job")) kept = step;
  TourStepSlot& slot = step_slot();
  std::lock_guard lock(slot.mutex);
  // The copy was made before locking, and the old text is freed after unlocking because kept was
  // declared before the lock.
  slot.step.swap(kept);
}

std::optional<std::string> tour_step() {
  TourStepSlot& slot = step_slot();
  std::lock_guard lock(slot.mutex);
  return slot.step;
}

std::string tour_url(bool preview) {
  return std::string("index.html?view=tourctl&preview=") + (preview ? "1" : "0");
}

void start_tour(shell::Shell& app, bool preview) {
  // The task may run after this call has returned: preview is copied, while app is a reference and
  // must outlive the task.
  app.post([&app, preview] { show_tour_controls(app, preview); });
}

void end_tour(shell::Shell& app) {
  app.emit(protocol::event::tour, Json{{"stage", "off"}, {"line", ""}, {"keys", Json::array()}});
  set_tour_step(std::nullopt);
  app.post([&app] {
    if (auto window = app.window("tour")) window->destroy();
  });
  end_guide(app);
}

void register_tour_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::start_tour>(
      table, state, [](AppState&, shell::Shell& app, bool preview) -> Result {
        start_tour(app, preview);
        return nullptr;
      });
  commands::register_body<command::end_tour>(table, state,
                                             [](AppState&, shell::Shell& app) -> Result {
                                               end_tour(app);
                                               return nullptr;
                                             });
  commands::register_body<command::set_tour_step>(
      table, state, [](AppState&, const std::optional<std::string>& step) -> Result {
        set_tour_step(step);
        return nullptr;
      });
}

}  // namespace zolt::surface
