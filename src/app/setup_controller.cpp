// Step 16 of the setup step: the controller and the neighbours it is given,
// each served by the module that does the work.
#include <cstdio>

#include "app/setup_hooks.h"
#include "desktop/capture.h"
#include "desktop/hotkey.h"
#include "desktop/input.h"
#include "desktop/privacy.h"
#include "desktop/uia.h"
#include "desktop/win.h"
#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "engine/controller/controller_neighbours.h"
#include "engine/dictate.h"
#include "engine/hearing.h"
#include "engine/look_task.h"
#include "runtime/executor.h"
#include "shell/shell.h"
#include "surface/overlays.h"
#include "surface/permissions.h"
#include "surface/permissions_alert.h"
#include "surface/status_commands.h"
#include "surface/tour.h"
#include "surface/windows.h"
#include "zolt/protocol.h"

namespace zolt::app {

namespace {

// Passes the controller's events on to the shell: emit_all reaches every page, emit_to the page
// with the given label. The shell is held by reference, so it has to outlive whatever owns this
// sink.
class ShellEvents final : public controller::EventSink {
 public:
  explicit ShellEvents(shell::Shell& app) : app_(app) {}
  void emit_all(std::string_view event, const nlohmann::json& payload) override {
    app_.emit(event, payload);
  }
  void emit_to(std::string_view label, std::string_view event,
               const nlohmann::json& payload) override {
    app_.emit_to(label, event, payload);
  }

 private:
  shell::Shell& app_;
};

// The windows' capture guard, held for the length of one of the program's own
// captures. The overlays' owner on the main thread already applies the
// show-in-recordings preference, so the flag is not needed here.
class OverlayCaptures final : public controller::AnalysisCaptures {
 public:
  explicit OverlayCaptures(shell::Shell& app) : app_(app) {}
  // Ownership of the guard goes to the caller. It lasts as long as the returned pointer, which
  // therefore has to be kept until the capture has been taken; dropping it early ends the guard
  // early.
  std::unique_ptr<controller::CaptureHold> hold(bool) override {
    return std::make_unique<Hold>(app_.main_thread());
  }

 private:
  // Wraps the surface module's guard in the engine's CaptureHold interface, so that the engine can
  // hold and release it without knowing its type.
  struct Hold final : controller::CaptureHold {
    explicit Hold(runtime::MainThread& main) : guard(main) {}
    surface::AnalysisCapture guard;
  };
  shell::Shell& app_;
};

// Speech-to-text sessions of the hearing module, fed from the microphone.
class Hearing final : public controller::SpeechToText {
 public:
  Hearing(shell::Shell& app, runtime::Executor& executor, mic::Mic mic)
      : app_(app), executor_(executor), mic_(std::move(mic)) {}
  // Takes the request by value and moves its parts into one session, so `stt` is used up when this
  // returns. The session runs on the executor and its callbacks capture no `this`, so they do not
  // need this object to stay alive.
  void start(controller::SttSession stt) override {
    auto [finish_tx, finish_rx] = runtime::oneshot<hearing::Finish>();
    // The release signal changes hands: a closed one closes the other. The
    // wait holds a timer, not a thread; when it ends without a release the
    // sender goes with it, which the session reads as a release too.
    auto released = std::make_shared<decltype(stt.finish)>(std::move(stt.finish));
    // The callback keeps `released` alive, because the wait goes on after start has returned. The
    // hour is the upper bound: a release after 3 seconds sends Finish at once, while one that has
    // not come after 60 minutes ends the wait without sending. The sender sits behind a shared
    // pointer so that the callback can be copied and can use it without being mutable.
    released->async_wait(
        executor_.io().get_executor(), std::chrono::steady_clock::now() + std::chrono::hours(1),
        [released, tx = std::make_shared<decltype(finish_tx)>(std::move(finish_tx))](auto got) {
          if (got) tx->send(hearing::Finish{});
        });
    // The values are matched to Session by position, so their order has to follow its declaration.
    // The UI settings are read here, once per session: a change made while one is running counts
    // from the next. The reader lambda holds its own copy of the microphone handle.
    hearing::Session session{hearing::service_base(settings::read_ui()),
                             std::move(stt.zero_retention),
                             std::move(stt.token),
                             [mic = mic_](std::size_t from) { return mic.read_from(from); },
                             std::move(finish_rx),
                             std::move(stt.cancelled),
                             std::move(stt.result),
                             [&app = app_](const std::string& text) {
                               // Captions go straight to the shell and reach every page, without
                               // passing through the controller or its event sink. The lambda
                               // refers to the shell itself, which has to outlive the session.
                               app.emit(protocol::event::caption, hearing::caption_payload(text));
                             }};
    hearing::run_session(executor_, std::move(session));
  }

 private:
  shell::Shell& app_;
  runtime::Executor& executor_;
  mic::Mic mic_;
};

// Answers from the desktop modules at the moment of the call. It has no fields and caches nothing,
// so two instances behave alike and an answer may be out of date as soon as something on the
// screen changes.
class DesktopQuestions final : public controller::Desktop {
 public:
  bool screen_capture_works() override { return win::imp::screen_capture_works(); }
  bool accessibility_trusted() override { return uia::imp::is_trusted(); }
  // Just the exact text "granted" counts as access. Whatever else the status says becomes
  // NotDetermined, so the controller is not told of a refusal from here.
  controller::MicAccess microphone_access() override {
    // No desktop switch refuses a program the microphone: without a source
    // it has not been set up yet, which raises no alert.
    return surface::microphone_status() == "granted" ? controller::MicAccess::Authorized
                                                     : controller::MicAccess::NotDetermined;
  }
  std::optional<std::string> blocked_front_app() override {
    // Both the front window and the settings are read afresh, so an edit to the blocked list takes
    // effect with the next question.
    return privacy::blocked_app(win::imp::front_window(), settings::read_ui());
  }
  std::optional<std::pair<double, double>> pointer() override { return win::imp::read_pointer(); }
  void order_overlays_front() override {
    for (shell::NativeWindow window : shell::overlay_windows())
      win::imp::order_front(window);
  }
  win::imp::FrontWindow front_window() override { return win::imp::front_window(); }
  std::int64_t window_at(std::int32_t x, std::int32_t y) override {
    return win::imp::window_at(x, y);
  }
  std::string label_at(std::int32_t x, std::int32_t y) override { return uia::imp::label_at(x, y); }
  bool focus_is_secure() override { return uia::imp::focus_is_secure(); }
  void click_at(std::int32_t x, std::int32_t y) override { input::click_at(x, y); }
  void type_text(std::string_view text) override { input::type_text(text); }
  void press_keys(std::string_view keys) override { input::press_keys(keys); }
  // The default handler through GIO; a failure is not reported.
  void open_url(std::string_view url) override { (void)shell::open_url(url); }
  std::optional<win::imp::Screen> screen_at(std::int32_t x, std::int32_t y) override {
    return win::imp::screen_at(x, y);
  }
  edit::FixOutcome apply_fix(unsigned start, unsigned count, std::string_view before,
                             std::string_view after) override {
    // The `edit::` is needed: a bare apply_fix would find this member first and call itself
    // without end.
    return edit::apply_fix(start, count, before, after);
  }
  // Before `::` the compiler looks up just namespaces and types, so `dictate` means the namespace
  // here, although the method has the same name. The result code is passed on unchanged.
  std::uint8_t dictate(std::string_view text) override { return dictate::type_dictation(text); }
};

// Looks the card window up by its label on each use instead of keeping a handle, so no handle kept
// here can go stale when the window is made or closed.
class ProgramWindows final : public controller::Shell {
 public:
  explicit ProgramWindows(shell::Shell& app) : app_(app) {}
  void open_dashboard() override { surface::open_dashboard(app_, std::nullopt); }
  void show_permission_alert(std::string_view kind) override {
    surface::show_permission_alert(app_, kind);
  }
  // Clears the stored card as well as hiding the window; otherwise the old content would still be
  // stored with no card on screen.
  void hide_card_window() override {
    commands::store_card(std::nullopt);
    win::imp::hide(shell::window_by_label("card"));
  }
  void order_card_front() override { win::imp::order_front(shell::window_by_label("card")); }
  // A null handle is how the lookup says that there is no card window.
  bool has_card_window() override { return shell::window_by_label("card") != nullptr; }
  void show_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    shell::NativeWindow window = shell::window_by_label("card");
    // The frame is set before the window is shown, so that it does not appear for a moment at its
    // former place or size.
    win::imp::set_frame(window, x, y, w, h);
    win::imp::show(window);
  }
  void move_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    win::imp::set_frame(shell::window_by_label("card"), x, y, w, h);
  }
  void store_card(const nlohmann::json& card) override { commands::store_card(card); }
  void open_jobs(const std::string& job) override { surface::open_jobs(app_, job); }

 private:
  shell::Shell& app_;
};

}  // namespace

// Stores functions rather than values, so that each turn sees the job chip and the tour step as
// they are then and not as they were at setup.
std::shared_ptr<controller::StoredTurnContext> turn_context() {
  auto context = std::make_shared<controller::StoredTurnContext>();
  context->job_chip = []() -> std::optional<controller::Region> {
    auto chip = surface::jobchip_shown();
    if (!chip) return std::nullopt;
    // The chip's frame is widened to doubles field by field: one at 10, 20 that measures 300 by 40
    // becomes the region 10, 20, 300, 40. With no chip shown the answer is empty.
    return controller::Region{static_cast<double>(chip->x), static_cast<double>(chip->y),
                              static_cast<double>(chip->w), static_cast<double>(chip->h)};
  };
  context->tour = surface::tour_step;
  return context;
}

std::shared_ptr<controller::Desktop> desktop_questions() {
  return std::make_shared<DesktopQuestions>();
}

// Fills in the neighbours first and starts the controller last, since start takes the whole set by
// move. Several neighbours keep references to `app` and `executor`, so both have to outlive the
// controller's thread.
controller::Started start_controller(shell::Shell& app, runtime::Executor& executor,
                                     link::Link link, player::Player player,
                                     std::optional<mic::Mic> mic, ControllerQueues queues) {
  controller::Neighbours nb;
  nb.events = std::make_shared<ShellEvents>(app);
  nb.voice = std::make_shared<controller::PlayerVoice>(player);
  // The microphone and speech-to-text are set together or not at all, so a missing microphone
  // leaves both unset.
  if (mic) nb.mic = std::make_shared<controller::MicNeighbour>(*mic);
  if (mic) nb.stt = std::make_shared<Hearing>(app, executor, *mic);
  nb.looks = std::make_shared<controller::ScreenLook>(
      [&executor](std::function<void()> task) { executor.spawn_blocking(std::move(task)); },
      std::make_shared<controller::LiveLookDesk>([]() -> std::optional<std::pair<double, double>> {
        // This call answers a plain pair, so the look's pointer position is never empty, unlike
        // DesktopQuestions::pointer, which passes on an optional.
        auto [x, y] = win::imp::pointer();
        return std::pair<double, double>(x, y);
      }),
      std::make_shared<OverlayCaptures>(app), runtime::SystemClock::instance());
  nb.context = turn_context();
  nb.desktop = desktop_questions();
  nb.shell = std::make_shared<ProgramWindows>(app);
  nb.settings = std::make_shared<controller::StoredSettings>();
  nb.describe_chord = [] { return hotkey::describe_chord(); };
  nb.spawn_task = controller::pool_spawner(executor);
  // The four receivers are matched by position: chords, inputs, server, played. Neither they nor
  // `link` can be used here afterwards.
  return controller::Controller::start(std::move(nb), std::move(link),
                                       {std::move(queues.chords), std::move(queues.inputs),
                                        std::move(queues.server), std::move(queues.played)});
}

}  // namespace zolt::app
