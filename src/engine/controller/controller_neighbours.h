#pragma once
// The controller's interfaces served by the modules that exist: the
// microphone, the voice output and the stored settings.
#include <memory>

#include "engine/audio/mic.h"
#include "engine/audio/player.h"
#include "engine/controller/controller_seams.h"

namespace zolt::controller {

class MicNeighbour final : public Microphone {
 public:
  explicit MicNeighbour(mic::Mic mic) : mic_(std::move(mic)) {}
  void arm() override { mic_.arm(); }
  std::vector<std::int16_t> finish() override { return mic_.finish(); }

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
