/*
 * Serves a turn's questions about settings, drawings, history and window frames by passing each
 * call on to the module or plugged-in callback that holds the answer. The object itself stores
 * nothing but its two callbacks. An absent answer comes back as nullopt rather than as an error,
 * so callers test the optional before use.
 */
#include "engine/controller/controller_context.h"

#include <algorithm>

#include "desktop/privacy.h"
#include "desktop/win.h"
#include "engine/spoken.h"
#include "foundation/history.h"
#include "foundation/settings.h"
#include "foundation/text.h"

namespace zolt::controller {

nlohmann::json StoredTurnContext::ui_settings() {
  return settings::read_ui();
}

std::vector<std::string> StoredTurnContext::drawing_titles() {
  std::vector<std::string> titles;
  for (settings::LibraryItem& item : settings::library_list())
    titles.push_back(item.title);
  return titles;
}

std::optional<std::pair<std::string, nlohmann::json>> StoredTurnContext::find_drawing(
    std::string_view query) {
  auto found = settings::find_drawings(query);
  if (!found) return std::nullopt;
  return std::pair{std::move(found->title), std::move(found->drawing)};
}

std::optional<std::string> StoredTurnContext::tour_step() {
  // Calling an empty std::function throws, so a callback that no window has set yet reads as no
  // step.
  return tour ? tour() : std::nullopt;
}

void StoredTurnContext::record_history(std::string_view asked, std::string_view answered,
                                       std::string_view app) {
  history::record(asked, answered, app);
}

std::optional<Region> StoredTurnContext::job_chip_frame() {
  return job_chip ? job_chip() : std::nullopt;
}

std::optional<Region> StoredTurnContext::main_visible_frame() {
  auto frame = win::imp::main_visible_frame();
  if (!frame) return std::nullopt;
  return Region{static_cast<double>(frame->x), static_cast<double>(frame->y),
                static_cast<double>(frame->w), static_cast<double>(frame->h)};
}

}  // namespace zolt::controller
