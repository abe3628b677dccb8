#pragma once
// Commands that reach the controller: each pushes one Ui message onto its
// queue without waiting and answers null, also when the controller has
// stopped and the message is dropped.
#include <optional>
#include <string>
#include <string_view>

#include "shell/bridge.h"

namespace zolt::surface {

struct AppState;

inline constexpr std::size_t kSayLimit = 300;
inline constexpr std::string_view kVoicePreview = "Hi, I'm Zolt. This is how I'll sound.";

// zolt_say's text: the first 300 characters, untrimmed; nothing when they are
// empty or white space only.
std::optional<std::string> say_text(std::string_view text);

// Registers mark_shown, fix_action, drag_card, tap_open, drawing_shown,
// save_drawing_now, drag_drawing, pin_drawing, close_drawing, zolt_say and
// preview_voice.
void register_controller_commands(shell::Table& table, AppState& state);

}  // namespace zolt::surface
