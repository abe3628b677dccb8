#pragma once
// The controller's interfaces served by the modules that exist: the
// microphone, the voice output and the stored settings.
#include <functional>
#include <memory>

#include "engine/audio/mic.h"
#include "engine/audio/player.h"
#include "engine/controller/controller_seams.h"
#include "runtime/executor.h"

namespace zolt::controller {

// The controller's spawner: its tasks wait (for a token, for a transcript),
// so they run on the blocking pool and never hold a thread of the async
// runtime that the link and the speech-to-text sessions need.
inline std::function<void(std::function<void()>)> pool_spawner(runtime::Executor& executor) {
  return [&executor](std::function<void()> task) { executor.spawn_blocking(std::move(task)); };
}

class MicNeighbour final : public Microphone {
 public:
  explicit MicNeighbour(mic::Mic mic) : mic_(std::move(mic)) {}
  std::uint64_t arm() override { return mic_.arm(); }
  void catch_up() override { mic_.catch_up(); }
  std::vector<std::int16_t> finish(std::uint64_t arming) override { return mic_.finish(arming); }

 private:
  mic::Mic mic_;
};

class PlayerVoice final : public Voice {
 public:
  explicit PlayerVoice(player::Player player) : player_(std::move(player)) {}
  void begin_turn(std::uint32_t turn) override { player_.queue().begin_turn(turn); }
  void stop() override { player_.queue().stop(player_); }
  void hold_unit(std::uint32_t turn, std::uint16_t unit, std::uint32_t ms) override {
    player_.queue().hold_unit(turn, unit, ms);
  }
  void set_total(std::uint32_t turn, std::uint16_t units) override {
    player_.queue().set_total(turn, units);
  }

 private:
  player::Player player_;
};

// settings.json and the sealed sign-in session, as they are on disk.
class StoredSettings final : public SettingsReader {
 public:
  nlohmann::json ui_preference(std::string_view key) override;
  std::size_t session_entries() override;
};

}  // namespace zolt::controller
