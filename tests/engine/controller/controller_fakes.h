/*
 * Surrounds the controller with in-memory neighbours that answer from plain fields and record what
 * they are asked, and supplies the fixture that wires them up. Fakes holds them through shared
 * pointers, so the test and the controller work on the same objects. Wires makes the channels,
 * gives the receiving ends to the controller and keeps the sending ends and the link's outbox for
 * the test. ControllerTest joins both with a manual clock and builds the controller on the first
 * call to c(), so whatever is read at construction must be set before then. Handed-out tasks wait
 * for run_tasks, and ready selections are run by drain.
 */
#pragma once
// Recording fakes of the controller's neighbours, and a fixture that builds a
// controller on a manual clock with a seeded random start.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "foundation/settings.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace zolt::controller::testing {

using nlohmann::json;

// One JSON value as a list, for comparisons inside assertion macros.
inline std::vector<json> just(json value) {
  return {std::move(value)};
}

// One emitted event. For an event sent to a single window the name also carries the window's
// label, as emit_to below builds it.
struct Event {
  std::string name;
  json payload;
};

// Keeps broadcast and targeted events in one list, so tests can check their order relative to each
// other. take empties the list while peek leaves it as it is.
class RecordingSink final : public EventSink {
 public:
  void emit_all(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
  }
  void emit_to(std::string_view label, std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(label) + " " + std::string(event), payload});
  }
  std::vector<Event> take() {
    std::lock_guard lock(mutex_);
    // Reading and emptying happen under one lock, so an event emitted meanwhile lands in the next
    // take instead of being lost.
    return std::exchange(events_, {});
  }
  std::vector<Event> peek() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

// Logs each kind of call in its own list under the mutex. The order between different kinds is
// therefore not kept, and stops are just counted, in an atomic that needs no lock.
class FakeVoice final : public Voice {
 public:
  void begin_turn(std::uint32_t turn) override {
    std::lock_guard lock(mutex);
    begun.push_back(turn);
  }
  void stop() override { ++stops; }
  void hold_unit(std::uint32_t turn, std::uint16_t unit, std::uint32_t ms) override {
    std::lock_guard lock(mutex);
    holds.push_back({turn, unit, ms});
  }
  void set_total(std::uint32_t turn, std::uint16_t units) override {
    std::lock_guard lock(mutex);
    totals.push_back({turn, units});
  }
  // The defaulted comparison lets a test compare whole lists of holds; unit is widened from 16
  // bits when stored.
  struct Hold {
    std::uint32_t turn, unit, ms;
    bool operator==(const Hold&) const = default;
  };
  std::mutex mutex;
  std::vector<std::uint32_t> begun;
  std::vector<Hold> holds;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> totals;
  std::atomic<int> stops{0};
};

// Keeps an armed state: a finish ends only the arming it names.
class FakeMic final : public Microphone {
 public:
  // Numbers armings from 1 and returns the number, which the caller must hand back to finish.
  std::uint64_t arm() override {
    ++arms;
    std::lock_guard lock(mutex);
    armed = true;
    return ++arming;
  }
  // After two arms, numbered 1 and 2, finish(1) returns nothing and leaves the microphone armed,
  // while finish(2) disarms it and returns the samples. A stale finish still adds to the finishes
  // count.
  std::vector<std::int16_t> finish(std::uint64_t of) override {
    ++finishes;
    std::lock_guard lock(mutex);
    if (of != arming) return {};
    armed = false;
    // Returns a copy, so samples set once by a test serve every later recording as well.
    return samples;
  }
  std::mutex mutex;
  std::vector<std::int16_t> samples;
  bool armed = false;
  std::uint64_t arming = 0;
  std::atomic<int> arms{0};
  std::atomic<int> finishes{0};
};

// Keeps each session it is given, so a test can answer it, or check that it was cancelled, long
// after start has returned.
class FakeStt final : public SpeechToText {
 public:
  void start(SttSession session) override {
    std::lock_guard lock(mutex);
    // Must come before the move below, which takes the result sender away with the rest of the
    // session.
    if (answer) session.result.send(*answer);
    sessions.push_back(std::make_unique<SttSession>(std::move(session)));
  }
  // When set, every session answers this transcript at once.
  std::optional<std::string> answer;
  // Needs at least one started session, since back() on an empty list is undefined. The reference
  // stays valid when more sessions start, because each one is held by its own pointer and does not
  // move as the list grows.
  SttSession& last() {
    std::lock_guard lock(mutex);
    return *sessions.back();
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return sessions.size();
  }
  std::mutex mutex;
  std::vector<std::unique_ptr<SttSession>> sessions;
};

// Records look orders without carrying them out; a test answers through the kept reply sender.
class FakeLooks final : public LookStarter {
 public:
  void look_at(LookOrder order, runtime::Sender<Internal> reply) override {
    // The exchange resets the flag, so exactly one call throws. That call leaves no order and no
    // sender behind.
    if (throw_next.exchange(false)) throw std::runtime_error("look failed to start");
    std::lock_guard lock(mutex);
    orders.push_back(order);
    // Only the first sender is kept, and later ones are dropped when the call returns. The this->
    // is needed because the parameter hides the member of the same name.
    if (!this->reply) this->reply.emplace(std::move(reply));
  }
  std::vector<LookOrder> taken() {
    std::lock_guard lock(mutex);
    return orders;
  }
  std::atomic<bool> throw_next{false};
  std::mutex mutex;
  std::vector<LookOrder> orders;
  std::optional<runtime::Sender<Internal>> reply;
};

// Questions are answered from the public fields, which a test sets beforehand, while clicks,
// typing, key presses, opened links and dictation become lines of text in one ordered list.
class FakeDesktop final : public Desktop {
 public:
  // With {false, true} the first check fails and each later one passes; with an empty list every
  // check passes.
  bool screen_capture_works() override {
    if (screen_checks.empty()) return true;
    // Copied into a real bool before the erase. front() of a vector<bool> gives a proxy to the
    // stored bit, which would not survive the erase.
    bool v = screen_checks.front();
    if (screen_checks.size() > 1) screen_checks.erase(screen_checks.begin());
    return v;
  }
  bool accessibility_trusted() override { return trusted; }
  MicAccess microphone_access() override { return mic_access; }
  std::optional<std::string> blocked_front_app() override { return blocked; }
  std::optional<std::pair<double, double>> pointer() override { return at; }
  void order_overlays_front() override { ++ordered_front; }
  win::imp::FrontWindow front_window() override {
    ++front_reads;
    return front;
  }
  std::int64_t window_at(std::int32_t, std::int32_t) override { return under_pointer; }
  std::string label_at(std::int32_t x, std::int32_t y) override {
    // Reading a label is logged too, so acts() shows where the lookup fell between the clicks and
    // keys.
    record("label " + std::to_string(x) + "," + std::to_string(y));
    return label;
  }
  bool focus_is_secure() override { return secure; }
  void click_at(std::int32_t x, std::int32_t y) override {
    record("click " + std::to_string(x) + "," + std::to_string(y));
  }
  void type_text(std::string_view text) override { record("type " + std::string(text)); }
  void press_keys(std::string_view keys) override { record("keys " + std::string(keys)); }
  void open_url(std::string_view url) override { record("open " + std::string(url)); }
  std::optional<win::imp::Screen> screen_at(std::int32_t, std::int32_t) override { return display; }
  // Answers from `fix_outcomes` in turn (success with the after text once
  // they run out) and records each call.
  edit::FixOutcome apply_fix(unsigned start, unsigned count, std::string_view before,
                             std::string_view after) override {
    std::lock_guard lock(mutex_);
    // Logged before the outcome is chosen, so attempts that are made to fail appear here as well.
    fix_calls.push_back({std::string(before), 0, start, count, std::string(after)});
    if (fix_outcomes.empty()) return {true, std::string(after)};
    edit::FixOutcome out = fix_outcomes.front();
    fix_outcomes.erase(fix_outcomes.begin());
    return out;
  }
  std::uint8_t dictate(std::string_view text) override {
    // The replacement runs without the lock held and leaves no "dictate" line, so a test that sets
    // it must observe the text itself.
    if (dictate_with) return dictate_with(text);
    record("dictate " + std::string(text));
    return dictated;
  }
  // The synthetic input and links asked for so far, in order.
  std::vector<std::string> acts() {
    std::lock_guard lock(mutex_);
    return std::exchange(acts_, {});
  }

  // Answers of successive screen checks; the last one repeats.
  std::vector<bool> screen_checks;
  bool trusted = true;
  MicAccess mic_access = MicAccess::Authorized;
  std::optional<std::string> blocked;
  std::optional<std::pair<double, double>> at = std::pair<double, double>{10.0, 20.0};
  std::atomic<int> ordered_front{0};
  win::imp::FrontWindow front;
  std::atomic<int> front_reads{0};
  std::int64_t under_pointer = 0;
  std::string label;
  bool secure = false;
  std::optional<win::imp::Screen> display = win::imp::Screen{0, 0, 1920, 1080, 0, 0, 1920, 1080};
  std::vector<edit::FixOutcome> fix_outcomes;
  std::vector<FixJob> fix_calls;  // index left 0: the desk never sees it
  std::uint8_t dictated = 0;
  // Replaces the recorded answer, e.g. with real typing.
  std::function<std::uint8_t(std::string_view)> dictate_with;

 private:
  // Takes the lock itself; since std::mutex is not recursive, a caller must not already hold it.
  void record(std::string act) {
    std::lock_guard lock(mutex_);
    acts_.push_back(std::move(act));
  }
  std::mutex mutex_;
  std::vector<std::string> acts_;
};

// Turns window calls into short text lines in call order. Storing a card adds no line and just
// overwrites the previous one.
class FakeShell final : public Shell {
 public:
  void open_dashboard() override { record("dashboard"); }
  void show_permission_alert(std::string_view kind) override {
    record("alert " + std::string(kind));
  }
  void hide_card_window() override { record("hide card"); }
  void order_card_front() override { record("card front"); }
  bool has_card_window() override { return card_window; }
  void show_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    record("show card " + frame(x, y, w, h));
  }
  void move_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) override {
    record("move card " + frame(x, y, w, h));
  }
  void store_card(const json& card) override {
    std::lock_guard lock(mutex_);
    stored = card;
  }
  void open_jobs(const std::string& job) override { record("jobs " + job); }
  bool card_window = true;
  json stored;  // the current-card slot
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }

 private:
  // Position 10,20 with size 300 by 200 reads "10,20 300x200", the form to expect after "show
  // card" or "move card".
  static std::string frame(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
           std::to_string(h);
  }
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

class FakeSettings final : public SettingsReader {
 public:
  json ui_preference(std::string_view key) override {
    auto it = ui.find(std::string(key));
    // A key that was never set answers JSON null, not an error.
    return it == ui.end() ? json() : it->second;
  }
  std::size_t session_entries() override { return entries; }
  std::map<std::string, json> ui;
  std::size_t entries = 1;
};

class FakeContext final : public TurnContext {
 public:
  json ui_settings() override { return ui; }
  std::vector<std::string> drawing_titles() override {
    std::vector<std::string> titles;
    for (const auto& d : drawings)
      titles.push_back(d.title);
    return titles;
  }
  std::optional<std::pair<std::string, json>> find_drawing(std::string_view query) override {
    // Matching is left to the settings library's own search, so a test gets its real matching
    // rules applied to the planted drawings.
    auto found = settings::find_drawings(query, drawings);
    if (!found) return std::nullopt;
    return std::pair{found->title, found->drawing};
  }
  std::optional<std::string> tour_step() override { return tour; }
  void record_history(std::string_view asked, std::string_view answered,
                      std::string_view app) override {
    std::lock_guard lock(mutex);
    history.push_back({std::string(asked), std::string(answered), std::string(app)});
  }
  std::optional<Region> job_chip_frame() override { return chip; }
  std::optional<Region> main_visible_frame() override { return screen; }

  json ui = json::object();
  std::vector<settings::LibraryItem> drawings;  // newest first
  std::optional<std::string> tour;
  std::optional<Region> chip;
  std::optional<Region> screen;
  std::mutex mutex;
  std::vector<std::array<std::string, 3>> history;  // asked, answered, app
};

// Tasks the controller hands out, run when the test says so.
class TaskQueue {
 public:
  void push(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  // Empties the queue and hands the tasks over with the lock released, so a running task can push
  // another without deadlock.
  std::vector<std::function<void()>> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(tasks_, {});
  }
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> tasks_;
};

// Tests reach into these members to plant answers and read records. Replacing a pointer after the
// controller exists has no effect on it; change the object it points to instead.
struct Fakes {
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<FakeVoice> voice = std::make_shared<FakeVoice>();
  std::shared_ptr<FakeMic> mic = std::make_shared<FakeMic>();
  std::shared_ptr<FakeStt> stt = std::make_shared<FakeStt>();
  std::shared_ptr<FakeLooks> looks = std::make_shared<FakeLooks>();
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeShell> shell = std::make_shared<FakeShell>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  std::shared_ptr<TaskQueue> tasks = std::make_shared<TaskQueue>();
  std::shared_ptr<FakeContext> context = std::make_shared<FakeContext>();
  bool with_mic = true;

  Neighbours neighbours() {
    Neighbours nb;
    nb.events = sink;
    nb.voice = voice;
    // Clearing with_mic leaves this neighbour unset, which only matters if done before the
    // controller is built.
    if (with_mic) nb.mic = mic;
    nb.stt = stt;
    nb.looks = looks;
    nb.desktop = desktop;
    nb.shell = shell;
    nb.settings = settings;
    nb.context = context;
    nb.describe_chord = [] { return std::string("Ctrl + Alt"); };
    // Captures its own share of the queue rather than this, so the function stays valid
    // independently of the Fakes object.
    nb.spawn_task = [q = tasks](std::function<void()> task) { q->push(std::move(task)); };
    return nb;
  }
};

// The senders start-up would keep, and the link's outbox.
struct Wires {
  std::pair<runtime::Sender<hotkey::Chord>, runtime::Receiver<hotkey::Chord>> chord =
      runtime::channel<hotkey::Chord>();
  std::pair<runtime::Sender<hotkey::Input>, runtime::Receiver<hotkey::Input>> input =
      runtime::channel<hotkey::Input>();
  std::pair<runtime::Sender<json>, runtime::Receiver<json>> server = runtime::channel<json>();
  std::pair<runtime::Sender<Played>, runtime::Receiver<Played>> played = runtime::channel<Played>();
  std::pair<runtime::Sender<std::string>, runtime::Receiver<std::string>> outbox =
      runtime::channel<std::string>();
  // Must stay below outbox: members are initialised in the order they are declared, and the link
  // is built from that channel's sender.
  link::Link link{outbox.first};

  // Moves the receivers out, so it can supply only one controller. The senders stay here for tests
  // to feed it chords, input, server messages and playback reports.
  Queues queues() {
    return Queues{std::move(chord.second), std::move(input.second), std::move(server.second),
                  std::move(played.second)};
  }
  // Empties the outbox without blocking and parses each text. Anything that is not valid JSON
  // throws and fails the test.
  std::vector<json> sent() {
    std::vector<json> out;
    while (auto text = outbox.second.try_recv())
      out.push_back(json::parse(*text));
    return out;
  }
};

// The generator is shared by all copies of the returned function, so they continue one sequence
// instead of each restarting it. n must be at least 1, because n - 1 wraps around for 0 and would
// allow any index.
inline std::function<std::size_t(std::size_t)> seeded_pick(std::uint64_t seed) {
  auto engine = std::make_shared<std::mt19937_64>(seed);
  return [engine](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(*engine);
  };
}

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest() : app_dir_(tmp_.path()) {
    std::filesystem::create_directories(app_dir_.app_dir());
    // Tests start with the link up; those about a lost link switch it off themselves.
    wires.link.set_connected(true);
  }

  // Built on first use so a test can set the fakes up first.
  Controller& c() {
    // Building happens once, since queues() gives its receivers away. Any first use triggers it,
    // including helpers such as drain and waiting.
    if (!controller_) {
      Options options;
      options.clock = &clock;
      options.pick_start = seeded_pick(7);
      options.start_watchdog = false;
      controller_ = std::make_unique<Controller>(fakes.neighbours(), wires.link, wires.queues(),
                                                 std::move(options));
    }
    return *controller_;
  }

  // Runs every task the controller handed out so far, on this thread.
  void run_tasks() {
    // The batch is taken before the first task runs, so tasks handed out along the way wait for
    // the next call.
    for (auto& task : fakes.tasks->take())
      task();
  }

  // Runs selections until nothing is ready; answers the labels that ran.
  std::vector<std::string> drain() {
    std::vector<std::string> labels;
    // Does not advance the clock, so a delayed step shows up only after the test has moved time
    // far enough.
    while (auto label = c().poll_once())
      labels.emplace_back(*label);
    return labels;
  }

  std::vector<Event> events() { return fakes.sink->take(); }
  static std::vector<json> payloads(const std::vector<Event>& events, std::string_view name) {
    std::vector<json> out;
    for (const auto& e : events) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  static std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
      out.push_back(e.name);
    return out;
  }
  // The "phase" words of the phase events, in order.
  static std::vector<std::string> phases(const std::vector<Event>& events) {
    std::vector<std::string> out;
    // Relies on every phase event carrying a "phase" string; reading a missing key from a const
    // JSON object is undefined.
    for (const auto& p : payloads(events, "zolt://phase"))
      out.push_back(p["phase"]);
    return out;
  }

  // What a turn has gathered for its request; an empty record when none.
  PendingTurn waiting(std::uint32_t turn) {
    // Uses find because operator[] would add an empty entry and change the state under test. The
    // result is a copy, so edits to it do not reach the controller.
    auto found = c().pending.find(turn);
    return found == c().pending.end() ? PendingTurn{} : found->second;
  }

  // A pressed chord with the session's result already answered.
  void press() {
    c().on_chord(hotkey::Chord::Press);
    // A failed ASSERT leaves only this helper, not the calling test, which would carry on
    // afterwards.
    ASSERT_TRUE(c().hearing.has_value());
  }

  std::filesystem::path crash_log() { return app_dir_.app_dir() / "crash.log"; }

  // Declared before the controller, which holds a pointer to this clock, so that it is destroyed
  // after it.
  runtime::ManualClock clock;
  Fakes fakes;
  Wires wires;

 private:
  // Must precede app_dir_, which is constructed from this directory's path.
  zolt::testing::TempDir tmp_;
  zolt::testing::ScopedAppDir app_dir_;
  // Declared last so it is destroyed first, while the clock, fakes, wires and temporary directory
  // still exist.
  std::unique_ptr<Controller> controller_;
};

}  // namespace zolt::controller::testing
