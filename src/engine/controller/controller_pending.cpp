// Handlers whose modules come with later work: walkthroughs, cards,
// dictation and idle clearing. Each replaces its stand-in here when it lands.
#include "engine/controller/controller.h"

namespace zolt::controller {

void Controller::on_input(hotkey::Input) {}
void Controller::on_ui(Ui) {}
void Controller::on_tick() {}
void Controller::watch_page() {}

void Controller::on_step(internal::Step) {}
void Controller::on_act(internal::Act) {}
void Controller::on_dictated(internal::Dictated) {}
void Controller::on_idle(internal::Idle) {}
void Controller::on_fix_result(internal::FixResult) {}
void Controller::on_fixes_done() {}
void Controller::start_walk_step(WalkUnit, std::string) {}
void Controller::open_fix_card(Proposal) {}
void Controller::deliver_taps() {}
void Controller::start_dictation(std::string) {}

}  // namespace zolt::controller
