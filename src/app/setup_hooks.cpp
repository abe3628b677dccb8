#include "app/setup_hooks.h"

#include "app/setup.h"
#include "desktop/files/files.h"
#include "desktop/hotkey.h"
#include "desktop/uia.h"
#include "engine/link.h"
#include "runtime/executor.h"

namespace zolt::app {

void request_permissions() {
  uia::imp::request_permissions();
}

void sync_autostart(shell::Shell&, bool) {
  // HOOK(login item): sync_autostart with the preference.
}

std::function<void(const std::string&)> install_id_saver(settings::Cell memory) {
  return [memory = std::move(memory)](const std::string& id) {
    // Under the cell's lock, so that no other save (the first-launch one, a
    // command's) can fall between the file and the copy and drop the id.
    memory.update([&](settings::Settings& s) {
      s.ui["installId"] = id;
      // The file as it is now, whole: the save keeps its sealed app token.
      auto saved = settings::Settings::load();
      saved.ui["installId"] = id;
      (void)settings::Settings::save(saved);
    });
  };
}

link::Link start_link(runtime::Executor& executor, const std::string& server_url,
                      const std::string& app_token, settings::Cell memory,
                      runtime::Sender<nlohmann::json> server, const player::Player& player) {
  auto audio = [player](std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm) {
    player.queue().push_audio(turn, unit, pcm);
  };
  auto files = [](const nlohmann::json& request) {
    return files::handle(request, settings::read_ui());
  };
  link::Greeting greeting;
  greeting.load_ui = settings::read_ui;
  greeting.save_install_id = install_id_saver(std::move(memory));
  greeting.describe_chord = [] { return hotkey::describe_chord(); };
  link::Routes routes{std::move(server), std::move(audio), std::move(files), std::move(greeting)};
  link::Options options;
  options.server = server_url;
  options.app_token = app_token;
  return link::start(executor, std::move(options), std::move(routes));
}

void parse_chord(const std::string& text) {
  hotkey::parse_chord(text);
}

std::string describe_chord() {
  return hotkey::describe_chord();
}

runtime::ThreadGroup start_hotkeys(runtime::Sender<hotkey::Chord> chords,
                                   runtime::Sender<hotkey::Input> inputs) {
  return hotkey::imp::start(std::move(chords), std::move(inputs));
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

}  // namespace zolt::app
