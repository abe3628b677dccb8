/*
 * Runs the controller's event loop on one thread. The constructor registers the queues and the two
 * intervals as labelled branches of a selector; run() takes one ready branch at a time and passes
 * its handler to run_step, which marks the label for the watchdog and catches whatever the handler
 * throws. After a throw, recover drops the listening session, the turn and the walk and returns
 * the phase to idle. Turn delays go on the timer heap and come back as Internal messages, which
 * on_internal hands to their handlers, so no handler has to sleep.
 */
#include "engine/controller/controller.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <random>
#include <source_location>

#include "foundation/crashlog.h"
#include "foundation/text.h"
#include "runtime/panic.h"
#include "runtime/thread.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using namespace std::chrono_literals;

constexpr auto kTickPeriod = 3s;
constexpr auto kPagePeriod = 200ms;
constexpr auto kActDelay = 700ms;
constexpr auto kIdleDelay = 26s;
constexpr auto kCardTimeout = 14s;

// Branch labels, in the order the selection tries them from its random start.
// STEP_MARK keeps the pointer, so these are static text.
constexpr const char* kPage = "page";
constexpr const char* kChord = "chord";
constexpr const char* kInput = "input";
constexpr const char* kServer = "server";
constexpr const char* kPlayed = "played";
constexpr const char* kUi = "ui";
constexpr const char* kInternal = "internal";
constexpr const char* kTick = "tick";

// Answers one of the constants above rather than the caller's text, so the pointer stays good
// after the selector's label is gone. A label added to the selector but not to this list shows up
// as "step".
const char* static_label(std::string_view label) {
  for (const char* known : {kPage, kChord, kInput, kServer, kPlayed, kUi, kInternal, kTick}) {
    if (label == known) return known;
  }
  return "step";
}

// A missing reader, a failing read and a value that is not a boolean all count as false, so a bad
// setting cannot stop the constructor that calls this.
bool bool_preference(SettingsReader* settings, std::string_view key) {
  if (!settings) return false;
  try {
    nlohmann::json value = settings->ui_preference(key);
    return value.is_boolean() && value.get<bool>();
  } catch (...) {
    return false;
  }
}

// Like the preferences, a failing read counts as no session.
bool has_session(SettingsReader* settings) {
  if (!settings) return false;
  try {
    return settings->session_entries() > 0;
  } catch (...) {
    return false;
  }
}

// std::function needs a copyable callable, so the generator sits behind a shared_ptr and copies
// draw from one sequence. n must be at least 1: 8 gives 0 to 7, but 0 would wrap in n - 1.
std::function<std::size_t(std::size_t)> default_pick_start() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine);
  };
}

// Merges several lambdas into one callable for std::visit, which picks the arm by the type of the
// message.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Runs one neighbour call and reports instead of throwing; for the recovery
// path, which must finish whatever a neighbour does.
template <class F>
void quietly(F&& fn) {
  try {
    fn();
  } catch (...) {
    runtime::report_current_exception(std::source_location::current());
  }
}

}  // namespace

const char* phase_word(std::uint8_t phase) {
  switch (phase) {
    case kListening:
      return "listening";
    case kThinking:
      return "thinking";
    case kSpeaking:
      return "speaking";
    case kDictating:
      return "dictating";
    default:
      return "idle";
  }
}

// The two internal channels are created here as whole pairs because the private constructor splits
// each one: the receivers feed the selector, while the senders go to the handle and to
// internal_tx.
Controller::Controller(Neighbours neighbours, link::Link link_handle, Queues queues,
                       Options options)
    : Controller(std::move(neighbours), std::move(link_handle), std::move(queues),
                 std::move(options), runtime::channel<Ui>(), runtime::channel<Internal>()) {}

// Members are initialised in the header's order, and this list leans on it: nb comes before the
// flags read from its settings, clock before started_at, and the shared cells before handle_,
// which copies their pointers. Only a reference to options.clock is kept, so that clock must
// outlive the controller.
Controller::Controller(Neighbours neighbours, link::Link link_handle, Queues queues,
                       Options options, std::pair<runtime::Sender<Ui>, runtime::Receiver<Ui>> ui,
                       std::pair<runtime::Sender<Internal>, runtime::Receiver<Internal>> internal)
    : nb(std::move(neighbours)),
      link(std::move(link_handle)),
      clock(options.clock ? *options.clock : runtime::SystemClock::instance()),
      started_at(clock.now()),
      zero_retention(std::make_shared<std::atomic<bool>>(false)),
      phase(std::make_shared<std::atomic<std::uint8_t>>(kIdle)),
      phase_changed(std::make_shared<runtime::Waker>()),
      metrics(std::make_shared<Metrics>()),
      signed_in(std::make_shared<std::atomic<bool>>(has_session(nb.settings.get()))),
      paused(std::make_shared<std::atomic<bool>>(bool_preference(nb.settings.get(), "paused"))),
      show_in_recordings(std::make_shared<std::atomic<bool>>(
          bool_preference(nb.settings.get(), "showInRecordings"))),
      internal_tx(std::move(internal.first)),
      queues_(std::move(queues)),
      ui_rx_(std::move(ui.second)),
      internal_rx_(std::move(internal.second)),
      handle_{phase,     phase_changed, metrics,           std::move(ui.first),
              signed_in, paused,        show_in_recordings},
      start_watchdog_(options.start_watchdog) {
  auto pick = options.pick_start ? std::move(options.pick_start) : default_pick_start();
  selector_ = std::make_unique<runtime::Selector>(clock, std::move(pick));
  // The selector and the timer functions below use this same heap. timers_ is declared before
  // selector_, so it is destroyed after it.
  selector_->set_timers(timers_);
  // The handlers capture this, so the controller must stay at one address; its deleted copy
  // operations see to that. The registration order matches the list of labels above.
  selector_->add_interval(kPage, kPagePeriod, runtime::MissedTicks::Skip, [this] { watch_page(); });
  selector_->add_channel<hotkey::Chord>(kChord, queues_.chord,
                                        [this](hotkey::Chord c) { on_chord(c); });
  selector_->add_channel<hotkey::Input>(kInput, queues_.input,
                                        [this](hotkey::Input i) { on_input(i); });
  selector_->add_channel<nlohmann::json>(kServer, queues_.server,
                                         [this](nlohmann::json m) { on_server(std::move(m)); });
  selector_->add_channel<Played>(kPlayed, queues_.played, [this](Played p) { on_played(p); });
  selector_->add_channel<Ui>(kUi, ui_rx_, [this](Ui m) { on_ui(std::move(m)); });
  selector_->add_channel<Internal>(kInternal, internal_rx_,
                                   [this](Internal m) { on_internal(std::move(m)); });
  selector_->add_interval(kTick, kTickPeriod, runtime::MissedTicks::Burst, [this] { on_tick(); });
}

Started Controller::start(Neighbours neighbours, link::Link link_handle, Queues queues,
                          Options options) {
  auto controller = std::make_shared<Controller>(std::move(neighbours), std::move(link_handle),
                                                 std::move(queues), std::move(options));
  // Copied before the thread starts, since afterwards only that thread may touch the controller.
  // The thread's closure holds the shared_ptr and so keeps the controller alive.
  ControllerHandle handle = controller->handle();
  return Started{std::move(handle),
                 ControllerTask("zolt-controller",
                                [controller](std::stop_token stop) { controller->run(stop); })};
}

void Controller::run(std::stop_token stop) {
  // The watchdog lives as long as the loop.
  runtime::OwnedThread watchdog;
  if (start_watchdog_) watchdog = crashlog::watchdog();
  while (!stop.stop_requested()) {
    auto ready = selector_->next(stop);
    if (!ready) {
      // Cannot happen while the intervals exist.
      std::cerr << "controller: " << ready.error() << '\n';
      return;
    }
    // An empty result means no branch is to run. A stop that arrived during the wait wins over a
    // ready branch, whose handler is then not run.
    if (!*ready || stop.stop_requested()) return;
    run_step(static_label((*ready)->label), (*ready)->run);
  }
}

// An error and nothing being ready both answer nullopt. The label comes back even when the handler
// threw, because run_step has dealt with that.
std::optional<std::string_view> Controller::poll_once() {
  auto ready = selector_->poll();
  if (!ready || !*ready) return std::nullopt;
  const char* label = static_label((*ready)->label);
  run_step(label, (*ready)->run);
  return std::string_view(label);
}

void Controller::run_step(const char* label, const std::function<void()>& handler) {
  crashlog::mark_alive(label, clock.now());
  bool panicked = false;
  try {
    handler();
  } catch (...) {
    // The panic hook writes the fault's own line first.
    runtime::report_current_exception(std::source_location::current());
    panicked = true;
  }
  // The empty label closes the step after a throw too, so recovery is not counted under the
  // handler's label.
  crashlog::mark_alive("", clock.now());
  if (panicked) recover(label);
}

// Each neighbour call has its own guard, so one that throws does not keep the later steps from
// running. The card, the drawing and the waiting taps are left as they are.
void Controller::recover(const char* label) {
  crashlog::append_crash_log(crashlog::recovered_record(label));
  // A session left running could go on reading the microphone into the next
  // turn, so it is cancelled and the microphone stopped, not just forgotten.
  quietly([this] { abandon_hearing(); });
  turn_state.reset();
  walk.reset();
  quietly([this] {
    if (nb.voice) nb.voice->stop();
  });
  quietly([this] { set_phase(kIdle); });
}

std::optional<std::uint32_t> Controller::abandon_hearing() {
  // The member is emptied first, so it stays empty even if the microphone call below throws, and a
  // second call answers nullopt.
  std::optional<HearingSession> session = std::exchange(hearing, std::nullopt);
  if (!session) return std::nullopt;
  if (session->task) {
    // Set before the task is dropped, so a session that wakes because its finish signal went away
    // already finds the flag.
    session->task->cancelled->store(true);
    // Dropping the task lets go of the finish signal and the result slot.
    session->task.reset();
  }
  if (nb.mic) nb.mic->finish(session->arming);
  return session->turn;
}

void Controller::drop_look(std::uint32_t turn) {
  auto found = pending.find(turn);
  if (found == pending.end()) return;
  found->second.look.reset();
  // The record goes only when nothing else in it is still awaited; an unknown turn is ignored
  // above.
  if (found->second.empty()) pending.erase(found);
}

// The task may run on another thread, so it must not touch the record and should report through
// internal_tx.
void Controller::spawn(std::function<void()> task) {
  if (nb.spawn_task) {
    nb.spawn_task(std::move(task));
  } else {
    runtime::spawn_detached("zolt-turn-task", std::move(task));
  }
}

void Controller::set_phase(std::uint8_t value) {
  // Stored before the poke, so a woken reader sees the new phase.
  phase->store(value);
  phase_changed->poke();
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::optional<std::pair<double, double>> at;
  // The pointer only adds a position to the event. Without a desktop, without an answer or after a
  // throw, the phase still goes out with 0, 0.
  try {
    if (nb.desktop) at = nb.desktop->pointer();
  } catch (...) {
    at.reset();
  }
  if (at) {
    x = text::round_i32(at->first);
    y = text::round_i32(at->second);
  }
  emit(protocol::event::phase, {{"phase", phase_word(value)}, {"x", x}, {"y", y}});
}

void Controller::on_chord(hotkey::Chord chord) {
  using hotkey::Chord;
  // A dictation begun by a double tap goes on with the keys up. The press that begins the closing
  // gesture is swallowed, or it would start a new turn; the next chord of another kind ends the
  // dictation, and is passed on as ReleaseShifted whatever it was.
  if (dictating_by_tap) {
    if (chord == Chord::Press || chord == Chord::ShiftAdded) return;
    dictating_by_tap = false;
    caption("", "clear");
    if (hearing) release(static_cast<std::uint8_t>(Chord::ReleaseShifted));
    return;
  }
  // Turns the session into a dictation: its look is not needed any more.
  auto to_dictation = [this] {
    // Needs a session: both callers check hearing first.
    hearing->dictate = true;
    drop_look(hearing->turn);
    set_phase(kDictating);
  };
  switch (chord) {
    case Chord::Press:
      talk_pressed();
      break;
    case Chord::Release:
    case Chord::ReleaseShifted:
      release(static_cast<std::uint8_t>(chord));
      break;
    case Chord::ShiftAdded:
      if (hearing) to_dictation();
      break;
    case Chord::Tap:
      cancel_listening();
      break;
    case Chord::DoubleTap:
      // Joins a session already running, else tries to start one. talk_pressed may leave hearing
      // empty, and to_dictation would then dereference nothing.
      if (!hearing) talk_pressed();
      if (!hearing) return;
      to_dictation();
      dictating_by_tap = true;
      // Calling an empty std::function throws, so a missing describe_chord gives an empty name
      // instead.
      caption("Dictating. Tap " + (nb.describe_chord ? nb.describe_chord() : std::string()) +
                  " when you're done, or Esc to cancel.",
              "working");
      break;
  }
}

void Controller::on_internal(Internal message) {
  // There is no catch-all arm, so a new kind of Internal message needs its own line here.
  std::visit(Overloaded{
                 [this](internal::Heard& m) { on_heard(std::move(m)); },
                 [this](internal::Look& m) { on_look(std::move(m)); },
                 [this](internal::Blocked& m) { on_blocked(std::move(m)); },
                 [this](internal::Step& m) { on_step(m); },
                 [this](internal::Act& m) { on_act(m); },
                 [this](internal::Dictated& m) { on_dictated(m); },
                 [this](internal::Idle& m) { on_idle(m); },
                 [this](internal::FixResult& m) { on_fix_result(std::move(m)); },
                 [this](internal::FixesDone& m) { on_fixes_done(m); },
             },
             message);
}

// Timers run on the controller's own thread, from its timer heap, before each
// selection; a message whose queue has closed is dropped.
void Controller::act_timer(std::uint32_t turn) {
  // Nothing cancels a scheduled message. It carries its turn number so that the handler can tell a
  // turn that has since been replaced.
  timers_.schedule(clock.now() + kActDelay,
                   [tx = internal_tx, turn] { tx.send(internal::Act{turn}); });
}

void Controller::idle_timer(std::uint32_t turn) {
  timers_.schedule(clock.now() + kIdleDelay,
                   [tx = internal_tx, turn] { tx.send(internal::Idle{turn}); });
}

void Controller::step_timer(std::uint32_t turn, std::uint64_t ms) {
  timers_.schedule(clock.now() + std::chrono::milliseconds(ms),
                   [tx = internal_tx, turn] { tx.send(internal::Step{turn}); });
}

// Sends the same Idle message as idle_timer, only after a delay the caller chooses, so on_idle
// cannot tell the two apart.
void Controller::clear_timer(std::uint32_t turn, std::uint64_t ms) {
  timers_.schedule(clock.now() + std::chrono::milliseconds(ms),
                   [tx = internal_tx, turn] { tx.send(internal::Idle{turn}); });
}

void Controller::card_timeout_timer(std::string job) {
  // Unlike the timers above, this one emits directly instead of sending a message, and does not
  // check whether the job has finished meanwhile.
  timers_.schedule(clock.now() + kCardTimeout, [this, job = std::move(job)] {
    emit(protocol::event::card_timeout, {{"job", job}});
  });
}

void Controller::look_at(std::uint32_t turn, std::optional<Region> region) {
  if (!nb.looks) return;
  // The recording preference is read when the order is made, so a later change affects only later
  // looks. The order travels with a sender to the internal queue for its answer.
  nb.looks->look_at(LookOrder{turn, region, show_in_recordings->load(), started_at}, internal_tx);
}

}  // namespace zolt::controller
