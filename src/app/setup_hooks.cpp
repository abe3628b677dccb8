/*
 * Connects the setup step to the modules that do its work, mostly by handing arguments on and
 * returning the threads or link that were started. Settings and the chord are largely passed as
 * functions, so that they are read when needed and not frozen at setup. A new install id takes the
 * longest path: start_link puts program_greeting's saver into the routes, and the link calls it
 * later. Threads started with the shell hold a reference to it and have to stop before it goes.
 */
#include "app/setup_hooks.h"

#include "app/setup.h"
#include "desktop/files/files.h"
#include "desktop/hotkey.h"
#include "desktop/uia.h"
#include "desktop/win.h"
#include "engine/link.h"
#include "foundation/lock_watch.h"
#include "foundation/updater.h"
#include "runtime/executor.h"
#include "surface/permissions_alert.h"
#include "surface/updates.h"
#include "zolt/config.h"

namespace zolt::app {

void request_permissions() {
  uia::imp::request_permissions();
}

link::Greeting program_greeting(settings::Cell memory) {
  link::Greeting greeting;
  // The function itself is stored, so a greeting made later carries the settings of that moment.
  greeting.load_ui = settings::read_ui;
  greeting.save_install_id = install_id_saver(std::move(memory));
  greeting.describe_chord = [] { return hotkey::describe_chord(); };
  return greeting;
}

std::function<void(const std::string&)> install_id_saver(settings::Cell memory) {
  return [memory = std::move(memory)](const std::string& id) {
    // Under the cell's lock, so that no other save (the first-launch one, a
    // command's) can fall between the file and the copy and drop the id.
    memory.update([&](settings::Settings& s) {
      // Sets the id in the memory copy, replacing an earlier one.
      s.ui["installId"] = id;
      // The file as it is now, whole: the save keeps its sealed app token.
      auto saved = settings::Settings::load();
      // Changes one key in the record just read from the file. If another field differs between
      // memory and file, the file keeps its own value.
      saved.ui["installId"] = id;
      (void)settings::Settings::save(saved);
    });
  };
}

link::Link start_link(runtime::Executor& executor, const std::string& server_url,
                      const std::string& app_token, settings::Cell memory,
                      runtime::Sender<nlohmann::json> server, const player::Player& player) {
  // Captures the player by copy, because the route outlives this call and the caller's reference
  // may not.
  auto audio = [player](std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm) {
    player.queue().push_audio(turn, unit, pcm);
  };
  auto files = [](const nlohmann::json& request) {
    // Settings are read per request, so a change applies from the next one.
    return files::handle(request, settings::read_ui());
  };
  link::Routes routes{std::move(server), std::move(audio), std::move(files),
                      program_greeting(std::move(memory))};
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

runtime::OwnedThread start_pause_on_lock(std::shared_ptr<std::atomic<bool>> paused) {
  // The lock test is passed in as a function, which spares the watcher a dependency on the desktop
  // module. The flag is shared with its other holders.
  return lock_watch::start(std::move(paused), {.screen_locked = win::imp::screen_locked});
}

runtime::OwnedThread watch_permissions(shell::Shell& app) {
  return surface::watch_permissions(app);
}

runtime::OwnedThread start_updater(shell::Shell& app) {
  updater::LoopSources sources;
  // The configuration is read once, before the thread starts.
  sources.config = updater::config();
  sources.emit = [&app](std::string_view event, const nlohmann::json& payload) {
    surface::emit_update_event(app, event, payload);
  };
  return updater::start(std::move(sources));
}

std::optional<std::pair<std::string, std::string>> whats_new(const settings::Cell& memory,
                                                             bool first_launch) {
  // Takes the version from the same configuration as the update loop, so that both agree on what
  // is running.
  return updater::whats_new(memory, first_launch, updater::config().version, config::kReleaseNotes);
}

void send_whats_new(const controller::ControllerHandle& controller, std::string version,
                    std::string notes) {
  // Dropped without a word when the controller no longer receives.
  controller.ui.send(controller::ui::WhatsNew{std::move(version), std::move(notes)});
}

}  // namespace zolt::app
