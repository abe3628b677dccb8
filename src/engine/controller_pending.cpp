// Handlers whose modules come with later work: the screen look, server
// messages, playback sync, walkthroughs, cards, dictation, idle clearing and
// spoken commands. Each replaces its stand-in here when it lands.
#include "engine/controller.h"

namespace zolt::controller {

void Controller::on_input(hotkey::Input) {}
void Controller::on_server(nlohmann::json) {}
void Controller::on_played(Played) {}
void Controller::on_ui(Ui) {}
void Controller::on_tick() {}
void Controller::watch_page() {}

void Controller::on_look(internal::Look) {}
void Controller::on_step(internal::Step) {}
void Controller::on_act(internal::Act) {}
void Controller::on_dictated(internal::Dictated) {}
void Controller::on_idle(internal::Idle) {}
void Controller::on_fix_result(internal::FixResult) {}
void Controller::on_fixes_done() {}

// Until the spoken commands land, every heard question is kept for its turn
// request, as when no command matches.
void Controller::match_spoken_command(std::uint32_t turn, std::string text, bool) {
  transcripts[turn] = std::move(text);
}

}  // namespace zolt::controller
