#pragma once
// Setup steps whose modules are still being built. Each hook keeps its step's
// place in the setup order; the module that lands replaces the body in
// setup_hooks.cpp. None pretends to do the step's work.
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "desktop/hotkey_events.h"
#include "engine/audio/mic.h"
#include "engine/audio/played.h"
#include "engine/audio/player.h"
#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "engine/link.h"
#include "engine/link_handle.h"
#include "foundation/settings_cell.h"
#include "runtime/channel.h"
#include "runtime/thread.h"
#include "surface/app_state.h"

namespace zolt::shell {
class Shell;
}
namespace zolt::runtime {
class Executor;
}

namespace zolt::app {

// Step 3: the Accessibility prompt and the screen-recording request.
void request_permissions();
// What the hello to the backend is made from, for the link and for the
// hello a chord change sends.
link::Greeting program_greeting(settings::Cell memory);
// How the link's greeting keeps a new install id: in settings.json and in
// the settings in memory, as one step under the cell's lock.
std::function<void(const std::string&)> install_id_saver(settings::Cell memory);
// Step 11: the backend link task. A new install id goes to settings.json and
// to the settings in memory.
link::Link start_link(runtime::Executor& executor, const std::string& server_url,
                      const std::string& app_token, settings::Cell memory,
                      runtime::Sender<nlohmann::json> server, const player::Player& player);
// Step 13: installs the configured chord (the default when rejected).
void parse_chord(const std::string& text);
// The configured chord as the tray tooltip names it.
std::string describe_chord();
// Step 15: the event tap and chord threads.
runtime::ThreadGroup start_hotkeys(runtime::Sender<hotkey::Chord> chords,
                                   runtime::Sender<hotkey::Input> inputs);

struct ControllerQueues {
  runtime::Receiver<hotkey::Chord> chords;
  runtime::Receiver<hotkey::Input> inputs;
  runtime::Receiver<nlohmann::json> server;
  runtime::Receiver<Played> played;
};
// What the controller reads about the turn's surroundings, the job chip's
// frame (the send-off's target) included.
std::shared_ptr<controller::StoredTurnContext> turn_context();
// How the controller reads and acts on the desktop: accessibility, synthetic
// input, the window list, the blocked list and the default link handler.
std::shared_ptr<controller::Desktop> desktop_questions();
// Step 16: the controller with its neighbours; answers its handle and its
// thread, which owns the neighbours that reach `app`.
controller::Started start_controller(shell::Shell& app, runtime::Executor& executor,
                                     link::Link link, player::Player player,
                                     std::optional<mic::Mic> mic, ControllerQueues queues);
// Step 17: the pause-on-lock watcher over the session's screen saver.
runtime::OwnedThread start_pause_on_lock(std::shared_ptr<std::atomic<bool>> paused);
// Step 20.2: the permission watcher thread.
runtime::OwnedThread watch_permissions(shell::Shell& app);
// Step 21: the background update task, its events sent to every page.
runtime::OwnedThread start_updater(shell::Shell& app);
// Step 22: compares and records "lastVersion" in the shared settings;
// answers the version and notes of a what's-new card.
std::optional<std::pair<std::string, std::string>> whats_new(const settings::Cell& memory,
                                                             bool first_launch);
// Step 22: how the what's-new card reaches the controller.
void send_whats_new(const controller::ControllerHandle& controller, std::string version,
                    std::string notes);

}  // namespace zolt::app
