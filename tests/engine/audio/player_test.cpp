/*
 * Feeds PCM, holds and unit totals into a player's queue, pulls samples out of its Live as an
 * output device would, and checks both the sound and the Played reports that come back. A shared
 * fixture ties one queue to one Live, so a test scripts the turn first, then asks for a number of
 * samples, then compares. Playback runs at 24 samples per millisecond, so sample counts stand in
 * for time and need no real waiting. Further tests cover the earcon tones with their shared switch
 * and gain, the null sink driven by explicit times, and the voice thread with no device, a pulling
 * one and a dead one.
 */
#include "engine/audio/player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

namespace zolt::player {
namespace {

using namespace std::chrono_literals;

// Little-endian PCM of `count` copies of `value`.
std::vector<std::uint8_t> pcm(std::size_t count, std::int16_t value) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < count; ++i) {
    // Low byte first: 8192 is 0x2000 and becomes 00 20. The masks cut off the sign bits that a
    // negative value drags along when it is widened and shifted.
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
  }
  return bytes;
}

constexpr float kSpeech = 8192.0f / 32768.0f;  // what pcm(n, 8192) plays as

Played started(std::uint32_t turn, std::uint16_t unit, bool voiced) {
  return Played::started(turn, unit, voiced);
}

// Holds one player with its queue, its Live and the reports gathered so far. Members are built in
// the order they are declared, and that order matters: queue refers into player, and live is made
// from player and earcons, so both must come before it.
class Voice : public ::testing::Test {
 public:
  // Plays n samples in output blocks and collects the reports.
  std::vector<float> play(std::size_t n) {
    // The buffer starts as zeros and is filled block by block; the last block is shorter when n is
    // not a multiple of kBlockSamples.
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; i += kBlockSamples) {
      live->fill(std::span<float>(out).subspan(i, std::min(kBlockSamples, n - i)));
      // Emptying the ring after each block keeps it from filling up, so report order can be
      // checked without its capacity playing a part.
      drain();
    }
    return out;
  }
  void drain() {
    // Reports are appended and never cleared here, so a test that plays several times compares
    // against everything since its start.
    while (auto report = live->reports().pop())
      reports.push_back(*report);
  }

  Player player;
  Queue& queue = player.queue();
  EarconBuffer earcons;
  std::shared_ptr<Live> live = player.make_live(earcons);
  std::vector<Played> reports;
};

// The pairs read as 0x8000, 0x7FFF and 0x4000, which are -32768, 32767 and 16384, and dividing by
// 32768 gives the expected floats. The lone 0x11 makes no sample, so the fourth output is silence.
TEST_F(Voice, PcmIsReadAsLittleEndianI16AndAnOddByteIsDropped) {
  queue.begin_turn(1);
  const std::vector<std::uint8_t> bytes = {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40, 0x11};
  queue.push_audio(1, 0, bytes);
  auto out = play(4);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.5f, 0.0f}));

  // A payload held as text reads the same.
  queue.push_audio(1, 0, std::string_view("\x00\x40\x00", 3));
  // The explicit length of 3 is needed because the text begins with a zero byte, where a plain C
  // string would end. Unit 0 was never held, so it still takes audio: 00 40 plays as 0.5 and the
  // third byte is dropped.
  EXPECT_EQ(play(2), (std::vector<float>{0.5f, 0.0f}));
}

// One playback script per row: what the controller and the link do, how
// many samples then play, and the reports that must come, in order.
struct OrderCase {
  const char* name;
  std::function<void(Queue&)> script;
  std::size_t samples;
  std::vector<Played> expected;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of the raw bytes of a
// struct holding a std::function.
void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << c.name;
}

// Voice is already a Test, so the parameter comes in through WithParamInterface; TestWithParam
// would bring a second Test base.
class VoiceOrder : public Voice, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(VoiceOrder, ReportsUnitsInIndexOrder) {
  // The whole script runs before the first sample is pulled, so a row shows what playback makes of
  // a finished queue state, not of messages arriving between blocks.
  GetParam().script(queue);
  play(GetParam().samples);
  // Comparing the full list also catches reports that should not have come, which the rows with a
  // short or empty list depend on.
  EXPECT_EQ(reports, GetParam().expected);
}

// The row names become test name suffixes through the lambda at the end, so they must be unique
// and contain no spaces.
INSTANTIATE_TEST_SUITE_P(Cases, VoiceOrder,
                         ::testing::Values(OrderCase{"UnitsArrivingOutOfOrder",
                                                     [](Queue& q) {
                                                       q.begin_turn(4);
                                                       // Units 2 and 1 are complete before unit 0 has any
                                                       // audio, and must wait for it. The three units make
                                                       // 30 samples, so 100 leave ample room for Finished.
                                                       q.push_audio(4, 2, pcm(10, 8192));
                                                       q.push_audio(4, 1, pcm(10, 8192));
                                                       q.set_total(4, 3);
                                                       q.hold_unit(4, 2, 0);
                                                       q.hold_unit(4, 1, 0);
                                                       q.push_audio(4, 0, pcm(10, 8192));
                                                       q.hold_unit(4, 0, 0);
                                                     },
                                                     100,
                                                     {started(4, 0, true), started(4, 1, true),
                                                      started(4, 2, true), Played::finished(4)}},
                                           OrderCase{"MissingUnitStopsPlaybackAtItsIndex",
                                                     [](Queue& q) {
                                                       q.begin_turn(1);
                                                       q.push_audio(1, 0, pcm(10, 8192));
                                                       q.hold_unit(1, 0, 0);
                                                       // Unit 1 gets neither audio nor a hold. Unit 2 is
                                                       // complete and the total is known, yet playback must
                                                       // stay at index 1 through all 2000 samples, without
                                                       // a Finished.
                                                       q.push_audio(1, 2, pcm(10, 8192));
                                                       q.hold_unit(1, 2, 0);
                                                       q.set_total(1, 3);
                                                     },
                                                     2000,
                                                     {started(1, 0, true)}},
                                           OrderCase{"HeldZeroWithoutAudioIsReportedAndSkipped",
                                                     [](Queue& q) {
                                                       q.begin_turn(2);
                                                       // A hold of zero closes a unit that has no audio. It
                                                       // takes no time, so a single sample is enough for
                                                       // both its report and Finished.
                                                       q.hold_unit(2, 0, 0);
                                                       q.set_total(2, 1);
                                                     },
                                                     1,
                                                     {started(2, 0, false), Played::finished(2)}},
                                           OrderCase{"FinishedOnlyOnceTotalIsKnown",
                                                     [](Queue& q) {
                                                       q.begin_turn(3);
                                                       q.push_audio(3, 0, pcm(5, 8192));
                                                       // The only unit is complete after 5 samples, but
                                                       // without set_total more units could still follow,
                                                       // so no Finished may come.
                                                       q.hold_unit(3, 0, 0);
                                                     },
                                                     500,
                                                     {started(3, 0, true)}},
                                           OrderCase{"AudioForAnotherTurnOrBeforeBeginIsDropped",
                                                     [](Queue& q) {
                                                       // Turn 7 has not begun, so this audio is lost and
                                                       // begin_turn does not bring it back. The messages
                                                       // for turn 6 come while 7 is current; none of them,
                                                       // the total included, may reach turn 7.
                                                       q.push_audio(7, 0, pcm(10, 8192));
                                                       q.begin_turn(7);
                                                       q.push_audio(6, 0, pcm(10, 8192));
                                                       q.hold_unit(6, 0, 0);
                                                       q.set_total(6, 1);
                                                     },
                                                     500,
                                                     {}},
                                           OrderCase{"StopSilencesTheTurn",
                                                     [](Queue& q) {
                                                       q.begin_turn(5);
                                                       q.push_audio(5, 0, pcm(10, 8192));
                                                       q.hold_unit(5, 0, 0);
                                                       q.set_total(5, 1);
                                                       // The turn is complete and ready to play when it is
                                                       // stopped, so neither Started nor Finished may come.
                                                       // The argument is a throwaway Player because this
                                                       // row does not look at the level.
                                                       q.stop(Player());
                                                     },
                                                     500,
                                                     {}},
                                           OrderCase{"LastUnitIndexDoesNotWrapToZero",
                                                     [](Queue& q) {
                                                       q.begin_turn(8);
                                                       // 0xFFFF is the largest 16-bit index, and one past
                                                       // it wraps to 0. Unit 0 must still be reported
                                                       // exactly once, after which playback waits for unit
                                                       // 1.
                                                       q.hold_unit(8, 0xFFFF, 0);
                                                       q.hold_unit(8, 0, 0);
                                                     },
                                                     10,
                                                     {started(8, 0, false)}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Voice, SilentUnitHoldsItsTimeBetweenSpeech) {
  queue.begin_turn(9);
  queue.push_audio(9, 0, pcm(480, 8192));
  queue.hold_unit(9, 0, 0);
  // Unit 1 has no audio, so its hold is pure silence: 900 ms at 24 samples each is 21600. Speech
  // therefore resumes at 480 + 21600 = 22080 and ends at 22560.
  queue.hold_unit(9, 1, 900);
  queue.push_audio(9, 2, pcm(480, 8192));
  queue.hold_unit(9, 2, 0);
  queue.set_total(9, 3);

  auto out = play(480 + 21600 + 480 + 10);
  // 8192 / 32768 is 0.25, which a float holds exactly, so comparing with == is sound here.
  EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 480, [](float x) { return x == kSpeech; }));
  EXPECT_TRUE(
      std::all_of(out.begin() + 480, out.begin() + 22080, [](float x) { return x == 0.0f; }));
  EXPECT_TRUE(
      std::all_of(out.begin() + 22080, out.begin() + 22560, [](float x) { return x == kSpeech; }));
  EXPECT_EQ(reports, (std::vector<Played>{started(9, 0, true), started(9, 1, false),
                                          started(9, 2, true), Played::finished(9)}));
}

TEST_F(Voice, HoldingAgainReplacesRemainingSilenceAndVoicedUnitsGetNone) {
  queue.begin_turn(1);
  queue.hold_unit(1, 0, 900);
  play(24 * 100);  // 100 ms of the 900 ms
  // The new hold replaces the 800 ms still to go instead of adding to them: 10 ms from now, which
  // is 240 samples.
  queue.hold_unit(1, 0, 10);
  queue.push_audio(1, 1, pcm(0, 0));  // voiced, but no samples
  // Audio was pushed for unit 1, even though it was empty, so this hold must add no silence.
  // Otherwise Finished would come 12000 samples later than the test allows.
  queue.hold_unit(1, 1, 500);
  queue.set_total(1, 2);
  // After 239 of the 240 silent samples unit 0 is still playing, so unit 1 must not have been
  // reported.
  play(24 * 10 - 1);
  EXPECT_EQ(reports, (std::vector<Played>{started(1, 0, false)}));
  play(2);  // the last silent sample, then the voiced but empty unit
  EXPECT_EQ(reports,
            (std::vector<Played>{started(1, 0, false), started(1, 1, false), Played::finished(1)}));
}

TEST_F(Voice, BeginTurnMidUnitDropsTheRestAndStartsAtUnitZero) {
  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(1000, 8192));
  play(300);
  // 700 samples of turn 1 are still queued here. They must not be heard, and the abandoned turn
  // gets no Finished.
  queue.begin_turn(2);
  auto out = play(100);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
  EXPECT_EQ(reports, (std::vector<Played>{started(1, 0, true)}));

  // Unit 0 of turn 2 is never held, yet its first sample plays at once: a unit can start while
  // more audio for it may still come.
  queue.push_audio(2, 0, pcm(10, 8192));
  out = play(1);
  EXPECT_EQ(out[0], kSpeech);
  EXPECT_EQ(reports, (std::vector<Played>{started(1, 0, true), started(2, 0, true)}));
}

TEST_F(Voice, FinishedComesExactlyOnce) {
  queue.begin_turn(3);
  queue.push_audio(3, 0, pcm(10, 8192));
  queue.hold_unit(3, 0, 0);
  queue.set_total(3, 1);
  play(1000);
  // Late messages for the finished turn change nothing.
  queue.set_total(3, 1);
  queue.hold_unit(3, 1, 0);
  queue.push_audio(3, 0, pcm(10, 8192));
  play(1000);
  EXPECT_EQ(reports, (std::vector<Played>{started(3, 0, true), Played::finished(3)}));
}

// Each unit is held for zero and takes no samples, so one block could produce far more reports
// than the ring can hold.
TEST_F(Voice, NoReportIsLostWhenTheRingIsFull) {
  const std::uint16_t units = PlayedRing::kCapacity * 3;
  queue.begin_turn(1);
  for (std::uint16_t u = 0; u < units; ++u)
    queue.hold_unit(1, u, 0);
  queue.set_total(1, units);
  // One block without draining fills the ring; the rest waits for room.
  std::vector<float> block(kBlockSamples);
  // Calls fill directly because play() drains after each block and would never let the ring get
  // full.
  live->fill(block);
  // There are three rings' worth of Started reports plus one Finished, so at least four fills are
  // needed; ten leave slack.
  for (int i = 0; i < 10; ++i) {
    drain();
    live->fill(block);
  }
  drain();
  // This has to be an ASSERT, since the loop below indexes reports up to units.
  ASSERT_EQ(reports.size(), units + 1u);
  for (std::uint16_t u = 0; u < units; ++u)
    ASSERT_EQ(reports[u], started(1, u, false));
  EXPECT_EQ(reports.back(), Played::finished(1));
}

TEST_F(Voice, LevelFollowsSpeechAndStopZeroesIt) {
  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(2400, 32767));
  play(2400);
  // The samples are 32767 / 32768, a little under one, yet the level must read exactly 1.0f, so it
  // is not the bare sample value.
  EXPECT_EQ(player.level(), 1.0f);
  // No block is pulled between the stop and the next read, so stop itself has to zero the level
  // rather than leave it to the next fill.
  queue.stop(player);
  EXPECT_EQ(player.level(), 0.0f);
}

TEST_F(Voice, EarconIsMixedAndTheSumClamped) {
  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(4, 32767));
  // The sums are 1.49997, full - 0.5 and 1.24997, so the first and third clamp to 1. The fourth
  // sample is speech alone, and the fifth has neither source.
  earcons.replace({0.5f, -0.5f, 0.25f});
  auto out = play(5);
  const float full = 32767.0f / 32768.0f;
  EXPECT_EQ(out, (std::vector<float>{1.0f, full - 0.5f, 1.0f, full, 0.0f}));
}

TEST_F(Voice, NewEarconCutsOffTheOneStillPlaying) {
  earcons.replace(std::vector<float>(100, 0.1f));
  play(10);
  // 90 samples of the old earcon are left. After the single new one the output must be silent, so
  // the old sound does not resume. No turn has begun, so an earcon needs none to be heard.
  earcons.replace({-0.2f});
  auto out = play(2);
  EXPECT_EQ(out, (std::vector<float>{-0.2f, 0.0f}));
}

// ---- earcons ----

struct EarconCase {
  Earcon earcon;
  // In samples, at 24 per millisecond: 2640 is 110 ms, 2520 is 105 ms and 10800 is 450 ms.
  std::size_t length;
  float peak;  // bound on |sample| at gain 1: the sum of the tones' amplitudes
};

void PrintTo(const EarconCase& c, std::ostream* os) {
  *os << static_cast<int>(c.earcon);
}

class Earcons : public ::testing::TestWithParam<EarconCase> {};

TEST_P(Earcons, StayWithinTheirBounds) {
  const auto& c = GetParam();
  for (float gain : {0.4f, 1.0f}) {
    auto samples = synthesize_earcon(c.earcon, gain);
    ASSERT_EQ(samples.size(), c.length);
    // Starting at zero avoids a step from silence, which would be heard as a click.
    EXPECT_EQ(samples.front(), 0.0f);
    float peak = 0.0f;
    for (float s : samples)
      peak = std::max(peak, std::fabs(s));
    EXPECT_LE(peak, c.peak * gain);
    // The upper bound alone would pass for silence; this asks for at least a fifth of the possible
    // peak.
    EXPECT_GT(peak, c.peak * gain * 0.2f);
  }
}

// The value 7 is cast in to pin what a number outside the named earcons gives: the length and
// bound of Done.
INSTANTIATE_TEST_SUITE_P(All, Earcons,
                         ::testing::Values(EarconCase{Earcon::Listen, 2640, 0.42f},
                                           EarconCase{Earcon::Click, 2520, 0.22f},
                                           EarconCase{Earcon::Done, 10800, 0.26f + 0.24f},
                                           EarconCase{static_cast<Earcon>(7), 10800,
                                                      0.26f + 0.24f}),
                         [](const auto& info) {
                           return "Earcon" + std::to_string(static_cast<int>(info.param.earcon));
                         });

TEST(EarconTones, ListenRisesInPitch) {
  // Zero crossings in the first and last 20 ms of the chirp.
  auto samples = synthesize_earcon(Earcon::Listen, 1.0f);
  // Counts sign changes between neighbours, with zero taken as positive. Both windows span 480
  // samples, so the counts compare directly as pitch; the second ends at 2640, the chirp's full
  // length.
  auto crossings = [&](std::size_t from, std::size_t to) {
    int n = 0;
    for (std::size_t i = from + 1; i < to; ++i)
      n += (samples[i - 1] < 0) != (samples[i] < 0);
    return n;
  };
  EXPECT_LT(crossings(100, 580), crossings(2160, 2640));
}

// The buffer, switch and gain are reached through free functions and outlive a test, so they are
// reset both before and after each one.
class EarconSwitch : public ::testing::Test {
 protected:
  void SetUp() override {
    earcon_buffer().replace({});
    earcons_on().store(true);
    earcon_volume().store(0.4f);
  }
  void TearDown() override { SetUp(); }
};

TEST_F(EarconSwitch, PlaysOnlyWhenOnWithGainAboveZero) {
  play_earcon(Earcon::Click);
  EXPECT_EQ(earcon_buffer().remaining(), 2520u);

  // Without this the Click's 2520 samples would still be there, and the zero checked below could
  // not show that Listen was refused.
  earcon_buffer().replace({});
  earcon_volume().store(0.0f);
  play_earcon(Earcon::Listen);
  EXPECT_EQ(earcon_buffer().remaining(), 0u);

  earcon_volume().store(0.4f);
  earcons_on().store(false);
  play_earcon(Earcon::Listen);
  EXPECT_EQ(earcon_buffer().remaining(), 0u);
}

TEST_F(EarconSwitch, PreferencesSetSwitchAndClampedGain) {
  struct Row {
    nlohmann::json prefs;
    bool on;
    float gain;
  };
  // Numbers are clamped to 0..1, so 3 gives 1 and -1 gives 0. A volume given as text leaves the
  // default 0.4, and preferences that are not an object change nothing.
  const Row rows[] = {
      {{{"soundVolume", 3}}, true, 1.0f},
      {{{"soundVolume", -1}}, true, 0.0f},
      {{{"soundVolume", 0.25}, {"soundEffects", false}}, false, 0.25f},
      {{{"soundVolume", "loud"}, {"soundEffects", 1}}, true, 0.4f},
      {nlohmann::json::array(), true, 0.4f},
  };
  for (const auto& row : rows) {
    // The last two rows expect the defaults, so values set by an earlier row must not carry over.
    SetUp();
    apply_sound_prefs(row.prefs);
    EXPECT_EQ(earcons_on().load(), row.on) << row.prefs;
    EXPECT_EQ(earcon_volume().load(), row.gain) << row.prefs;
  }
}

// ---- timing without a device ----

TEST_F(Voice, NullSinkReportsOnTheClock) {
  runtime::ManualClock clock;
  const auto t0 = clock.now();
  NullSink sink(*live, t0);
  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(2400, 8192));  // 100 ms
  queue.hold_unit(1, 0, 0);
  queue.hold_unit(1, 1, 900);
  queue.push_audio(1, 2, pcm(2400, 8192));
  queue.hold_unit(1, 2, 0);
  queue.set_total(1, 3);

  struct Step {
    std::chrono::milliseconds at;
    std::size_t reports;
  };
  // The units cover 0 to 100 ms, 100 to 1000 ms and 1000 to 1100 ms, so the steps sit 1 ms either
  // side of the edges. Going from 101 to 999 ms also makes a single pump play 898 ms.
  const Step steps[] = {{0ms, 0},   {1ms, 1},    {100ms, 1},  {101ms, 2},
                        {999ms, 2}, {1001ms, 3}, {1099ms, 3}, {1101ms, 4}};
  for (const auto& step : steps) {
    auto next = sink.pump(t0 + step.at);
    // The returned time is when to pump again: strictly later, so a caller cannot spin, and at
    // most 10 ms away while a turn is playing.
    EXPECT_GT(next, t0 + step.at);
    EXPECT_LE(next, t0 + step.at + 10ms);
    drain();
    EXPECT_EQ(reports.size(), step.reports) << step.at.count() << " ms";
  }
  EXPECT_EQ(reports.back(), Played::finished(1));
}

// Between turns the sink only looks in; a turn then plays from the last look
// rather than catching up on all the idle time, and once its sound has died
// away the sink goes back to looking in.
TEST_F(Voice, IdleNullSinkLooksInRarelyAndPlaysATurnFromWhenItSeesIt) {
  runtime::ManualClock clock;
  const auto t0 = clock.now();
  NullSink sink(*live, t0);
  EXPECT_EQ(sink.pump(t0), t0 + kIdleLook);
  EXPECT_EQ(sink.pump(t0 + 5s), t0 + 5s + kIdleLook);

  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(12000, 8192));  // 500 ms
  queue.hold_unit(1, 0, 0);
  queue.set_total(1, 1);
  // Playback counts from here, not from when the audio was pushed or from t0. The 12000 samples
  // therefore end at seen + 500 ms, between the last two steps.
  const auto seen = t0 + 5s;  // the last look
  struct Step {
    std::chrono::milliseconds at;
    std::size_t reports;
  };
  const Step steps[] = {{kIdleLook, 1}, {499ms, 1}, {501ms, 2}};
  for (const auto& step : steps) {
    EXPECT_LE(sink.pump(seen + step.at), seen + step.at + 10ms);
    drain();
    EXPECT_EQ(reports.size(), step.reports) << step.at.count() << " ms";
  }
  // The level is still above zero just after the turn has finished. Three seconds in it has fallen
  // below 0.001, and only then does the pump return a full kIdleLook again.
  EXPECT_GT(player.level(), 0.0f);

  sink.pump(seen + 3s);
  EXPECT_LT(player.level(), 0.001f);
  EXPECT_EQ(sink.pump(seen + 3s + 10ms), seen + 3s + 10ms + kIdleLook);
}

TEST_F(Voice, WithoutADeviceTheVoiceThreadStillFinishesTurns) {
  runtime::ManualClock clock;
  auto [tx, rx] = runtime::channel<Played>();
  OutputOpener no_device = [](std::shared_ptr<Live>, float) { return nullptr; };
  // Declared after the clock and the opener it uses by reference, so the jthread is stopped and
  // joined before they are destroyed.
  std::jthread voice([&, tx = std::move(tx)](std::stop_token stop) {
    voice_loop(live, tx, 1.0f, clock, no_device, stop);
  });
  queue.begin_turn(1);
  queue.push_audio(1, 0, pcm(2400, 8192));
  queue.hold_unit(1, 0, 0);
  queue.set_total(1, 1);
  // The clock may only move once the thread is waiting on it. If it moved earlier, the thread
  // could take the later time as its start and then wait for a step that never comes.
  while (clock.waiters() == 0)
    std::this_thread::yield();
  clock.advance(200ms);
  auto& system = runtime::SystemClock::instance();
  // The deadline runs on the real clock, so a lost report fails the test instead of hanging it.
  EXPECT_EQ(rx.recv_until(system, system.now() + 10s), started(1, 0, true));
  EXPECT_EQ(rx.recv_until(system, system.now() + 10s), Played::finished(1));
}

// An output device stand-in that pulls blocks on its own thread.
class PullingOutput final : public Output {
 public:
  explicit PullingOutput(std::shared_ptr<Live> live)
      : thread_([live](std::stop_token stop) {
          std::vector<float> block(kBlockSamples);
          while (!stop.stop_requested()) {
            live->fill(block);
            std::this_thread::sleep_for(1ms);
          }
        }) {}

 private:
  std::jthread thread_;
};

// Runs the voice thread on `device` and plays one held unit of turn 2 through it.
void expect_held_unit_played(Voice& v, const OutputOpener& device, float volume) {
  auto [tx, rx] = runtime::channel<Played>();
  std::jthread voice([&, tx = std::move(tx)](std::stop_token stop) {
    voice_loop(v.live, tx, volume, runtime::SystemClock::instance(), device, stop);
  });
  v.queue.begin_turn(2);
  // Five milliseconds of pure silence, 120 samples, so Started carries false and the turn ends
  // quickly on the real clock.
  v.queue.hold_unit(2, 0, 5);
  v.queue.set_total(2, 1);
  auto& system = runtime::SystemClock::instance();
  EXPECT_EQ(rx.recv_until(system, system.now() + 10s), started(2, 0, false));
  EXPECT_EQ(rx.recv_until(system, system.now() + 10s), Played::finished(2));
}

TEST_F(Voice, WithADeviceTheVoiceThreadForwardsTheCallbacksReports) {
  expect_held_unit_played(
      *this,
      [](std::shared_ptr<Live> l, float) { return std::make_unique<PullingOutput>(std::move(l)); },
      0.5f);
}

// A device that opened but never plays, as when it is unplugged.
class DeadOutput final : public Output {
 public:
  bool alive() override { return false; }
};

TEST_F(Voice, ADeviceThatStopsPlayingGivesWayToTheNullSink) {
  expect_held_unit_played(
      *this, [](std::shared_ptr<Live>, float) { return std::make_unique<DeadOutput>(); }, 1.0f);
}

}  // namespace
}  // namespace zolt::player
