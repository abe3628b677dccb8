/*
 * Answers small questions about the machine and the program, and carries out window, sound and
 * restart requests. The handlers gather their answers when called and keep nothing between calls.
 * The exception is the card slot, shared by the whole process: store_card replaces its content,
 * current_card copies it out, and both go through one mutex, so they may be called from different
 * threads. A request about a window or screen that is not there answers null rather than an error.
 */
#include "surface/status_commands.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "desktop/win.h"
#include "engine/audio/mic.h"
#include "engine/audio/player.h"
#include "foundation/crashlog.h"
#include "foundation/text.h"
#include "surface/app_state.h"
#include "surface/commands.h"
#include "surface/windows.h"
#include "zolt/config.h"

namespace zolt::commands {

namespace {

// `card` is read and written with `mutex` held; none means no card is on show.
struct CardSlot {
  std::mutex mutex;
  std::optional<nlohmann::json> card;
};

// Built on the first call, which C++ makes safe between threads, and the same slot for every
// caller after that.
CardSlot& card_slot() {
  static CardSlot slot;
  return slot;
}

}  // namespace

void store_card(std::optional<nlohmann::json> card) {
  CardSlot& slot = card_slot();
  std::lock_guard lock(slot.mutex);
  // The swap leaves the old card in the parameter, which outlives the lock, so freeing a large
  // card does not keep readers waiting.
  slot.card.swap(card);
}

std::optional<nlohmann::json> current_card() {
  CardSlot& slot = card_slot();
  std::lock_guard lock(slot.mutex);
  // The copy is made before the lock is released, so a later store_card cannot change what the
  // caller holds.
  return slot.card;
}

}  // namespace zolt::commands

namespace zolt::surface {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kDiagnosticLines = 30;

// None when the file cannot be opened, which sends diagnostics to its second path; an empty file
// gives "" and does not.
std::optional<std::string> read_text(const char* file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An os-release value: unquoted, or in double or single quotes with
// backslash escapes.
std::string release_value(std::string_view raw) {
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  // Quotes that do not match are kept as part of the value.
  if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
    std::string out;
    for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
      // Drops the backslash and takes the next character as it is, so "a\"b" gives a"b. The bound
      // keeps the closing quote out of reach: a backslash right before it stays in the text.
      if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
      out += raw[i];
    }
    return out;
  }
  return std::string(raw);
}

}  // namespace

// The first PRETTY_NAME that is not blank wins; a blank one is passed over and the search goes on.
std::string os_name(const std::optional<std::string>& os_release, std::string_view kernel) {
  if (os_release) {
    std::string_view rest = *os_release;
    while (!rest.empty()) {
      std::size_t end = rest.find('\n');
      std::string_view line = text::trim_ascii_view(rest.substr(0, end));
      // The last line may lack a newline. Without this case npos + 1 would wrap to 0, and the loop
      // would read the same line forever.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.starts_with("PRETTY_NAME=")) {
        // 12 is the length of "PRETTY_NAME=".
        std::string name = text::to_utf8(release_value(line.substr(12)));
        if (!text::trim_unicode_view(name).empty()) return name;
      }
    }
  }
  return "Linux " + text::to_utf8(kernel);
}

void register_status_commands(shell::Table& table, AppState& state) {
  using commands::Result;
  namespace command = protocol::command;
  commands::register_body<command::diagnostics>(table, state, [](AppState&) -> Result {
    std::optional<std::string> release = read_text("/etc/os-release");
    // The second standard place, tried when the first cannot be opened.
    if (!release) release = read_text("/usr/lib/os-release");
    utsname names{};
    // If uname fails the kernel is empty, and a system without a usable name is then reported as
    // "Linux ".
    std::string kernel = ::uname(&names) == 0 ? names.release : "";
    return Json{{"version", config::kPackageVersion},
                {"os", os_name(release, kernel)},
                {"errors", crashlog::recent_lines(kDiagnosticLines)}};
  });
  commands::register_body<command::get_metrics>(table, state, [](AppState& s) -> Result {
    Json list = Json::array();
    // Without a metrics object the answer is an empty list, not null.
    if (s.controller.metrics)
      for (const auto& times : s.controller.turn_metrics())
        list.push_back(Json::parse(controller::to_json(times).dump()));
    return list;
  });
  commands::register_body<command::mic_devices>(table, state, [](AppState&) -> Result {
    // "default" comes first and is there even when no input device is found.
    Json names = Json::array({"default"});
    for (std::string& name : mic::input_device_names())
      names.push_back(text::to_utf8(name));
    return names;
  });
  commands::register_body<command::usable_area>(table, state, [](AppState&) -> Result {
    // The area is that of the screen under the pointer, so with several screens the answer follows
    // the pointer; with none there it is null.
    auto [x, y] = win::imp::pointer();
    auto screen = win::imp::screen_at(x, y);
    if (!screen) return nullptr;
    return Json{{"x", screen->visible_x},
                {"y", screen->visible_y},
                {"w", screen->visible_w},
                {"h", screen->visible_h}};
  });
  commands::register_body<command::list_open_apps>(table, state, [](AppState&) -> Result {
    Json apps = Json::array();
    for (const auto& app : win::imp::open_apps())
      apps.push_back(Json{{"process", app.process}, {"title", app.title}});
    return apps;
  });
  commands::register_body<command::card_current>(table, state, [](AppState&) -> Result {
    if (auto card = commands::current_card()) return *card;
    return nullptr;
  });
  commands::register_body<command::hide_card>(table, state, [](AppState&, shell::Shell&) -> Result {
    // Emptied before the window is hidden, so card_current no longer answers a card that is going
    // away. The slot is emptied even if the window does not exist.
    commands::store_card(std::nullopt);
    if (auto card = shell::window_by_label("card")) win::imp::hide(card);
    return nullptr;
  });
  commands::register_body<command::close_window>(table, state,
                                                 [](AppState&, shell::Window window) -> Result {
                                                   // Hides the window and does not destroy it.
                                                   window.hide();
                                                   return nullptr;
                                                 });
  commands::register_body<command::close_settings>(table, state,
                                                   [](AppState&, shell::Shell& app) -> Result {
                                                     if (auto w = app.window("dashboard"))
                                                       w->hide();
                                                     return nullptr;
                                                   });
  commands::register_body<command::open_settings_page>(
      table, state,
      [](AppState&, shell::Shell& app, const std::string& page,
         const std::optional<std::string>& focus) -> Result {
        // Opened before the event is sent, as the event is addressed to that window.
        open_dashboard(app, std::nullopt);
        // `focus` is present as null when none was given, so the page finds both keys in each
        // event.
        Json payload{{"page", page}, {"focus", nullptr}};
        if (focus) payload["focus"] = *focus;
        app.emit_to("dashboard", protocol::event::settings_nav, payload);
        return nullptr;
      });
  commands::register_body<command::play_sound>(
      table, state, [](AppState&, const std::string& kind) -> Result {
        // Any kind other than "done" and "click" plays Listen, a misspelt one included.
        player::play_earcon(kind == "done"    ? player::Earcon::Done
                            : kind == "click" ? player::Earcon::Click
                                              : player::Earcon::Listen);
        return nullptr;
      });
  commands::register_body<command::restart_app>(table, state,
                                                [](AppState&, shell::Shell& app) -> Result {
                                                  app.relaunch({});
                                                  return nullptr;
                                                });
}

}  // namespace zolt::surface
