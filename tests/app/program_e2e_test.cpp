// The real program (app::run, what main() calls) end to end, on an X server
// with two monitors, a session bus and a sound server of the test's own and a
// private dev server: the chord is held and released with xdotool, the dev
// server gets the turn request, and the page of the overlay on the pointer's
// display hears "zolt://phase" go listening, thinking, speaking, idle and
// shows the mascot while listening and the answer's caption in its bubble,
// and the other display's page does not.
//
// The program runs in a forked child. Its app::run hook starts a driver
// thread that subscribes every overlay page to "zolt://phase" through the page
// bridge and answers the test's questions over a pair of pipes, one JSON
// line each; "quit" ends the program the way the tray's Quit does, and the
// child then ends as main() does, with a sanitizer build's leak check.
#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/run.h"
#include "app/setup.h"
#include "foundation/seal.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/updater.h"
#include "shell/shell.h"
#include "support/devserver.h"
#include "support/keyring.h"
#include "support/process.h"
#include "support/screen_saver.h"
#include "support/session_bus.h"
#include "support/shell_x.h"
#include "support/signed_in.h"
#include "support/temp_dir.h"
#include "support/x_server.h"
#include "surface/app_state.h"
#include "surface/windows.h"
#include "zolt/config.h"

namespace zolt {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// ALSA's ffmpeg-based plugins, which PortAudio loads while listing devices,
// pull in libgomp; it leaks a few bytes when loaded and is unloaded again
// before the leak check. Pinned, its leak keeps a name that tests/lsan.supp
// can match.
[[maybe_unused]] const bool kGompPinned =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;

// Only there to keep the program from hanging the test: nothing is timed.
constexpr auto kPatience = 30s;

bool write_line(int fd, const std::string& text) {
  std::string line = text + "\n";
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(fd, line.data() + done, line.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

using testing::read_line;

// ---- inside the program (the forked child)

using testing::page_script;

// Subscribes the overlay page once it has loaded; answers its query string
// ("?view=overlay&ox=..."), or null while it is still loading.
constexpr const char* kListen = R"JS(
  if (document.readyState !== 'complete' || !window.__ZOLT__ ||
      !location.search.includes('view=overlay')) return null;
  if (!window.__zoltE2e) {
    const phases = [];
    await window.__ZOLT__.listen('zolt://phase', (m) => phases.push(m.payload));
    await window.__ZOLT__.listen('zolt://pulse', (m) => { window.__zoltPulse = m.payload; });
    // Every text the caption bubble shows, in order; a bubble stays only
    // briefly once the turn is over.
    const captions = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.caption:not(.guide-note) .caption-text'))
        if (captions[captions.length - 1] !== el.textContent) captions.push(el.textContent);
    }).observe(document.body, {childList: true, subtree: true, characterData: true});
    window.__zoltCaptions = captions;
    window.__zoltE2e = phases;
  }
  return location.search;)JS";

// Whether the page shows its mascot: null before the view has built it.
constexpr const char* kMascot = R"JS(
  const b = document.querySelector('.buddy');
  return b ? b.style.display !== 'none' : null;)JS";

// Whether the mascot's sprite canvas holds a drawn frame: null before the view
// has built it.
constexpr const char* kSprite = R"JS(
  const c = document.querySelector('.buddy-sprite');
  if (!c) return null;
  const alpha = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  for (let i = 3; i < alpha.length; i += 4) if (alpha[i]) return true;
  return false;)JS";

// Subscribes the dashboard page to "auth-deep-link" once it has loaded;
// answers true then, or null while it is still loading.
constexpr const char* kListenForLinks = R"JS(
  if (document.readyState !== 'complete' || !window.__ZOLT__) return null;
  if (!window.__zoltLinks) {
    const links = [];
    await window.__ZOLT__.listen('auth-deep-link', (m) => links.push(m.payload));
    window.__zoltLinks = links;
  }
  return true;)JS";

// Records the updater's events in the dashboard page once it has loaded.
constexpr const char* kListenForUpdates = R"JS(
  if (document.readyState !== 'complete' || !window.__ZOLT__) return null;
  if (!window.__zoltUpdates) {
    const seen = [];
    for (const name of ['zolt://caption', 'zolt://update-progress', 'zolt://update-ready'])
      await window.__ZOLT__.listen(name, (m) => seen.push([name, m.payload]));
    window.__zoltUpdates = seen;
  }
  return true;)JS";

// A page's answer, or {"error": why}.
json answered(const std::expected<json, std::string>& got) {
  return got ? *got : json{{"error", got.error()}};
}

// Runs `body` in the page `label` until it answers something other than null.
json page_answer(shell::Shell& app, const std::string& label, const std::string& body) {
  json last;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms)) {
    auto got = page_script(app, label, body);
    last = answered(got);
    if (got && !got->is_null()) break;
  }
  return last;
}

// Questions asked of every overlay page: the answers come back by label.
const std::map<std::string, std::string> kOverlayQuestions = {
    {"phases", "return window.__zoltE2e ?? null"},
    {"captions", "return window.__zoltCaptions ?? null"},
    {"pulses", "return window.__zoltPulse ?? null"},
    {"mascots", kMascot},
    {"sprites", kSprite},
};

// The test's hand inside the program: reads commands from `in`, answers on `out`.
void drive(shell::Shell& app, app::Running& running, int in, int out) {
  std::vector<std::string> overlays;
  for (const std::string& label : app.labels())
    if (label.starts_with("overlay-")) overlays.push_back(label);
  json ready = json::object();
  for (const std::string& label : overlays) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      auto got = page_script(app, label, kListen);
      if (got && got->is_string()) {
        ready[label] = *got;
        break;
      }
      if (std::chrono::steady_clock::now() > end) {
        ready[label] = {{"error", got ? "never loaded" : got.error()}};
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  write_line(out, json{{"ready", ready}}.dump());

  for (;;) {
    std::optional<std::string> command = read_line(in, std::chrono::hours(1));
    if (auto asked = kOverlayQuestions.find(command.value_or(""));
        asked != kOverlayQuestions.end()) {
      json answers = json::object();
      for (const std::string& label : overlays)
        answers[label] = answered(page_script(app, label, asked->second));
      write_line(out, answers.dump());
    } else if (command == "listen-links") {
      write_line(out, page_answer(app, "dashboard", kListenForLinks).dump());
    } else if (command == "links") {
      auto got = page_script(app, "dashboard", "return window.__zoltLinks ?? null");
      write_line(out, answered(got).dump());
    } else if (command == "take-link") {
      // What the dashboard's sign-in view asks when it hears of a link.
      auto got =
          page_script(app, "dashboard", "return await window.__ZOLT__.invoke('take_auth_link')");
      write_line(out, answered(got).dump());
    } else if (command && command->starts_with("dash ")) {
      // A script for the dashboard's page, run until it answers non-null.
      write_line(out, page_answer(app, "dashboard", command->substr(5)).dump());
    } else if (command == "dashboard-shown") {
      json shown = {{"error", "no dashboard"}};
      if (auto window = app.window("dashboard")) {
        auto visible = window->is_visible();
        shown = visible ? json(*visible) : json{{"error", visible.error()}};
      }
      write_line(out, shown.dump());
    } else if (command == "listen-updates") {
      write_line(out, page_answer(app, "dashboard", kListenForUpdates).dump());
    } else if (command == "update-events") {
      auto got = page_script(app, "dashboard", "return window.__zoltUpdates ?? null");
      write_line(out, answered(got).dump());
    } else if (command == "check-update") {
      auto got = page_script(app, "dashboard",
                             "try { return {answer: await window.__ZOLT__.invoke("
                             "'check_for_update')}; } catch (e) { return {error: String(e)}; }");
      write_line(out, answered(got).dump());
    } else if (command == "restart-to-update") {
      // Not awaited: the program ends before the page could hear the answer,
      // and with it the shell this drives.
      auto window = app.window("dashboard");
      if (window) window->eval("window.__ZOLT__.invoke('restart_to_update')");
      write_line(out, json(window.has_value()).dump());
      return;
    } else if (command && command->starts_with("sign-in ")) {
      // What the dashboard does once signed in: it hands the access token over.
      auto got = page_script(app, "dashboard",
                             "return await window.__ZOLT__.invoke('set_auth_token', {token: " +
                                 json(command->substr(8)).dump() + "})");
      write_line(out, answered(got).dump());
    } else if (command == "chip") {
      json frame = nullptr;
      if (auto f = surface::jobchip_shown()) frame = {f->x, f->y, f->w, f->h};
      write_line(out, frame.dump());
    } else if (command == "chip-text") {
      auto got = page_script(app, "jobchip", "return document.body.innerText");
      write_line(out, answered(got).dump());
    } else if (command == "open-history") {
      auto got =
          page_script(app, "dashboard", "return await window.__ZOLT__.invoke('open_history')");
      write_line(out, answered(got).dump());
    } else if (command == "card") {
      // The card window's visibility and what its page shows.
      json shown = nullptr;
      if (auto window = app.window("card")) {
        auto visible = window->is_visible();
        auto dialog = page_script(app, "card",
                                  "return document.querySelector('[role=dialog]')"
                                  "?.getAttribute('aria-label') ?? null");
        shown = {{"visible", visible ? json(*visible) : json(nullptr)},
                 {"dialog", dialog ? *dialog : json(nullptr)}};
      }
      write_line(out, shown.dump());
    } else if (command == "history-text") {
      auto got = page_script(app, "history", "return document.body.innerText");
      write_line(out, answered(got).dump());
    } else if (command == "history-days") {
      // Each day's heading and the questions under it, once the page shows entries.
      auto got = page_script(app, "history", R"JS(
        const days = [...document.querySelectorAll('.history-day')];
        return days.length ? days.map((d) => [d.querySelector('.history-day-label')?.textContent,
                                             d.textContent]) : null;)JS");
      write_line(out, answered(got).dump());
    } else if (command == "paused") {
      write_line(out, json(running.state->controller.paused->load()).dump());
    } else {
      // "quit", or the test went away.
      app.exit(command == "quit" ? 0 : 3);
      return;
    }
  }
}

[[noreturn]] void program_child(int in, int out, std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  std::thread driver;
  int status =
      app::run(argc, argv.data(), [&driver, in, out](shell::Shell& app, app::Running& running) {
        driver = std::thread([&app, &running, in, out] { drive(app, running, in, out); });
      });
  if (driver.joinable()) driver.join();
  // As main() does; a sanitizer build checks for leaks on the way out.
  app::exit_process(status);
}

// ---- a signed release on the dev server

constexpr const char* kManifest = "/storage/v1/object/public/releases/latest-mac.json";

// A gzip tar of `bin/zolt` holding `program`, written with libarchive.
std::string release_archive(const std::string& program) {
  std::string out(1u << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const char* path : {"bin", "bin/zolt"}) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path);
    const bool file = std::string_view(path) == "bin/zolt";
    archive_entry_set_filetype(e, file ? AE_IFREG : AE_IFDIR);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_size(e, file ? static_cast<la_int64_t>(program.size()) : 0);
    archive_write_header(a, e);
    if (file) archive_write_data(a, program.data(), program.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// The stand-in program of release `version`: it answers --version as a
// release does and otherwise writes the arguments it got, one a line, to
// `record`.
std::string stub_program(const std::string& version, const std::filesystem::path& record) {
  return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'ZOLT " + version +
         "'; exit 0; fi\nfor a in \"$@\"; do echo \"$a\"; done > '" + record.string() + "'\n";
}

// ---- around the program (the test)

struct Rect {
  long x = 0, y = 0, w = 0, h = 0;
  bool contains(long px, long py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The display of an overlay, from its page's query string.
std::optional<Rect> overlay_rect(const std::string& search) {
  auto number = [&](const std::string& key) -> std::optional<long> {
    std::string needle = "&" + key + "=";
    auto at = search.find(needle);
    if (at == std::string::npos) return std::nullopt;
    return std::strtol(search.c_str() + at + needle.size(), nullptr, 10);
  };
  auto x = number("ox"), y = number("oy"), w = number("w"), h = number("h");
  if (!x || !y || !w || !h) return std::nullopt;
  return Rect{*x, *y, *w, *h};
}

bool xdotool(const std::string& args) {
  return std::system(("xdotool " + args).c_str()) == 0;
}

class ProgramE2e : public ::testing::Test {
 protected:
  // The pointer rests on the right monitor, well inside it.
  static constexpr long kPointerX = 2400, kPointerY = 540;

  void SetUp() override {
    for (const char* tool : {"xdotool", "pulseaudio", "pactl", "parec", "Xvfb", "openbox"})
      ASSERT_TRUE(testing::on_path(tool))
          << tool << " is not installed (scripts/setup installs it)";

    // The sound server: a tone for the microphone, a null sink for the voice.
    // The tone plays into a sink of its own whose monitor is the microphone:
    // unlike a sine source, which records in fixed two-second blocks, it
    // delivers as often as the recording stream asks, as a sound card does.
    // It gets a bus address that leads nowhere, so it cannot meet another one.
    pulse_ = testing::spawn(
        {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
         "--disable-shm=yes", "-L",
         "module-native-protocol-unix auth-anonymous=1 socket=" + (tmp_ / "pulse").string(), "-L",
         "module-null-sink sink_name=speakers rate=48000", "-L",
         "module-null-sink sink_name=room rate=48000", "-L", "module-sine sink=room frequency=440"},
        {.env = testing::environment_with(
             {{"HOME", tmp_.path().string()},
              {"XDG_RUNTIME_DIR", (tmp_ / "run").string()},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "no-bus").string()}}),
         .quiet = true});
    bool up = false;
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         !up && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms))
      up = pactl("info");
    ASSERT_TRUE(up) << "the test's PulseAudio did not start";
    ASSERT_TRUE(pactl("set-default-sink speakers"));
    ASSERT_TRUE(pactl("set-default-source room.monitor"));
    // A null sink renders in blocks as long as its clients let it, up to 2 s
    // while the program's stream is paused; a stream started in the middle of
    // one then hears nothing until it ends. A steady recorder asking for 10 ms
    // keeps the sink rendering in short blocks, as a sound card's clock does.
    room_listener_ =
        testing::spawn({"parec", "--device=room.monitor", "--latency-msec=10", "--raw"},
                       {.quiet = true, .parent_death_signal = SIGKILL});
    ASSERT_TRUE(room_listener_.running()) << "parec did not start";

    // The X server: 3360 x 1080 split into a 1440 x 900 primary monitor and a
    // 1920 x 1080 monitor right of it. The bus serves accessibility.
    x_.emplace(3360, 1080);
    ASSERT_TRUE(x_->ready()) << "no private X server";
    bus_.emplace();
    ASSERT_TRUE(bus_->ready()) << "no private session bus";
    x_->add_monitor("left", 0, 0, 1440, 900, true, true);
    x_->add_monitor("right", 1440, 0, 1920, 1080, false, false);

    // The program's settings: the backend and speech-to-text at the dev
    // server, signed in, onboarding done. A build that is not a development
    // build moves a server address naming 127.0.0.1 or localhost to the real
    // backend, so the backend is named by 127.1, the same loopback address.
    zolt::testing::use_file_data_key();
    settings::Settings s = settings::Settings::defaults();
    s.server_url = "http://127.1:" + std::to_string(dev_.port());
    s.app_token = "e2e-app-token";
    s.ui = {{"sttUrl", dev_.ws_url()}, {"onboardingComplete", true}};
    ASSERT_TRUE(settings::Settings::save(s));
    ASSERT_EQ(settings::Settings::load().server_url, s.server_url);
    ASSERT_TRUE(seal::seal_file(settings::app_dir() / std::string(settings::kSessionFile),
                                zolt::testing::signed_in_session_store("e2e-session")));
  }

  void TearDown() override {
    if (keys_down_) chord_up();
    if (child_.running()) {
      write_line(child_.input(), "quit");
      if (!reaped(kPatience)) {
        child_.signal(SIGKILL);
        child_.wait();
      }
    }
  }

  // The chord pressed and released; TearDown lets go should a test stop between.
  bool chord_down() {
    keys_down_ = xdotool("keydown Control_L Alt_L");
    return keys_down_;
  }
  bool chord_up() {
    bool up = xdotool("keyup Alt_L Control_L");
    keys_down_ = !up;
    return up;
  }

  bool pactl(const std::string& command) {
    return std::system(("pactl " + command + " >/dev/null 2>&1").c_str()) == 0;
  }

  // The program in a forked child, which dies with the test; the test
  // writes to its `in` and reads its `out`.
  void start_program(std::vector<std::string> args = {"zolt"}) {
    child_ = testing::fork_process([args](int in, int out) -> int { program_child(in, out, args); },
                                   {.input = true, .output = true, .parent_death_signal = SIGKILL});
    ASSERT_TRUE(child_);
    to_child_ = child_.input();
    from_child_ = child_.output();
  }

  // Starts the program and waits until its greeting has reached the dev server.
  ::testing::AssertionResult start_greeted() {
    start_program();
    if (!child_) return ::testing::AssertionFailure() << "the program did not start";
    if (!read_line(from_child_, 2 * kPatience))
      return ::testing::AssertionFailure() << "the program never finished its setup";
    if (dev_.wait("live", "text", "hello", 1, 30000).size() != 1u)
      return ::testing::AssertionFailure() << "the program never greeted the dev server";
    return ::testing::AssertionSuccess();
  }

  json await_answer(const std::string& command, const json& want);

  json ask(const std::string& command) {
    if (!write_line(to_child_, command)) return nullptr;
    auto line = read_line(from_child_, kPatience);
    return line ? json::parse(*line, nullptr, false) : json();
  }

  bool reaped(std::chrono::seconds limit) {
    auto status = child_.wait(limit);
    if (status) status_ = *status;
    return status.has_value();
  }

  zolt::testing::TempDir tmp_;
  zolt::testing::ScopedEnv config_{"XDG_CONFIG_HOME", (tmp_ / "config").string()};
  zolt::testing::ScopedEnv data_{"XDG_DATA_HOME", (tmp_ / "data").string()};
  zolt::testing::ScopedEnv cache_{"XDG_CACHE_HOME", (tmp_ / "cache").string()};
  // The instance socket and the web processes' runtime files stay private.
  bool runtime_made_ = mkdir((tmp_ / "run").c_str(), 0700) == 0;
  zolt::testing::ScopedEnv runtime_{"XDG_RUNTIME_DIR", (tmp_ / "run").string()};
  zolt::testing::ScopedEnv pulse_server_{"PULSE_SERVER", "unix:" + (tmp_ / "pulse").string()};
  zolt::testing::DevServer dev_;
  zolt::testing::Process pulse_;
  zolt::testing::Process room_listener_;
  std::optional<zolt::testing::PrivateX> x_;
  std::optional<zolt::testing::PrivateBus> bus_;
  zolt::testing::Process child_;
  int status_ = 0;
  int to_child_ = -1, from_child_ = -1;
  bool keys_down_ = false;
};

TEST_F(ProgramE2e, ChordTurnReachesTheDevServerAndTheOverlayOnThePointersDisplay) {
  ASSERT_TRUE(runtime_made_);
  start_program();

  // Every overlay page has loaded and listens; pick the one under the pointer.
  auto ready = read_line(from_child_, 2 * kPatience);
  ASSERT_TRUE(ready) << "the program never finished its setup";
  json overlays = json::parse(*ready, nullptr, false).value("ready", json::object());
  ASSERT_EQ(overlays.size(), 2u) << overlays.dump();
  std::string label;
  Rect display;
  for (const auto& [name, search] : overlays.items()) {
    ASSERT_TRUE(search.is_string()) << name << ": " << search.dump();
    auto rect = overlay_rect(search.get<std::string>());
    ASSERT_TRUE(rect) << search.dump();
    if (rect->contains(kPointerX, kPointerY)) label = name, display = *rect;
  }
  ASSERT_FALSE(label.empty()) << "no overlay covers the pointer: " << overlays.dump();

  // The link is up and greeted before the chord.
  ASSERT_EQ(dev_.wait("live", "text", "hello", 1, 30000).size(), 1u);
  ASSERT_TRUE(
      xdotool("mousemove --sync " + std::to_string(kPointerX) + " " + std::to_string(kPointerY)));
  // Every overlay has seen the pointer there before the chord: a pulse from
  // where the pointer was before would otherwise call the mascot to the other
  // display while listening starts.
  auto pointer_seen = [this] {
    json pulses = ask("pulses");
    if (!pulses.is_object()) return false;
    for (const auto& [name, pulse] : pulses.items())
      if (!pulse.is_object() || pulse.value("x", json()) != kPointerX ||
          pulse.value("y", json()) != kPointerY)
        return false;
    return true;
  };
  bool seen = false;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       !seen && std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(50ms))
    seen = pointer_seen();
  ASSERT_TRUE(seen) << ask("pulses").dump();

  // Hold the chord as someone asking a question would: once the microphone's
  // audio reaches speech-to-text, a second more (a hold shorter than a tap,
  // 180 ms on the chord thread's clock, would cancel the turn). Then let go.
  ASSERT_TRUE(chord_down());
  ASSERT_EQ(dev_.wait("stt", "chunk", "", 1, 30000).size(), 1u)
      << "the microphone's audio never reached speech-to-text";
  std::this_thread::sleep_for(1s);

  // While listening, the mascot shows on the pointer's display only.
  json mascots;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    mascots = ask("mascots");
    if (mascots.is_object() && mascots.value(label, json()) == true) break;
  }
  ASSERT_TRUE(mascots.is_object()) << mascots.dump();
  for (const auto& [name, shown] : mascots.items())
    EXPECT_EQ(shown, name == label) << name << " in " << mascots.dump();
  // Its clip is drawn from the sheets the page fetched and decoded.
  json sprites;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    sprites = ask("sprites");
    if (sprites.is_object() && sprites.value(label, json()) == true) break;
  }
  EXPECT_TRUE(sprites.is_object() && sprites.value(label, json()) == true) << sprites.dump();
  ASSERT_TRUE(chord_up());

  // The dev server gets the turn, with the transcript its speech-to-text gave.
  auto turns = dev_.wait("live", "text", "turn", 1, 30000);
  ASSERT_EQ(turns.size(), 1u) << "live: " << json(dev_.log("live")).dump()
                              << "\nstt: " << json(dev_.log("stt")).dump()
                              << "\npages: " << ask("phases").dump();
  EXPECT_EQ(turns[0]["data"]["transcript"], "hello from the dev server");

  // The overlay page on the pointer's display hears every phase, in order,
  // each at the pointer.
  auto words = [&](const json& phases) {
    std::vector<std::string> out;
    if (!phases.is_array()) return out;
    for (const json& p : phases) {
      std::string word = p.value("phase", "?");
      if (out.empty() || out.back() != word) out.push_back(word);
    }
    return out;
  };
  json phases;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    json answer = ask("phases");
    phases = answer.is_object() ? answer.value(label, json()) : json();
    auto seen = words(phases);
    if (!seen.empty() && seen.back() == "idle") break;
  }
  EXPECT_EQ(words(phases), (std::vector<std::string>{"listening", "thinking", "speaking", "idle"}))
      << label << ": " << phases.dump();
  for (const json& p : phases)
    EXPECT_TRUE(display.contains(p.value("x", -1L), p.value("y", -1L))) << p.dump();

  // The answer unit's caption showed in the bubble of that overlay, and only there.
  json captions = ask("captions");
  ASSERT_TRUE(captions.is_object()) << captions.dump();
  for (const auto& [name, seen] : captions.items()) {
    if (name == label)
      EXPECT_EQ(seen, json::array({"Hello from the dev server."})) << name;
    else
      EXPECT_EQ(seen, json::array()) << name;
  }

  // The program quits cleanly; under the sanitizers a leak fails the exit.
  ASSERT_TRUE(write_line(to_child_, "quit"));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_)) << "status " << status_;
  EXPECT_EQ(WEXITSTATUS(status_), 0);
}

// A question held for a second reaches speech-to-text whole and as it is
// spoken: a chunk every 40 ms while the chord is down, the rest with the
// commit, at least 0.9 s of the tone in all.
TEST_F(ProgramE2e, AOneSecondHoldStreamsTheMicrophoneAsItIsHeld) {
  ASSERT_TRUE(runtime_made_);
  ASSERT_TRUE(start_greeted());
  // The first token is cached, so the press connects at once.
  ASSERT_EQ(dev_.wait("live", "text", "stt_token", 1, 30000).size(), 1u);

  ASSERT_TRUE(chord_down());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(chord_up());

  ASSERT_EQ(dev_.wait("live", "text", "turn", 1, 30000).size(), 1u)
      << "stt: " << json(dev_.log("stt")).dump();
  std::size_t before_release = 0, streamed = 0, total = 0, largest = 0;
  bool first = true;
  for (const json& chunk : dev_.log("stt", "chunk")) {
    auto samples = chunk.value("samples", std::size_t{0});
    total += samples;
    if (chunk.value("commit", false)) continue;
    ++before_release;
    streamed += samples;
    // The first chunk also carries what was heard while the session connected.
    if (!first) largest = std::max(largest, samples);
    first = false;
  }
  constexpr std::size_t kTick = 640;  // 40 ms at 16 kHz
  RecordProperty("audio_ms", static_cast<int>(total / 16));
  RecordProperty("chunks_before_release", static_cast<int>(before_release));
  RecordProperty("largest_chunk_ms", static_cast<int>(largest / 16));
  EXPECT_GE(total, 14400u) << "heard " << total / 16 << " ms of a 1000 ms hold";
  // At the cadence, the chunks sent before the release carry about one tick
  // each; bursts held back by the audio layer would make fewer, larger ones.
  ASSERT_GT(before_release, 0u) << "nothing was streamed while the chord was held";
  EXPECT_GE(streamed, before_release * kTick / 2);
  EXPECT_GE(before_release * kTick * 2, streamed)
      << before_release << " chunks carried " << streamed / 16 << " ms";
  EXPECT_LE(largest, 4 * kTick) << "a burst of " << largest / 16 << " ms";
  EXPECT_GE(streamed, 9600u) << "only " << streamed / 16 << " ms arrived before the release";
}

// A background job started on the backend: the live link tells the program
// of it and the chip shows as an icon in the bottom right of the main display;
// when the job's end is pushed, it widens to the panel with the ready bubble.
// (The pages' own HTTP polls cannot reach a dev server on a test port: the
// page policy lets them reach only the backend and the development endpoint.)
TEST_F(ProgramE2e, JobChipShowsARunningJobAndWidensWhenItsEndIsPushed) {
  ASSERT_TRUE(runtime_made_);
  ASSERT_EQ(dev_.post("/control/backend/token", {{"token", "e2e-user"}}).status, 200);
  ASSERT_TRUE(start_greeted());
  ASSERT_EQ(ask("sign-in e2e-user"), nullptr);
  // A push reaches only the pages already listening (the chip's page may
  // still be loading, the link may be reconnecting with the new token): the
  // job is pushed again, unchanged, until the chip shows it.
  const json icon = json::array({1440 - 64 - 32, 900 - 64 - 32, 64, 64});
  json shown;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end && shown != icon;
       std::this_thread::sleep_for(250ms)) {
    auto started = dev_.post("/control/backend/job", {{"token", "e2e-user"},
                                                      {"job",
                                                       {{"id", "job-e2e"},
                                                        {"title", "Tidy the invoices"},
                                                        {"task", "Tidy the invoices"},
                                                        {"status", "running"}}}});
    ASSERT_EQ(started.status, 200);
    shown = ask("chip");
  }
  // The main display is the 1440 x 900 monitor; the chip keeps 32 from its edges.
  EXPECT_EQ(shown, icon) << "chip: " << ask("chip-text").dump();

  // The job's end, pushed again (unchanged) should one push meet the link
  // between connections.
  json frame;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(500ms)) {
    auto pushed =
        dev_.post("/control/backend/job",
                  {{"token", "e2e-user"}, {"job", {{"id", "job-e2e"}, {"status", "done"}}}});
    ASSERT_EQ(pushed.status, 200);
    frame = ask("chip");
    if (frame.is_array() && frame.size() == 4 && frame[2] == 360) break;
  }
  ASSERT_TRUE(frame.is_array() && frame.size() == 4) << frame.dump();
  EXPECT_EQ(frame[0], 1440 - 360 - 32);
  EXPECT_EQ(frame[2], 360);
  EXPECT_EQ(frame[1].get<long>() + frame[3].get<long>(), 900 - 32) << frame.dump();
  json text = ask("chip-text");
  ASSERT_TRUE(text.is_string()) << text.dump();
  EXPECT_NE(text.get<std::string>().find("Tidy the invoices"), std::string::npos) << text.dump();
}

// With history on, the question of a turn shows in the history window under
// "Today".
TEST_F(ProgramE2e, HistoryListsTheTurnsQuestionUnderToday) {
  ASSERT_TRUE(runtime_made_);
  settings::Settings s = settings::Settings::load();
  s.ui["historyEnabled"] = true;
  ASSERT_TRUE(settings::Settings::save(s));
  ASSERT_TRUE(start_greeted());
  ASSERT_EQ(dev_.wait("live", "text", "stt_token", 1, 30000).size(), 1u);

  ASSERT_TRUE(chord_down());
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(chord_up());
  auto turns = dev_.wait("live", "text", "turn", 1, 30000);
  ASSERT_EQ(turns.size(), 1u) << "stt: " << json(dev_.log("stt")).dump();

  // The user opens the history window once the answer has been spoken; each
  // opening reloads its list.
  json days;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(200ms)) {
    ASSERT_EQ(ask("open-history"), nullptr);
    days = ask("history-days");
    if (days.is_array() && !days.empty() &&
        days[0][1].get<std::string>().find("hello from the dev server") != std::string::npos)
      break;
  }
  ASSERT_TRUE(days.is_array() && !days.empty())
      << days.dump() << " page: " << ask("history-text").dump();
  EXPECT_EQ(days[0][0], "Today") << days.dump();
  EXPECT_NE(days[0][1].get<std::string>().find("hello from the dev server"), std::string::npos)
      << days.dump();
}

// The first start of a newer version shows what is new in it on the card; the
// start records the version, so only that first start does.
TEST_F(ProgramE2e, FirstStartOfANewerVersionShowsWhatsNew) {
  ASSERT_TRUE(runtime_made_);
  settings::Settings s = settings::Settings::load();
  s.ui["lastVersion"] = "0.0.1";
  ASSERT_TRUE(settings::Settings::save(s));
  start_program();
  ASSERT_TRUE(read_line(from_child_, 2 * kPatience)) << "the program never finished its setup";
  const std::string version = updater::config().version;
  const json want = {{"visible", true}, {"dialog", "What's new in Zolt " + version}};
  EXPECT_EQ(await_answer("card", want), want);
  EXPECT_EQ(settings::ui::last_version(settings::Settings::load().ui), version);
}

// A quit while the chord is still held ends the program: the hearing session
// waiting for the release does not hold the exit up.
TEST_F(ProgramE2e, QuitWhileTheChordIsHeldEndsTheProgram) {
  ASSERT_TRUE(runtime_made_);
  ASSERT_TRUE(start_greeted());

  ASSERT_TRUE(chord_down());
  ASSERT_EQ(dev_.wait("stt", "chunk", "", 1, 30000).size(), 1u)
      << "the microphone's audio never reached speech-to-text";
  ASSERT_TRUE(write_line(to_child_, "quit"));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_)) << "status " << status_;
  EXPECT_EQ(WEXITSTATUS(status_), 0);
}

// Polls the program with `command` until it answers `want`; the last answer.
json ProgramE2e::await_answer(const std::string& command, const json& want) {
  json got;
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    got = ask(command);
    if (got == want) break;
  }
  return got;
}

// A sign-in link opened from the browser: GIO starts the program the link
// handler entry names, which hands the link to the running program and exits
// with 0; the dashboard opens, hears of the link and takes it from the slot,
// which answers it once.
TEST_F(ProgramE2e, SignInLinkOpenedThroughTheDesktopReachesTheRunningProgram) {
  ASSERT_TRUE(runtime_made_);
  ASSERT_TRUE(testing::on_path("gio")) << "gio is not installed";
  // An installed update, so the entry names <data>/zolt/current/bin/zolt: a
  // wrapper that starts the built program and records how it ended. The
  // second launch reads the settings before it hands over; the running
  // program keeps its data key in a file, this one would ask the keyring on
  // the test's bus, which shows an unlock prompt nobody answers. With a bus
  // that leads nowhere it finds no keyring at once and still hands over.
  const auto bin = tmp_ / "data" / "zolt" / "current" / "bin";
  std::filesystem::create_directories(bin);
  const auto ended = tmp_ / "second-launch-status";
  {
    std::ofstream wrapper(bin / "zolt");
    wrapper << "#!/bin/sh\nDBUS_SESSION_BUS_ADDRESS='unix:path=" << (tmp_ / "no-bus").string()
            << "' '" << ZOLT_BINARY_DIR << "/zolt' \"$@\"\necho $? > '" << ended.string() << "'\n";
  }
  ASSERT_EQ(chmod((bin / "zolt").c_str(), 0755), 0);

  start_program();
  ASSERT_TRUE(read_line(from_child_, 2 * kPatience)) << "the program never finished its setup";
  ASSERT_EQ(ask("listen-links"), json(true));
  ASSERT_EQ(ask("dashboard-shown"), json(false));

  const std::string link = "zolt://auth/callback?code=abc";
  ASSERT_EQ(std::system(("gio open '" + link + "'").c_str()), 0);
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(ended); }, 30))
      << "the handler entry did not start the program: "
      << testing::read_file(tmp_ / "data" / "applications" / "zolt.desktop")
      << testing::read_file(tmp_ / "config" / "mimeapps.list");
  std::ifstream status_in(ended);
  std::string status;
  std::getline(status_in, status);
  EXPECT_EQ(status, "0") << "the second launch did not exit with 0";

  EXPECT_EQ(await_answer("links", json::array({link})), json::array({link}));
  EXPECT_EQ(await_answer("dashboard-shown", true), json(true));
  // The dashboard's setup flow takes the link from the slot itself, once.
  EXPECT_EQ(await_answer("take-link", json(nullptr)), json(nullptr));

  ASSERT_TRUE(write_line(to_child_, "quit"));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << "status " << status_;
}

// Scripts for the dashboard's page, one line each: they drive its own form
// as a user would and answer null until what they wait for is there.
std::string one_line(std::string js) {
  std::replace(js.begin(), js.end(), '\n', ' ');
  return js;
}

std::string click_button(const std::string& label) {
  return one_line(R"JS(
    const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === )JS" +
                  json(label).dump() + R"JS();
    if (!b || b.disabled) return null;
    b.click();
    return true;)JS");
}

std::string fill(const std::string& selector, const std::string& value) {
  return one_line(R"JS(
    const e = document.querySelector()JS" +
                  json(selector).dump() + R"JS();
    if (!e) return null;
    e.value = )JS" +
                  json(value).dump() + R"JS(;
    e.dispatchEvent(new Event('input', { bubbles: true }));
    return true;)JS");
}

std::string text_of(const std::string& selector, const std::string& start) {
  return one_line(R"JS(
    const e = document.querySelector()JS" +
                  json(selector).dump() + R"JS();
    return e && e.textContent.startsWith()JS" +
                  json(start).dump() + R"JS() ? e.textContent : null;)JS");
}

// A new user signs up in the dashboard against the dev server's sign-in
// stand-in, which supabase.json names. The mailed link reaches the program
// through a second launch; the dashboard applies it, the live link hands the
// stand-in's token on, the session is sealed, and the chord that opened the
// dashboard before now starts a turn. A reset link then opens "reset" and the
// new password signs in.
TEST_F(ProgramE2e, SignUpInTheDashboardAndTheMailedLinkSignTheProgramIn) {
  ASSERT_TRUE(runtime_made_);
  const auto dir = settings::app_dir();
  const auto session_file = dir / std::string(settings::kSessionFile);
  std::filesystem::remove(session_file);
  {
    std::ofstream over(dir / "supabase.json");
    over << json{{"url", dev_.url()}, {"anonKey", "anon-e2e"}}.dump();
  }
  // The mailed links come back to the program in its own scheme.
  auto in_scheme = [](std::string link) {
    const std::string site = std::string(config::kSiteUrl) + "/auth/callback";
    if (link.starts_with(site)) link = "zolt://auth/callback" + link.substr(site.size());
    return link;
  };
  // A second launch hands its link over and exits; see the desktop link test
  // for why its bus leads nowhere.
  auto second_launch = [&](const std::string& link) {
    auto program = zolt::testing::spawn(
        {std::string(ZOLT_BINARY_DIR) + "/zolt", link},
        {.env = zolt::testing::environment_with(
             {{"DISPLAY", std::nullopt},
              {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (tmp_ / "no-bus").string()}})});
    auto status = program.wait(kPatience);
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
  };
  auto mail = [&](std::size_t index) -> std::string {
    for (auto end = std::chrono::steady_clock::now() + kPatience;
         std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
      json box = dev_.get("/control/auth/outbox").body.value("outbox", json::array());
      if (box.size() > index) return box[index].value("token", "");
    }
    return "";
  };

  start_program();
  ASSERT_TRUE(read_line(from_child_, 2 * kPatience)) << "the program never finished its setup";

  // Signed out, the chord opens the dashboard instead of starting a turn.
  ASSERT_TRUE(chord_down());
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(chord_up());
  EXPECT_EQ(await_answer("dashboard-shown", true), json(true));
  EXPECT_TRUE(dev_.wait("live", "text", "turn", 1, 500).empty());

  ASSERT_EQ(ask("dash " + click_button("Create account")), json(true));
  ASSERT_EQ(ask("dash " + fill("input[autocomplete=\"name\"]", "Ada Lovelace")), json(true));
  ASSERT_EQ(ask("dash " + fill("input[autocomplete=\"email\"]", "ada@example.com")), json(true));
  ASSERT_EQ(ask("dash " + fill("input[autocomplete=\"new-password\"]", "a long enough password")),
            json(true));
  ASSERT_EQ(ask("dash " + one_line("document.querySelector('.setup-check input').click(); "
                                   "return true;")),
            json(true));
  ASSERT_EQ(ask("dash " + click_button("Create account")), json(true));
  ASSERT_EQ(ask("dash " + text_of(".setup-lead", "We sent a link")),
            json("We sent a link to ada@example.com."));

  const std::string token = mail(0);
  ASSERT_FALSE(token.empty()) << "no confirmation mail";
  const std::string link =
      in_scheme(dev_.post("/control/auth/click", {{"token", token}}).body.value("link", ""));
  ASSERT_TRUE(link.starts_with("zolt://auth/callback?code=")) << link;
  ASSERT_TRUE(second_launch(link)) << "the second launch did not hand its link over";

  // The dashboard applied it: the live link carries the stand-in's token,
  // which its backend accepts, and the session is sealed.
  // (The first hand-off, at start, said nobody is signed in.)
  auto auths = dev_.wait("live", "text", "auth", 2, 30000);
  ASSERT_EQ(auths.size(), 2u) << json(dev_.log("live")).dump();
  EXPECT_TRUE(auths[0]["data"]["token"].is_null());
  const std::string access = auths[1]["data"].value("token", "");
  EXPECT_EQ(std::count(access.begin(), access.end(), '.'), 2) << access;
  EXPECT_EQ(dev_.get("/control/auth/state").body["users"][0].value("email", ""), "ada@example.com");
  auto sealed = seal::read_sealed(session_file);
  ASSERT_EQ(sealed.outcome, seal::Outcome::Text);
  EXPECT_TRUE(json::parse(sealed.text).contains("sb-127-auth-token")) << sealed.text;

  // The chord that opened the dashboard now starts a turn. The dashboard is
  // closed first: a turn walks the accessibility tree of the window in front,
  // and walking the program's own web view from that worker is not safe yet.
  ASSERT_EQ(ask("dash " + one_line("document.querySelector('[aria-label=\"Close\"]').click(); "
                                   "return true;")),
            json(true));
  ASSERT_EQ(await_answer("dashboard-shown", false), json(false));
  // Held as a question is: until the audio reaches speech-to-text, and a second more.
  ASSERT_TRUE(chord_down());
  ASSERT_EQ(dev_.wait("stt", "chunk", "", 1, 30000).size(), 1u)
      << "the microphone's audio never reached speech-to-text";
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(chord_up());
  EXPECT_EQ(dev_.wait("live", "text", "turn", 1, 30000).size(), 1u)
      << json(dev_.log("live")).dump();

  // A reset link asked for from the Account page opens "reset"; the new
  // password is the one that signs in.
  ASSERT_EQ(ask("dash " + click_button("Account")), json(true));
  ASSERT_EQ(ask("dash " + click_button("Change password")), json(true));
  ASSERT_EQ(ask("dash " + click_button("Email me a reset link")), json(true));
  const std::string reset_token = mail(1);
  ASSERT_FALSE(reset_token.empty()) << "no reset mail";
  const std::string reset =
      in_scheme(dev_.post("/control/auth/click", {{"token", reset_token}}).body.value("link", ""));
  ASSERT_TRUE(second_launch(reset));
  ASSERT_EQ(ask("dash " + text_of(".setup-lead", "Choose")), json("Choose a new password."));
  ASSERT_EQ(ask("dash " + fill("input[autocomplete=\"new-password\"]", "my brand new password")),
            json(true));
  ASSERT_EQ(ask("dash " + click_button("Update password")), json(true));
  ASSERT_EQ(
      ask("dash " + one_line("return document.querySelector('.pages-heading') ? true : null;")),
      json(true));
  EXPECT_EQ(dev_.post("/control/auth/session",
                      {{"email", "ada@example.com"}, {"password", "my brand new password"}})
                .status,
            200);
  EXPECT_NE(dev_.post("/control/auth/session",
                      {{"email", "ada@example.com"}, {"password", "a long enough password"}})
                .status,
            200);

  ASSERT_TRUE(write_line(to_child_, "quit"));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << "status " << status_;
}

// The screen saver on the program's session bus locks: the assistant is
// paused; it unlocks: the stored choice ("paused" missing: running) is back.
TEST_F(ProgramE2e, LockingTheScreenPausesAndUnlockingRestoresTheStoredChoice) {
  ASSERT_TRUE(runtime_made_);
  start_program();
  ASSERT_TRUE(read_line(from_child_, 2 * kPatience)) << "the program never finished its setup";
  // Started after the program's fork, so the child inherits no bus thread.
  testing::FakeScreenSaver saver(false);
  ASSERT_TRUE(saver.owned()) << "the fake screen saver did not get its name";
  ASSERT_EQ(ask("paused"), json(false));

  saver.set_active(true);
  EXPECT_EQ(await_answer("paused", true), json(true)) << "the lock did not pause";
  saver.set_active(false);
  EXPECT_EQ(await_answer("paused", false), json(false)) << "the unlock did not restore";

  ASSERT_TRUE(write_line(to_child_, "quit"));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << "status " << status_;
}

// An update end to end: the dev server offers 1.0.14, signed with a key made
// by minisign now; the background task's first pass installs it. Then 1.0.15
// comes: check_for_update downloads and holds it with progress, and
// restart_to_update installs it and starts its program with the arguments
// this one was started with, then exits.
TEST_F(ProgramE2e, UpdateIsInstalledAndRestartStartsTheNewProgram) {
  ASSERT_TRUE(runtime_made_);
  ASSERT_TRUE(testing::on_path("minisign")) << "minisign is not installed";
  const auto keys = tmp_ / "keys";
  std::filesystem::create_directories(keys);
  ASSERT_EQ(std::system(("minisign -G -W -p '" + (keys / "pub").string() + "' -s '" +
                         (keys / "sec").string() + "' >/dev/null")
                            .c_str()),
            0);
  auto offer = [&](const std::string& version, const std::string& archive) {
    const auto file = keys / "release.tar.gz";
    testing::write_file(file, archive);
    ASSERT_EQ(std::system(("minisign -S -s '" + (keys / "sec").string() + "' -m '" + file.string() +
                           "' -t 'version:" + version + "' >/dev/null")
                              .c_str()),
              0);
    json files = {
        {kManifest,
         {{"json",
           {{"version", version},
            {"notes", "Fresh"},
            {"platforms",
             {{"linux-x86_64",
               {{"url", dev_.url() + "/releases/" + version + ".tar.gz"},
                {"signature", text::base64(testing::read_file(file.string() + ".minisig"))}}}}}}}}},
        {"/releases/" + version + ".tar.gz", {{"base64", text::base64(archive)}}}};
    ASSERT_EQ(dev_.post("/control/releases/script", {{"files", files}}).status, 200);
  };
  const auto root = tmp_ / "data" / "zolt";
  std::filesystem::create_directories(root);
  ASSERT_EQ(chmod(root.c_str(), 0700), 0);
  // Inherited by the program's fork, as a test sets it before the program starts.
  updater::set_config(
      {dev_.url() + kManifest, text::base64(testing::read_file(keys / "pub")), "1.0.13", root});
  const auto started = tmp_ / "started-with";
  ASSERT_NO_FATAL_FAILURE(offer("1.0.14", release_archive(stub_program("1.0.14", started))));

  start_program({"zolt", "--autostart"});
  ASSERT_TRUE(read_line(from_child_, 2 * kPatience)) << "the program never finished its setup";
  ASSERT_EQ(ask("listen-updates"), json(true));

  // The first pass, 4 s after the start, installs what it finds.
  std::error_code error;
  EXPECT_TRUE(testing::wait_until(
      [&] { return std::filesystem::read_symlink(root / "current", error) == "versions/1.0.14"; },
      kPatience.count()))
      << "1.0.14 was not installed";

  ASSERT_NO_FATAL_FAILURE(offer("1.0.15", release_archive(stub_program("1.0.15", started))));
  json checked = ask("check-update");
  EXPECT_EQ(checked.value("answer", json()).value("version", ""), "1.0.15") << checked.dump();
  EXPECT_EQ(checked["answer"].value("ready", true), false) << checked.dump();
  json events;
  const json ready = json::array({"zolt://update-ready", {{"version", "1.0.15"}}});
  for (auto end = std::chrono::steady_clock::now() + kPatience;
       std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(100ms)) {
    events = ask("update-events");
    if (events.is_array() && !events.empty() && events.back() == ready) break;
  }
  ASSERT_TRUE(events.is_array() && !events.empty()) << events.dump();
  EXPECT_EQ(events.back(), ready) << events.dump();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const json& e) {
    return e[0] == "zolt://update-progress";
  })) << events.dump();

  ASSERT_EQ(ask("restart-to-update"), json(true));
  ASSERT_TRUE(reaped(2 * kPatience)) << "the program did not exit";
  EXPECT_TRUE(WIFEXITED(status_) && WEXITSTATUS(status_) == 0) << "status " << status_;
  EXPECT_EQ(std::filesystem::read_symlink(root / "current", error), "versions/1.0.15");
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(started); }, 30))
      << "the new program was not started";
  EXPECT_EQ(testing::read_file(started), "--autostart\n");
}

}  // namespace
}  // namespace zolt
