#include "app/setup_hooks.h"

#include "desktop/hotkey.h"

namespace zolt::app::hooks {

void request_permissions() {
  // HOOK(perception): uia::imp::request_permissions.
}

void sync_autostart(shell::Shell&, bool) {
  // HOOK(login item): sync_autostart with the preference.
}

link::Link start_link(const std::string&, const std::string&, runtime::Sender<nlohmann::json>,
                      const player::Player&) {
  // HOOK(link): link::start. Until then the handle's outbox leads nowhere and
  // it never reports itself connected.
  auto [outbox, unused] = runtime::channel<std::string>();
  return link::Link(std::move(outbox));
}

void parse_chord(const std::string& text) {
  hotkey::parse_chord(text);
}

std::string describe_chord() {
  return hotkey::describe_chord();
}

void start_hotkeys(runtime::Sender<hotkey::Chord> chords, runtime::Sender<hotkey::Input> inputs) {
  hotkey::imp::start(std::move(chords), std::move(inputs));
}

void start_pause_on_lock(std::shared_ptr<std::atomic<bool>>) {
  // HOOK(lock watcher): the pause-on-lock watcher thread.
}

void watch_permissions(shell::Shell&) {
  // HOOK(permissions): shell::watch_permissions.
}

void start_updater(shell::Shell&) {
  // HOOK(updater): updater::start.
}

std::optional<std::pair<std::string, std::string>> whats_new(shell::Shell&, bool) {
  // HOOK(updater): updater::whats_new.
  return std::nullopt;
}

void send_whats_new(const controller::ControllerHandle& controller, std::string version,
                    std::string notes) {
  // Dropped without a word when the controller no longer receives.
  controller.ui.send(controller::ui::WhatsNew{std::move(version), std::move(notes)});
}

}  // namespace zolt::app::hooks
