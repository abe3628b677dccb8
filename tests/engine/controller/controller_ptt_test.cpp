// The push-to-talk turn: refusals, the accepted press, token hand-over,
// release with a lasso, finishing the listening, and the Heard and Blocked arms.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;
using hotkey::Chord;

// Follows the push-to-talk path from the chord to the request: a press is refused or starts
// listening, a release opens the turn and queues its finishing, and the Heard message decides what
// becomes of the recording. Background work does not run by itself but collects in fakes.tasks; a
// test runs it in place, or on a thread of its own when it has to block. Messages such work posts
// are handled in drain(). Reading events(), wires.sent() or a take() empties what was recorded, so
// bare calls discard earlier output. The turn counter starts at 1, which makes the first accepted
// press turn 2.
json track_event(const std::string& event, json props) {
  return json{{"event", event}, {"props", std::move(props)}};
}
json problem(const std::string& reason) {
  return track_event("question_problem", json{{"reason", reason}});
}

TEST_F(ControllerTest, PausedPressDoesNothingAtAll) {
  c().paused->store(true);
  c().on_chord(Chord::Press);
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_TRUE(fakes.shell->take().empty());
  EXPECT_EQ(fakes.mic->arms.load(), 0);
  // The counter has not moved, so a paused press uses up no turn number.
  EXPECT_EQ(c().turn_counter, 1u);

  // The first press after unpausing is the one tracked.
  c().paused->store(false);
  c().on_chord(Chord::Press);
  auto tracks = payloads(events(), "zolt://track");
  ASSERT_FALSE(tracks.empty());
  // The paused press did not spend the one-time talk_pressed event.
  EXPECT_EQ(tracks[0], track_event("talk_pressed", json::object()));
}

TEST_F(ControllerTest, SignedOutPressOpensTheDashboardAndIsTrackedOnce) {
  // With no entries the controller counts as signed out.
  fakes.settings->entries = 0;
  c().on_chord(Chord::Press);
  auto got = events();
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://track", "zolt://track"}));
  EXPECT_EQ(got[0].payload, track_event("talk_pressed", json::object()));
  EXPECT_EQ(got[1].payload, problem("not_signed_in"));
  EXPECT_EQ(fakes.shell->take(), std::vector<std::string>{"dashboard"});

  c().on_chord(Chord::Press);
  // The refusal is tracked again, but talk_pressed belongs to the first press alone.
  EXPECT_EQ(payloads(events(), "zolt://track"), std::vector<json>{problem("not_signed_in")});
  EXPECT_TRUE(wires.sent().empty());
  EXPECT_FALSE(c().hearing.has_value());
}

struct PermissionCase {
  // Also the suffix of the gtest test name, so it must be unique and made of letters and digits.
  const char* name;
  std::vector<bool> screen_checks;  // first check, then the re-check
  bool trusted;
  MicAccess mic;
  const char* caption;
  // Empty when the press is refused without an alert, as when the re-check finds the screen
  // working.
  std::vector<std::string> shell_calls;
};
// Found by gtest through the argument's namespace; without it a failing case would be printed as
// raw bytes.
void PrintTo(const PermissionCase& k, std::ostream* os) {
  *os << k.name;
}

const char* const kScreenText = "I can't see your screen yet. I've opened what to switch on.";
const char* const kAccessText = "I need Accessibility switched on first. I've opened what to do.";

class PermissionRefusal : public ControllerTest,
                          public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(PermissionRefusal, RaisesItsAlert) {
  const PermissionCase& k = GetParam();
  fakes.desktop->screen_checks = k.screen_checks;
  fakes.desktop->trusted = k.trusted;
  fakes.desktop->mic_access = k.mic;
  // A turn is put in place to show that a refusal for missing permission does not interrupt it.
  c().turn_state = new_turn(1, TurnKind::Ask, 0, clock);
  c().on_chord(Chord::Press);
  auto got = events();
  EXPECT_EQ(names(got), (std::vector<std::string>{"zolt://track", "zolt://track", "zolt://error",
                                                  "zolt://caption"}));
  // Index 0 is talk_pressed, since this is the controller's first press.
  EXPECT_EQ(got[1].payload, problem("permission_missing"));
  EXPECT_EQ(got[2].payload, json::object());
  EXPECT_EQ(got[3].payload, (json{{"kind", "notice"}, {"text", k.caption}}));
  EXPECT_EQ(fakes.shell->take(), k.shell_calls);
  // A refused press leaves the running turn alone.
  EXPECT_TRUE(c().turn_state.has_value());
  EXPECT_TRUE(wires.sent().empty());
}

// The caption and the alert are chosen separately. A missing screen decides the caption even when
// accessibility is missing too, while missing accessibility decides the alert. With accessibility
// granted, a denied or restricted microphone gets the microphone alert although the caption speaks
// of the screen; a microphone not yet asked for leaves the screen alert. If the second screen
// check succeeds, no alert is raised, but the press is still refused.
INSTANTIATE_TEST_SUITE_P(
    Controller, PermissionRefusal,
    ::testing::Values(
        PermissionCase{
            "NoScreen", {false}, true, MicAccess::Authorized, kScreenText, {"alert screen"}},
        PermissionCase{"NoScreenMicDenied",
                       {false},
                       true,
                       MicAccess::Denied,
                       kScreenText,
                       {"alert microphone"}},
        PermissionCase{"NoScreenMicRestricted",
                       {false},
                       true,
                       MicAccess::Restricted,
                       kScreenText,
                       {"alert microphone"}},
        PermissionCase{"NoScreenMicUnasked",
                       {false},
                       true,
                       MicAccess::NotDetermined,
                       kScreenText,
                       {"alert screen"}},
        PermissionCase{
            "ScreenWorksByNow", {false, true}, true, MicAccess::Authorized, kScreenText, {}},
        PermissionCase{
            "NotTrusted", {true}, false, MicAccess::Denied, kAccessText, {"alert accessibility"}},
        PermissionCase{"NeitherScreenNorTrusted",
                       {false},
                       false,
                       MicAccess::Authorized,
                       kScreenText,
                       {"alert accessibility"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, BlockedFrontWindowRefusesAndInterrupts) {
  // Unlike a missing permission, a blocked window ends whatever is running: turn 1 is cancelled on
  // the wire and the walk is dropped.
  c().turn_state = new_turn(1, TurnKind::Ask, 0, clock);
  c().walk = Walk{};
  fakes.desktop->blocked = "1Password";
  c().on_chord(Chord::Press);
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://track")[1], problem("blocked_app"));
  EXPECT_EQ(payloads(got, "zolt://error").size(), 1u);
  EXPECT_EQ(
      payloads(got, "zolt://caption"),
      just(json{
          {"kind", "notice"},
          {"text",
           "I can't look at 1Password. It's on the blocked list, so I'm not listening here."}}));
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_FALSE(c().hearing.has_value());
  EXPECT_EQ(wires.sent(), just(json{{"id", 1}, {"t", "cancel"}}));
}

TEST_F(ControllerTest, AcceptedPressListensAndLooks) {
  // A running turn is needed here, because the press has to cancel it before it asks for anything
  // of its own.
  c().turn_state = new_turn(1, TurnKind::Ask, 0, clock);
  c().show_in_recordings->store(true);
  events();
  c().on_chord(Chord::Press);
  EXPECT_EQ(fakes.desktop->ordered_front.load(), 1);
  // The order matters: the old turn is cancelled first, then the speech token is requested and the
  // backend warmed.
  EXPECT_EQ(wires.sent(), ((std::vector<json>{json{{"id", 1}, {"t", "cancel"}},
                                              json{{"t", "stt_token"}}, json{{"t", "warm"}}})));
  EXPECT_EQ(fakes.mic->arms.load(), 1);
  ASSERT_EQ(fakes.stt->count(), 1u);
  EXPECT_FALSE(fakes.stt->last().cancelled->load());
  ASSERT_TRUE(c().hearing.has_value());
  EXPECT_EQ(c().hearing->turn, 2u);
  EXPECT_FALSE(c().hearing->dictate);
  EXPECT_EQ(phases(events()), std::vector<std::string>{"listening"});
  auto orders = fakes.looks->taken();
  ASSERT_EQ(orders.size(), 1u);
  EXPECT_EQ(orders[0].turn, 2u);
  // No region means the full screen; a region appears when a lasso is released.
  EXPECT_FALSE(orders[0].region.has_value());
  EXPECT_TRUE(orders[0].show_in_recordings);
  EXPECT_EQ(orders[0].started_at, c().started_at);
}

TEST_F(ControllerTest, PressWithoutMicrophoneKeepsListeningAndSaysSo) {
  // The press is still accepted without a microphone, so a hearing session exists but has no
  // speech task, and the missing device is reported at once.
  fakes.with_mic = false;
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  auto got = events();
  EXPECT_EQ(phases(got), std::vector<std::string>{"listening"});
  EXPECT_EQ(payloads(got, "zolt://track").back(), problem("no_mic"));
  EXPECT_EQ(payloads(got, "zolt://caption"),
            just(json{{"kind", "error"}, {"text", "No microphone found. Check Settings."}}));
  // Hiding the card is part of accepting the press; the alert follows it.
  EXPECT_EQ(fakes.shell->take(), (std::vector<std::string>{"hide card", "alert no-mic"}));
  EXPECT_EQ(fakes.stt->count(), 0u);
  ASSERT_TRUE(c().hearing.has_value());
  EXPECT_FALSE(c().hearing->task.has_value());

  // Its release finds no samples.
  c().on_chord(Chord::Release);
  // The queued finishing posts a Heard message without samples, and drain() lets the controller
  // handle it.
  run_tasks();
  drain();
  EXPECT_EQ(payloads(events(), "zolt://caption"),
            just(json{{"kind", "error"},
                      {"text", "The microphone sent nothing. Pick your mic in Settings."}}));
}

TEST_F(ControllerTest, CachedTokenGoesStraightToTheSession) {
  c().stt_token.publish("tok-A");
  c().on_chord(Chord::Press);
  // With a token at hand there is nothing to wait for, so no task is queued.
  EXPECT_EQ(fakes.tasks->size(), 0u);
  // A token serves one session: handing it over takes it out of the watch.
  EXPECT_FALSE(c().stt_token.peek().has_value());
  auto token = fakes.stt->last().token.try_take();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "tok-A");
}

TEST_F(ControllerTest, TokenArrivingLaterReachesTheWaitingSession) {
  c().on_chord(Chord::Press);
  // Drops the requests of the press, so the one checked at the end can only be the request for the
  // next token.
  wires.sent();
  ASSERT_EQ(fakes.tasks->size(), 1u);
  // The task blocks until a token is published, so it needs its own thread; running it here would
  // hang the test.
  std::thread waiter([task = fakes.tasks->take()[0]] { task(); });
  c().stt_token.publish("tok-B");
  waiter.join();
  auto token = fakes.stt->last().token.try_take();
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(*token, "tok-B");
  EXPECT_FALSE(c().stt_token.peek().has_value());
  // The next turn's token is asked for.
  EXPECT_EQ(wires.sent(), just(json{{"t", "stt_token"}}));
}

TEST_F(ControllerTest, NewPressMakesAnEarlierTokenWaitStale) {
  c().on_chord(Chord::Press);  // turn 2, no token yet
  // Taking the tasks empties the list, so the index 0 used after the second press is the second
  // wait.
  std::thread first([task = fakes.tasks->take()[0]] { task(); });
  c().on_chord(Chord::Press);  // turn 3 empties the watch
  // This join returns before any token is published, so it is the second press that released the
  // wait.
  first.join();                // ended without effect
  EXPECT_TRUE(fakes.stt->sessions[0]->cancelled->load());
  std::thread second([task = fakes.tasks->take()[0]] { task(); });
  c().stt_token.publish("tok-C");
  second.join();

  auto older = fakes.stt->sessions[0]->token.try_take();
  ASSERT_FALSE(older.has_value());
  // Closed means the sender is gone without a token, so the later token cannot reach the cancelled
  // session.
  EXPECT_EQ(older.error(), runtime::OneshotError::Closed);
  auto newer = fakes.stt->sessions[1]->token.try_take();
  ASSERT_TRUE(newer.has_value());
  EXPECT_EQ(*newer, "tok-C");
}

TEST_F(ControllerTest, TokenWaitGivesUpAfterThreeSeconds) {
  c().on_chord(Chord::Press);
  wires.sent();
  std::thread waiter([task = fakes.tasks->take()[0]] { task(); });
  // The wait must be registered before the clock moves; otherwise its 3 s would start late and the
  // steps below would not hit the limit.
  while (clock.waiters() == 0)
    std::this_thread::yield();
  clock.advance(2999ms);
  // Timeout means nothing has been sent but the sender is still alive; a millisecond later the
  // same call gives Closed.
  EXPECT_EQ(fakes.stt->last().token.try_take().error(), runtime::OneshotError::Timeout);
  clock.advance(1ms);
  waiter.join();
  EXPECT_EQ(fakes.stt->last().token.try_take().error(), runtime::OneshotError::Closed);
  // Giving up sends no new token request, unlike a successful hand-over.
  EXPECT_TRUE(wires.sent().empty());
}

struct LassoCase {
  const char* name;
  Lasso lasso;
  Chord release;
  // The area expected in the second look order; empty when no second look may be ordered.
  std::optional<Region> region;
};
void PrintTo(const LassoCase& k, std::ostream* os) {
  *os << k.name;
}

class LassoRelease : public ControllerTest, public ::testing::WithParamInterface<LassoCase> {};

TEST_P(LassoRelease, LooksAgainOnlyAtTwelvePoints) {
  const LassoCase& k = GetParam();
  c().on_chord(Chord::Press);
  // The full-screen look is already there, so the test can see whether the release throws it away.
  c().pending[2].look = Look{};
  c().hearing->lasso = k.lasso;
  c().on_chord(k.release);
  auto orders = fakes.looks->taken();
  // The first order is the one from the press, so a lasso adds a second.
  if (k.region) {
    ASSERT_EQ(orders.size(), 2u);
    EXPECT_EQ(orders[1].turn, 2u);
    EXPECT_EQ(orders[1].region, k.region);
    // The old look is removed so that the question cannot go out with the wrong picture, and
    // relooked makes a late full-screen look lose to the lasso one.
    EXPECT_FALSE(waiting(2).look);
    EXPECT_TRUE(waiting(2).relooked);
  } else {
    EXPECT_EQ(orders.size(), 1u);
    EXPECT_TRUE(waiting(2).look);
    EXPECT_FALSE(waiting(2).relooked);
  }
}

// The lasso is two corners, turned into a region with a positive size: from 300, 300 to 250, 260
// gives the corner 250, 260 and the size 50 by 40. A width of 11 is too small even with a height
// of 40, while 12 by 12 is just enough. A shifted release ends a dictation, which does not look
// again however large the lasso is.
INSTANTIATE_TEST_SUITE_P(
    Controller, LassoRelease,
    ::testing::Values(
        LassoCase{"TwelveByTwelve", {100, 200, 112, 212}, Chord::Release, Region{100, 200, 12, 12}},
        LassoCase{"DrawnUpAndLeft", {300, 300, 250, 260}, Chord::Release, Region{250, 260, 50, 40}},
        LassoCase{"ElevenWide", {0, 0, 11, 40}, Chord::Release, std::nullopt},
        LassoCase{"Dictation", {0, 0, 100, 100}, Chord::ReleaseShifted, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, ReleaseWithoutSessionDoesNothing) {
  c().on_chord(Chord::Press);
  // The tap ends the listening that the press began, so the release below finds no session.
  c().on_chord(Chord::Tap);
  events();
  c().on_chord(Chord::Release);
  EXPECT_TRUE(events().empty());
  EXPECT_FALSE(c().turn_state.has_value());
  EXPECT_EQ(fakes.tasks->size(), 1u);  // only the token wait of the press
}

TEST_F(ControllerTest, ReleaseOpensTheTurnWithItsHoldTime) {
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  clock.advance(1234ms);
  c().on_chord(Chord::Release);
  ASSERT_TRUE(c().turn_state.has_value());
  EXPECT_EQ(c().turn_state->turn, 2u);
  // The hold runs from the press to the release, here the 1234 ms the clock moved between them.
  EXPECT_EQ(c().turn_state->times.held_ms, 1234u);
  EXPECT_EQ(c().turn_state->times.kind, "ask");
}

TEST_F(ControllerTest, FinishingHandsTranscriptAndSamplesOver) {
  fakes.mic->samples = std::vector<std::int16_t>(10, 5);
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  c().on_chord(Chord::Release);
  SttSession& session = fakes.stt->last();
  // The answer is there before the finishing runs, so the task does not have to wait and can run
  // on this thread.
  session.result.send(std::string("what is this"));
  run_tasks();
  // The finishing also has to tell the speech session that the recording is over.
  EXPECT_TRUE(session.finish.try_take().has_value());
  EXPECT_EQ(fakes.mic->finishes.load(), 1);
  auto labels = drain();
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "internal"), 1);
  // Ten samples would be far too short to transcribe; they do not matter once there are words.
  EXPECT_EQ(waiting(2).transcript, "what is this");
}

// The first turn's finishing runs late, after a second press armed the
// microphone again: it ends only its own arming and takes none of the new
// turn's samples.
TEST_F(ControllerTest, ALateFinishLeavesTheNextArmingAlone) {
  // Well over the 4800 samples transcription needs, so a recording taken by the wrong turn would
  // show up as a request.
  fakes.mic->samples = std::vector<std::int16_t>(8000, 7);
  fakes.stt->answer = "";  // no words: the samples go to the backend
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  c().on_chord(Chord::Release);
  // Held back here and run after the second press, to bring about the late finish.
  auto first_finish = fakes.tasks->take();
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  ASSERT_TRUE(fakes.mic->armed);
  for (auto& task : first_finish)
    task();
  EXPECT_TRUE(fakes.mic->armed);
  // The second press got arming number 2, and the finish of the first turn does not match it.
  EXPECT_EQ(fakes.mic->arming, 2u);
  c().on_chord(Chord::Release);
  run_tasks();
  drain();
  EXPECT_FALSE(fakes.mic->armed);
  // The second turn's recording went out with the second turn.
  std::vector<json> transcribe;
  for (const json& m : wires.sent())
    if (m.value("t", "") == "transcribe") transcribe.push_back(m);
  ASSERT_EQ(transcribe.size(), 1u);
  // The presses are turns 2 and 3, so the recording belongs to the second.
  EXPECT_EQ(transcribe[0]["id"], 3);
}

TEST_F(ControllerTest, FinishingWaitsAtMostTwoAndAHalfSeconds) {
  fakes.mic->samples = std::vector<std::int16_t>(100, 1);
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  c().on_chord(Chord::Release);
  // No transcript is ever sent, so the finishing blocks until its time limit and needs its own
  // thread.
  std::thread finisher([task = fakes.tasks->take()[0]] { task(); });
  // The finishing must already be waiting, or the 2500 ms would be counted from a later time.
  while (clock.waiters() == 0)
    std::this_thread::yield();
  clock.advance(2499ms);
  EXPECT_EQ(fakes.mic->finishes.load(), 0);  // still recording
  clock.advance(1ms);
  finisher.join();
  EXPECT_EQ(fakes.mic->finishes.load(), 1);
  events();
  drain();
  // Without a transcript the recording decides, and 100 samples are below the shortest that is
  // sent.
  EXPECT_EQ(payloads(events(), "zolt://caption"),
            just(json{{"kind", "notice"},
                      {"text", "That was too short to hear. Hold the keys while you talk."}}));
}

struct HeardCase {
  const char* name;
  // Empty when no transcript came at all. An empty string or bare punctuation is treated the same
  // way, as text without words.
  std::optional<std::string> text;
  std::size_t samples;
  bool link_up;
  std::optional<std::string> kept;  // transcript kept for the turn
  std::vector<json> captions;
  std::vector<json> tracks;
  bool transcribe;
  std::string outcome;  // of the turn's metrics; empty when the turn goes on
};
void PrintTo(const HeardCase& k, std::ostream* os) {
  *os << k.name;
}

const json kSilent = {{"kind", "error"},
                      {"text", "The microphone sent nothing. Pick your mic in Settings."}};
const json kShort = {{"kind", "notice"},
                     {"text", "That was too short to hear. Hold the keys while you talk."}};
const json kUnreachable = {{"kind", "error"},
                           {"text", "Can't reach the ZOLT server. Is it running?"}};

class HeardArm : public ControllerTest, public ::testing::WithParamInterface<HeardCase> {};

TEST_P(HeardArm, DecidesBySamples) {
  const HeardCase& k = GetParam();
  c().turn_state = new_turn(2, TurnKind::Ask, 0, clock);
  // The link matters just when a recording has to be sent; the case with it down ends the turn
  // with an error.
  wires.link.set_connected(k.link_up);
  // Both bytes of a sample are 1, so the encoded text does not depend on byte order.
  c().on_internal(internal::Heard{k.text, std::vector<std::int16_t>(k.samples, 0x0101), 2, false});
  auto got = events();
  EXPECT_EQ(payloads(got, "zolt://caption"), k.captions);
  EXPECT_EQ(payloads(got, "zolt://track"), k.tracks);
  if (k.kept) {
    EXPECT_EQ(waiting(2).transcript, *k.kept);
  } else {
    EXPECT_FALSE(waiting(2).transcript);
  }
  auto sent = wires.sent();
  if (k.transcribe) {
    ASSERT_EQ(sent.size(), 1u);
    std::string pcm;
    // Three bytes of value 1 encode to "AQEB" in base64. 4800 samples are 9600 bytes, which makes
    // 3200 such groups and no padding.
    for (std::size_t i = 0; i < k.samples * 2 / 3; ++i)
      pcm += "AQEB";
    EXPECT_EQ(sent[0], (json{{"id", 2}, {"pcm", pcm}, {"t", "transcribe"}}));
    EXPECT_TRUE(waiting(2).transcribing);
  } else {
    EXPECT_TRUE(sent.empty());
    EXPECT_FALSE(waiting(2).transcribing);
  }
  auto metrics = c().handle().turn_metrics();
  // An empty outcome means the turn is still open, waiting for its look or its transcription, so
  // no metrics may exist yet.
  if (k.outcome.empty()) {
    EXPECT_TRUE(metrics.empty());
    EXPECT_TRUE(c().turn_state.has_value());
  } else {
    ASSERT_EQ(metrics.size(), 1u);
    EXPECT_EQ(metrics[0].outcome, k.outcome);
    EXPECT_FALSE(c().turn_state.has_value());
    EXPECT_EQ(phases(got).back(), "idle");
  }
}

// Words win whatever the sample count, and a letter or digit of any script is enough to count as
// words. Without them the number of samples decides: 0 is a silent microphone, 1 to 4799 is too
// short, and from 4800 on the recording is sent for transcription.
INSTANTIATE_TEST_SUITE_P(
    Controller, HeardArm,
    ::testing::Values(
        HeardCase{"Words", "  open the door", 0, true, "  open the door", {}, {}, false, ""},
        HeardCase{"LettersOfAnyScript", "日本", 0, true, "日本", {}, {}, false, ""},
        HeardCase{"DigitsOnly", "42", 0, true, "42", {}, {}, false, ""},
        HeardCase{"NothingAndNoSamples",
                  std::nullopt,
                  0,
                  true,
                  std::nullopt,
                  {kSilent},
                  {problem("mic_silent")},
                  false,
                  "silent"},
        HeardCase{"PunctuationNoSamples",
                  " ¿…!? ",
                  0,
                  true,
                  std::nullopt,
                  {kSilent},
                  {problem("mic_silent")},
                  false,
                  "silent"},
        HeardCase{"JustTooShort",
                  std::nullopt,
                  4799,
                  true,
                  std::nullopt,
                  {kShort},
                  {problem("too_short")},
                  false,
                  "silent"},
        HeardCase{"OneSample",
                  "",
                  1,
                  true,
                  std::nullopt,
                  {kShort},
                  {problem("too_short")},
                  false,
                  "silent"},
        HeardCase{
            "LongEnoughToTranscribe", std::nullopt, 4800, true, std::nullopt, {}, {}, true, ""},
        HeardCase{
            "PunctuationGoesToTranscription", "... ,", 4800, true, std::nullopt, {}, {}, true, ""},
        HeardCase{"LinkDown",
                  std::nullopt,
                  4800,
                  false,
                  std::nullopt,
                  {kUnreachable},
                  {problem("server_unreachable")},
                  false,
                  "error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, HeardForAnotherTurnIsDropped) {
  c().turn_state = new_turn(3, TurnKind::Ask, 0, clock);
  // For a matching turn this message would bring a caption and close the turn with metrics, so the
  // absence of both shows that it was dropped. It is tried against a different turn, and then with
  // no turn open.
  c().on_internal(internal::Heard{std::nullopt, {}, 2, false});
  c().turn_state.reset();
  c().on_internal(internal::Heard{std::nullopt, {}, 3, false});
  EXPECT_TRUE(events().empty());
  EXPECT_TRUE(c().handle().turn_metrics().empty());
}

TEST_F(ControllerTest, HeardDictationIsRememberedForTranscription) {
  c().turn_state = new_turn(2, TurnKind::Dictate, 0, clock);
  // The samples are zeros: the length of the recording decides, not its loudness.
  c().on_internal(internal::Heard{std::nullopt, std::vector<std::int16_t>(4800), 2, true});
  EXPECT_TRUE(waiting(2).transcribing);
  // The flag is kept with the pending entry because the text comes back later and must still be
  // treated as a dictation.
  EXPECT_TRUE(waiting(2).dictate);
}

TEST_F(ControllerTest, BlockedLookCancelsListeningForItsTurn) {
  c().stt_token.publish("t");
  c().on_chord(Chord::Press);
  c().walk = Walk{};
  // A look is already waiting, so the test can show that the block removes it.
  c().pending[2].look = Look{};
  events();
  c().on_internal(internal::Blocked{"Banking", 2});
  auto got = events();
  // The lasso overlay is dealt with before the error and the caption, and the phase ends at idle.
  EXPECT_EQ(names(got).front(), "zolt://lasso");
  EXPECT_EQ(phases(got).back(), "idle");
  EXPECT_EQ(payloads(got, "zolt://error").size(), 1u);
  EXPECT_EQ(
      payloads(got, "zolt://caption").back(),
      (json{{"kind", "notice"},
            {"text",
             "I can't look at Banking. It's on the blocked list, so nothing was seen or sent."}}));
  EXPECT_FALSE(c().hearing.has_value());
  // The speech session is cancelled and the microphone ended, so no part of the recording is used
  // for this turn.
  EXPECT_TRUE(fakes.stt->last().cancelled->load());
  EXPECT_EQ(fakes.mic->finishes.load(), 1);
  EXPECT_FALSE(c().walk.has_value());
  EXPECT_FALSE(waiting(2).look);
}

TEST_F(ControllerTest, BlockedForAnOldTurnStillClearsWalkAndPhase) {
  c().turn_state = new_turn(5, TurnKind::Ask, 0, clock);
  c().walk = Walk{};
  // Turn 4 is over, so turn 5 survives; the walk, the phase and the caption are handled without
  // regard to the turn number.
  c().on_internal(internal::Blocked{"Vault", 4});
  EXPECT_TRUE(c().turn_state.has_value());
  EXPECT_FALSE(c().walk.has_value());
  auto got = events();
  EXPECT_EQ(phases(got), std::vector<std::string>{"idle"});
  EXPECT_EQ(payloads(got, "zolt://caption").size(), 1u);
}

// This check decides whether a transcript counts as words or the recording has to speak for
// itself.
TEST(LetterOrDigit, UnicodeClasses) {
  EXPECT_TRUE(has_letter_or_digit("é"));
  EXPECT_TRUE(has_letter_or_digit("...٣"));  // Arabic-Indic digit three
  EXPECT_FALSE(has_letter_or_digit(" —“”…¡"));
  EXPECT_FALSE(has_letter_or_digit(""));
  // These bytes are not valid UTF-8; they count as no letter instead of causing an error.
  EXPECT_FALSE(has_letter_or_digit("\xff\xfe"));
}

}  // namespace
}  // namespace zolt::controller::testing
