#pragma once
// What a turn's request and answer read from the rest of the program, each at
// the moment it is needed, behind one interface so the controller can run on
// fakes. StoredTurnContext serves it from the modules that exist.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/controller/controller_messages.h"

namespace zolt::controller {

class TurnContext {
 public:
  virtual ~TurnContext() = default;
  // The preference map as settings.json holds it now.
  virtual nlohmann::json ui_settings() = 0;
  // Titles of the saved drawings, newest first.
  virtual std::vector<std::string> drawing_titles() = 0;
  // The saved drawing a spoken title names: its title and its record.
  virtual std::optional<std::pair<std::string, nlohmann::json>> find_drawing(
      std::string_view query) = 0;
  // The onboarding-tour step the web front end last reported.
  virtual std::optional<std::string> tour_step() = 0;
  // Remembers one exchange in the conversation history; never fails.
  virtual void record_history(std::string_view asked, std::string_view answered,
                              std::string_view app) = 0;
  // The job chip window's frame, when it exists.
  virtual std::optional<Region> job_chip_frame() = 0;
  // The main display's frame without panels and docks.
  virtual std::optional<Region> main_visible_frame() = 0;
};

// Settings, saved drawings, history and the display list as they are on disk
// and on screen. The tour step and the job chip belong to the windows, which
// plug them in when they exist.
class StoredTurnContext final : public TurnContext {
 public:
  std::function<std::optional<std::string>()> tour;
  std::function<std::optional<Region>()> job_chip;

  nlohmann::json ui_settings() override;
  std::vector<std::string> drawing_titles() override;
  std::optional<std::pair<std::string, nlohmann::json>> find_drawing(
      std::string_view query) override;
  std::optional<std::string> tour_step() override;
  void record_history(std::string_view asked, std::string_view answered,
                      std::string_view app) override;
  std::optional<Region> job_chip_frame() override;
  std::optional<Region> main_visible_frame() override;
};

}  // namespace zolt::controller
