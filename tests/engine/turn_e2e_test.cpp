// One whole push-to-talk turn against the dev server: the real controller,
// live link, speech-to-text session, voice output (null sink) and history,
// with a microphone that plays a tone and a look that is ready at once.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/audio/player.h"
#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "engine/controller/controller_fakes.h"
#include "engine/controller/controller_neighbours.h"
#include "engine/hearing.h"
#include "engine/link.h"
#include "foundation/history.h"
#include "foundation/settings.h"
#include "runtime/executor.h"
#include "runtime/thread.h"
#include "support/devserver.h"
#include "support/keyring.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using hotkey::Chord;

// A second of 440 Hz at 16 kHz is in the recording from the moment it is armed.
class ToneMic final : public Microphone {
 public:
  // The whole second is written at once, 16000 samples with a peak of 4000, so a test does not
  // depend on how long the key is really held. Each arming starts the buffer afresh and returns
  // the next number, beginning at 1.
  std::uint64_t arm() override {
    std::lock_guard lock(mutex_);
    samples_.clear();
    for (int i = 0; i < 16000; ++i) {
      samples_.push_back(static_cast<std::int16_t>(4000 * std::sin(2 * M_PI * 440 * i / 16000)));
    }
    return ++arming_;
  }
  // The samples are copied and not moved out, so a session that is still reading through
  // read_from() keeps its data after the recording is finished. The arming number is not checked.
  std::vector<std::int16_t> finish(std::uint64_t) override {
    std::lock_guard lock(mutex_);
    return samples_;
  }
  // Returns everything from an index to the end of the recording. From 12000 that is the last 4000
  // samples; from 16000 or beyond it is an empty list, which the guard returns before an iterator
  // could be formed past the end.
  std::vector<std::int16_t> read_from(std::size_t from) {
    std::lock_guard lock(mutex_);
    if (from >= samples_.size()) return {};
    return {samples_.begin() + static_cast<std::ptrdiff_t>(from), samples_.end()};
  }

 private:
  std::mutex mutex_;
  std::vector<std::int16_t> samples_;
  std::uint64_t arming_ = 0;
};

// The controller's session ends, handed to the realtime session.
class HearingStt final : public SpeechToText {
 public:
  HearingStt(runtime::Executor& executor, std::string base, std::shared_ptr<ToneMic> mic,
             std::shared_ptr<EventSink> events)
      : executor_(executor), base_(std::move(base)), mic_(std::move(mic)), events_(events) {}
  // Translates the controller's session into one for hearing::run_session(). The token and the
  // result sender are moved across, the microphone is read through a callback that shares its
  // ownership, and live text is emitted as captions. The finish signal has a different type on
  // each side and needs the bridge below.
  void start(SttSession s) override {
    auto [finish_tx, finish_rx] = runtime::oneshot<hearing::Finish>();
    // The release (or its sender going away) is passed on as the session's finish.
    auto bridge = std::make_shared<std::pair<runtime::OneshotReceiver<std::monostate>,
                                             runtime::OneshotSender<hearing::Finish>>>(
        std::move(s.finish), std::move(finish_tx));
    // The wait can block for up to 60 seconds, so it gets a thread of its own and does not occupy
    // one of the executor's. If the wait gives nothing in that time, no finish is sent and the
    // sender goes away with the closure.
    runtime::spawn_detached("stt-finish", [bridge] {
      auto& clock = runtime::SystemClock::instance();
      if (bridge->first.wait_until(clock, clock.now() + 60s)) bridge->second.send({});
    });
    hearing::run_session(
        executor_, hearing::Session{base_, s.zero_retention, std::move(s.token),
                                    [mic = mic_](std::size_t from) { return mic->read_from(from); },
                                    std::move(finish_rx), s.cancelled, std::move(s.result),
                                    [events = events_](const std::string& text) {
                                      events->emit_all("zolt://caption",
                                                       hearing::caption_payload(text));
                                    }});
  }

 private:
  runtime::Executor& executor_;
  std::string base_;
  std::shared_ptr<ToneMic> mic_;
  std::shared_ptr<EventSink> events_;
};

// The look is ready the moment it is asked for.
class ReadyLook final : public LookStarter {
 public:
  void look_at(LookOrder order, runtime::Sender<Internal> reply) override {
    Look look;
    // The bytes are filler and no real picture; their count of 64 is what the whole-turn test
    // checks in the message sent to the server.
    look.capture.screen = {"screen", std::vector<std::uint8_t>(64, 0xAB), "", {0, 0, 800, 600}, 800,
                           600};
    look.capture.display_width = 800;
    look.capture.display_height = 600;
    // The title starts with a mark in front of the file name. The history test expects plain
    // "notes.txt", so the mark has to be removed on the way.
    look.front_window = {"gedit", "● notes.txt", 7, {0, 0, 800, 600}};
    look.cursor = {400, 300};
    // Sent from inside the call, so the look is already waiting in the controller's queue while
    // the user is still speaking. It carries the order's turn number, which ties it to the right
    // turn.
    reply.send(internal::Look{std::move(look), order.turn, false});
  }
};

// A script is written before the turn it answers has a number, so "$id" holds the place of the id.
// The same helper therefore serves the first turn and any later one.
json unit(int i, const char* caption) {
  return {
      {"json", {{"t", "unit"}, {"id", "$id"}, {"i", i}, {"kind", "speech"}, {"caption", caption}}}};
}
json audio(int i, int ms) {
  return {{"audio", {{"unit", i}, {"ms", ms}, {"hz", 330}}}};
}
json audio_end(int i) {
  return {{"json", {{"t", "audio_end"}, {"id", "$id"}, {"i", i}, {"voiced", true}}}};
}
// The count has to agree with the units scripted before it, as in two_units(), which announces
// units 0 and 1 and ends with done(2).
json done(int units) {
  return {{"json", {{"t", "done"}, {"id", "$id"}, {"units", units}}}};
}
json partial(const char* text) {
  return {{"message_type", "partial_transcript"}, {"text", text}};
}
json committed(const char* text) {
  return {{"message_type", "committed_transcript"}, {"text", text}};
}

// Wires the real parts together around the dev server. A test scripts the speech service and the
// answer first, then calls start() and speak(), and finally reads what happened from three places:
// the server's log, the events in sink_ and the controller's metrics.
class TurnE2e : public ::testing::Test {
 protected:
  TurnE2e() : app_dir_(tmp_.path()) {}

  void SetUp() override {
    zolt::testing::use_file_data_key();
    settings::Settings s = settings::Settings::defaults();
    // Saved before anything starts, so the parts find their preferences in place. History is
    // switched on because several tests look at which turns were recorded, and the speech address
    // points at the dev server.
    s.ui = {{"historyEnabled", true}, {"sttUrl", dev_.ws_url()}};
    ASSERT_TRUE(settings::Settings::save(s));
    // Gives every test a complete answer by default; a test that needs another one replaces the
    // script before it speaks.
    two_units();
  }
  // The controller stops first, because it uses the voice, the link and the executor. The voice
  // thread is then asked to stop and joined, and the executor goes last. The guards cover a test
  // that failed before start() had created these parts.
  void TearDown() override {
    if (started_) started_->task.stop();
    voice_.request_stop();
    if (voice_.joinable()) voice_.join();
    executor_.shutdown();
  }

  // Both units are announced before any sound, then each gets its audio and its end mark. The
  // length given is per unit, so a test can make the answer long enough to interrupt or short
  // enough to finish quickly.
  void two_units(int ms = 300) {
    script_turn({unit(0, "First."), unit(1, "Second."), audio(0, ms), audio_end(0), audio(1, ms),
                 audio_end(1), done(2)});
  }
  // Replaces the current script and may be called again between turns. A failed ASSERT here marks
  // the test as failed but returns from this helper alone, so the caller carries on.
  void script_turn(json steps) {
    ASSERT_EQ(dev_.post("/control/live/config", {{"turn", std::move(steps)}}).status, 200);
  }
  void script_stt(json body) { ASSERT_EQ(dev_.post("/control/stt/script", body).status, 200); }

  // Builds the chain from the outside in: the link needs the player's queue, and the controller
  // needs the link, the voice and the receiving ends of the channels. It can run once per test,
  // since those receivers are moved into the controller.
  void start() {
    auto [server_tx, server_rx] = runtime::channel<json>();
    // Two paths leave the link. Messages go through server_tx to the controller, while sound goes
    // straight into the player's queue and never passes through the controller.
    link::Routes routes{server_tx,
                        [q = player_.shared_queue()](std::uint32_t turn, std::uint16_t u,
                                                     std::span<const std::uint8_t> pcm) {
                          q->push_audio(turn, u, pcm);
                        },
                        [](const json&) { return json::object(); },
                        {settings::read_ui, nullptr, [] { return std::string("Ctrl + Alt"); }}};
    link_ = link::start(executor_, {dev_.url(), "app-token", {}}, std::move(routes));
    auto [played_tx, played_rx] = runtime::channel<Played>();
    // The loop that plays the queue runs on its own thread and reports through played_tx. The
    // factory returns no output device, so the test needs no sound card.
    voice_ = std::jthread([live = player_.make_live(), played_tx](std::stop_token stop) {
      player::voice_loop(
          live, played_tx, 1.0f, runtime::SystemClock::instance(),
          [](std::shared_ptr<player::Live>, float) { return nullptr; }, stop);
    });

    Neighbours nb;
    nb.events = sink_;
    nb.voice = std::make_shared<PlayerVoice>(player_);
    nb.mic = mic_;
    nb.stt = std::make_shared<HearingStt>(executor_, dev_.ws_url(), mic_, sink_);
    nb.looks = std::make_shared<ReadyLook>();
    nb.desktop = std::make_shared<FakeDesktop>();
    nb.shell = std::make_shared<FakeShell>();
    auto signed_in = std::make_shared<FakeSettings>();
    nb.settings = signed_in;
    nb.context = std::make_shared<StoredTurnContext>();
    nb.describe_chord = [] { return std::string("Ctrl + Alt"); };
    nb.spawn_task = pool_spawner(executor_);  // as the program wires it
    Options options;
    // Keeps the watchdog out of the test, so it cannot act on a turn that a test draws out on
    // purpose.
    options.start_watchdog = false;
    started_.emplace(Controller::start(std::move(nb), *link_,
                                       Queues{std::move(chord_.second), std::move(input_.second),
                                              std::move(server_rx), std::move(played_rx)},
                                       std::move(options)));
    // Connected, greeted, and the first token is cached.
    dev_.wait("live", "text", "stt_token", 1);
    // Tests press the key as soon as start() returns, so the link has to be up by then. Without
    // this wait a press could meet an unconnected link and end in an error.
    ASSERT_TRUE(wait_for([&] { return link_->connected(); }));
  }

  void press() { chord_.first.send(Chord::Press); }
  void release() { chord_.first.send(Chord::Release); }
  // Presses, holds while the session streams, releases.
  void speak() {
    // Waiting for the first chunk at the server proves that the session is streaming before the
    // key is let go. The extra 100 ms keeps the release clear of the session's start.
    press();
    dev_.wait("stt", "chunk", "", 1);
    std::this_thread::sleep_for(100ms);
    release();
  }

  // Asks the condition first and then every 10 ms, so one that already holds costs no time.
  // Running out of time returns false and does not fail by itself, which is why callers wrap it in
  // ASSERT_TRUE.
  template <class F>
  bool wait_for(F done, std::chrono::milliseconds limit = 15s) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }
  // The newest turn comes first: after two turns, index 0 is the second one and index 1 the first.
  std::deque<TurnTimes> metrics() { return started_->handle.turn_metrics(); }
  bool finished(std::size_t turns) {
    return wait_for([&] { return metrics().size() >= turns; });
  }

  // What the pages would have got, as short words.
  std::vector<std::string> page_events() {
    // peek() leaves the events in the sink, so this can be polled again and again and still gives
    // the list from the beginning. Track, link and metrics events are dropped so that expected
    // lists do not depend on them; any other unknown name is kept whole and would show up as a
    // difference.
    std::vector<std::string> out;
    for (const Event& e : sink_->peek()) {
      if (e.name == "zolt://phase") {
        out.push_back(e.payload["phase"]);
      } else if (e.name == "zolt://caption") {
        out.push_back("caption " + e.payload["kind"].get<std::string>());
      } else if (e.name == "zolt://prepare") {
        out.push_back("prepare " + e.payload["unit"]["i"].dump());
      } else if (e.name == "zolt://reveal") {
        // A reveal carries the bare unit number, whereas a prepare carries the unit as an object
        // with the number inside it.
        out.push_back("reveal " + e.payload["unit"].dump());
      } else if (e.name != "zolt://track" && e.name != "zolt://link" &&
                 e.name != "zolt://metrics") {
        out.push_back(e.name);
      }
    }
    return out;
  }
  // Works on a list the caller already took, so several checks can be made against one moment. The
  // order is kept, which makes back() the latest payload.
  static std::vector<json> payloads_of(const std::vector<Event>& events, std::string_view name) {
    std::vector<json> out;
    for (const Event& e : events) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // A message without a type is listed as an empty string and not skipped, so positions here match
  // the order in which the server received the messages.
  std::vector<std::string> sent_kinds() {
    std::vector<std::string> out;
    for (const json& e : dev_.log("live", "text"))
      out.push_back(e["data"].value("t", ""));
    return out;
  }
  std::vector<json> sent_of(const std::string& t) {
    std::vector<json> out;
    for (const json& e : dev_.log("live", "text")) {
      if (e["data"].value("t", "") == t) out.push_back(e["data"]);
    }
    return out;
  }

  // Declared ahead of app_dir_, which is built from its path. Members are destroyed in reverse
  // order, so the directory outlasts everything that may write into it.
  zolt::testing::TempDir tmp_;
  zolt::testing::ScopedAppDir app_dir_;
  zolt::testing::DevServer dev_;
  runtime::Executor executor_{2, 2};
  player::Player player_;
  std::jthread voice_;
  std::optional<link::Link> link_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<ToneMic> mic_ = std::make_shared<ToneMic>();
  // The sending end stays here for press() and release(), while start() moves the receiving end
  // into the controller.
  std::pair<runtime::Sender<Chord>, runtime::Receiver<Chord>> chord_ = runtime::channel<Chord>();
  std::pair<runtime::Sender<hotkey::Input>, runtime::Receiver<hotkey::Input>> input_ =
      runtime::channel<hotkey::Input>();
  // Declared last and so destroyed first, before the link and the channels the controller was
  // started with.
  std::optional<Started> started_;
};

TEST_F(TurnE2e, OneWholeTurn) {
  // The partial text is a shorter piece of the committed one, so the transcript check below shows
  // which of the two the turn was asked with.
  script_stt({{"onChunk", json::array({json::array({partial("what is")})})},
              {"onCommit", json::array({committed("what is on my screen")})}});
  start();
  speak();
  ASSERT_TRUE(finished(1));

  auto kinds = sent_kinds();
  ASSERT_FALSE(kinds.empty());
  EXPECT_EQ(kinds.front(), "hello");
  // Gives the position of the first message of a kind, or the length of the list when there is
  // none. A missing "turn" would therefore still pass the last comparison, and the count of
  // exactly one turn that follows is what catches it.
  auto at = [&](const std::string& t) {
    return std::find(kinds.begin(), kinds.end(), t) - kinds.begin();
  };
  EXPECT_LT(at("hello"), at("stt_token"));
  EXPECT_LT(at("stt_token"), at("warm"));
  EXPECT_LT(at("warm"), at("turn"));
  auto turns = sent_of("turn");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["transcript"], "what is on my screen");
  EXPECT_EQ(turns[0]["images"][0]["id"], "screen");
  // Base64 writes 4 characters for each started group of 3 bytes. The look's 64 bytes make 22
  // groups, so 88 characters.
  EXPECT_EQ(turns[0]["images"][0]["jpeg"].get<std::string>().size(), 88u);

  // The marks go after the answer's hold, and the pages go home.
  ASSERT_TRUE(wait_for([&] {
    auto got = page_events();
    return !got.empty() && got.back() == "zolt://home";
  }));
  // Both units are prepared before the first is spoken, and "speaking" is reported again ahead of
  // each reveal, which is why it stands there twice. The pages are cleared once when the turn
  // begins and once after it has gone idle.
  EXPECT_EQ(page_events(),
            (std::vector<std::string>{"zolt://clear", "listening", "caption heard", "thinking",
                                      "prepare 0", "prepare 1", "speaking", "reveal 0", "speaking",
                                      "reveal 1", "idle", "zolt://clear", "zolt://home"}));
  // The closing clear keeps neither the drawing nor the marks.
  EXPECT_EQ(payloads_of(sink_->peek(), "zolt://clear").back(),
            (json{{"keepDrawing", false}, {"keepMarks", false}}));
  auto times = metrics();
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].outcome, "answered");
  EXPECT_EQ(times[0].kind, "ask");
  EXPECT_TRUE(times[0].transcript_final.has_value());
  EXPECT_FALSE(times[0].screen_ready.has_value());  // the look came while the user spoke
  EXPECT_TRUE(times[0].first_speech.has_value());
  auto entries = history::list();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].asked, "what is on my screen");
  // The two spoken captions are stored as one answer, joined by a space.
  EXPECT_EQ(entries[0].answered, "First. Second.");
  EXPECT_EQ(entries[0].app, "notes.txt");
}

// The token comes half a second late, so the press's hand-over and then the
// release's finishing wait; neither may hold a thread the link and the
// session need, and the transcript is the session's, not the fallback's.
TEST_F(TurnE2e, ALateTokenStillGivesTheSessionsTranscript) {
  script_stt({{"onCommit", json::array({committed("what time is it")})}});
  // The fallback has words of its own, so the transcript tells which path produced it. The delay
  // has to be set before start(), because the first token is requested while the link is coming
  // up.
  ASSERT_EQ(dev_.post("/control/live/config",
                      {{"sttTokenDelayMs", 500}, {"transcript", "from the fallback"}})
                .status,
            200);
  start();
  speak();
  ASSERT_TRUE(finished(1));
  auto turns = sent_of("turn");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["transcript"], "what time is it");
  // The backend was never asked to transcribe, so the late token was waited for and not treated as
  // a failure.
  EXPECT_TRUE(sent_of("transcribe").empty());
}

TEST_F(TurnE2e, BackendTranscribesWhenSpeechToTextFails) {
  // The service answers the commit with an error in place of a committed text, so the session ends
  // without a transcript and the recording itself has to be sent.
  script_stt({{"onCommit", json::array({json{{"message_type", "error"}, {"error", "quota"}}})}});
  ASSERT_EQ(dev_.post("/control/live/config", {{"transcript", "open the settings"}}).status, 200);
  start();
  speak();
  ASSERT_TRUE(finished(1));
  auto transcribe = sent_of("transcribe");
  ASSERT_EQ(transcribe.size(), 1u);
  // A lower bound of 4800 samples: at 2 bytes each that is 9600 bytes, or 12800 characters in
  // base64. At 16 kHz it is 300 ms of sound, well below the full second the microphone holds.
  EXPECT_GE(transcribe[0]["pcm"].get<std::string>().size(), 4800u * 2 * 4 / 3);
  auto turns = sent_of("turn");
  ASSERT_EQ(turns.size(), 1u);
  EXPECT_EQ(turns[0]["transcript"], "open the settings");
  EXPECT_EQ(metrics()[0].outcome, "answered");
}

TEST_F(TurnE2e, LosingTheLinkMidAnswerEndsTheTurn) {
  script_stt({{"onCommit", json::array({committed("tell me a story")})}});
  // The script breaks off after one announced unit, with no audio and no done message, so nothing
  // but the lost connection can end the turn.
  script_turn({unit(0, "Once upon a time."), json{{"delayMs", 200}}, json{{"drop", true}}});
  start();
  speak();
  ASSERT_TRUE(finished(1));
  EXPECT_EQ(metrics()[0].outcome, "error");
  // The turn's metrics are recorded just before its error caption goes out.
  ASSERT_TRUE(wait_for([&] {
    auto shown = payloads_of(sink_->peek(), "zolt://caption");
    return !shown.empty() && shown.back()["kind"] == "error";
  }));
  auto got = sink_->peek();
  auto captions = payloads_of(got, "zolt://caption");
  ASSERT_FALSE(captions.empty());
  EXPECT_EQ(captions.back(), (json{{"kind", "error"}, {"text", "Can't reach the ZOLT server."}}));
  // The controller has to be back at rest after the error, not stuck in the phase the lost answer
  // left it in.
  EXPECT_EQ(started_->handle.current_phase(), kIdle);
}

TEST_F(TurnE2e, SayingStopEndsTheTurnWithoutAsking) {
  // Written as a transcript would be, with a capital and a full stop, so the command has to be
  // recognised in spite of both.
  script_stt({{"onCommit", json::array({committed("Stop.")})}});
  start();
  speak();
  ASSERT_TRUE(finished(1));
  EXPECT_EQ(metrics()[0].outcome, "stopped");
  EXPECT_TRUE(sent_of("turn").empty());
  // The metrics are recorded just before the notice goes out.
  ASSERT_TRUE(wait_for([&] { return !payloads_of(sink_->peek(), "zolt://caption").empty(); }));
  auto captions = payloads_of(sink_->peek(), "zolt://caption");
  EXPECT_EQ(captions.back(), (json{{"kind", "notice"}, {"text", "Okay, I've stopped."}}));
  // History is switched on in SetUp(), so an empty list means that a stop command is not recorded
  // as a question.
  EXPECT_TRUE(history::list().empty());
}

TEST_F(TurnE2e, ASecondPressDuringTheAnswerCancelsTheFirstTurn) {
  script_stt({{"onCommit", json::array({committed("read me the page")})}});
  // Three seconds of sound per unit leave ample time for the second press to fall inside the first
  // answer.
  two_units(3000);
  start();
  speak();
  ASSERT_TRUE(wait_for([&] {
    auto events = page_events();
    return std::find(events.begin(), events.end(), "reveal 0") != events.end();
  }));
  // Read before the second press, while the first turn is the only one the server has been sent.
  std::uint32_t first = sent_of("turn").at(0)["id"];
  // Takes effect for the second turn; the short units let it finish quickly after the long first
  // answer has been cut off.
  two_units(200);
  speak();
  ASSERT_TRUE(finished(2));
  auto times = metrics();
  EXPECT_EQ(times[1].turn, first);
  EXPECT_EQ(times[1].outcome, "interrupted");
  EXPECT_EQ(times[0].outcome, "answered");
  // Turn numbers go up by one, so the interrupted turn did not use up an extra one.
  EXPECT_EQ(times[0].turn, first + 1);
  auto cancels = sent_of("cancel");
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0]["id"], first);
  // Two turns ran but one entry is stored: the interrupted answer is not kept.
  EXPECT_EQ(history::list().size(), 1u);
}

}  // namespace
}  // namespace zolt::controller::testing
