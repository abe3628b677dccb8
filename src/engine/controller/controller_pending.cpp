// Handlers whose modules come with later work: cards and dictation. Each
// replaces its stand-in here when it lands.
#include "engine/controller/controller.h"

namespace zolt::controller {

void Controller::on_ui(Ui) {}

void Controller::on_dictated(internal::Dictated) {}
void Controller::on_fix_result(internal::FixResult) {}
void Controller::on_fixes_done() {}
void Controller::open_fix_card(Proposal) {}
void Controller::deliver_taps() {}
void Controller::start_dictation(std::string) {}

}  // namespace zolt::controller
