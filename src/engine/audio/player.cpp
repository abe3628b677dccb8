/*
 * Turns queued speech and synthesised interface sounds into one 24 kHz stream and reports how far
 * playback has come. Producers fill a Queue for one turn at a time, and begin_turn() has to come
 * first because data for another turn is ignored. Live::fill() draws a block through
 * Queue::produce(), follows its loudness, then mixes in the earcon. Reports cross to the voice
 * thread through a lock-free ring, which voice_loop() drains. When no device plays, the same loop
 * draws the blocks itself through NullSink, so turns still progress.
 */
#include "engine/audio/player.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <nlohmann/json.hpp>

#include "runtime/thread.h"

namespace zolt::player {

// ---- reports ----

bool PlayedRing::push(Played played) {
  // Both counters only grow and are reduced modulo the capacity on access, so full and empty stay
  // distinct: tail 1025 with head 1 is full, equal counters mean empty.
  auto tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) == kCapacity) return false;
  slots_[tail % kCapacity] = played.pack();
  // The release store publishes the slot written just above; pop() pairs with it by loading tail_
  // with acquire.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

std::optional<Played> PlayedRing::pop() {
  auto head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  auto packed = slots_[head % kCapacity];
  // head_ moves only after the slot has been read, otherwise push() could overwrite it during the
  // read.
  head_.store(head + 1, std::memory_order_release);
  return Played::unpack(packed);
}

// ---- queue ----

UnitAudio* Queue::unit_for(std::uint32_t turn, std::uint16_t unit) {
  // The caller must hold mutex_, and the returned pointer is good only while it does.
  if (!active_ || turn != turn_) return nullptr;
  // Creates the unit on first mention, so units may arrive in any order and hold_unit() can name
  // one that never got audio.
  return &units_[unit];
}

void Queue::push_audio(std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm) {
  std::lock_guard lock(mutex_);
  UnitAudio* audio = unit_for(turn, unit);
  if (!audio) return;
  audio->voiced = true;
  auto& samples = audio->samples;
  // Drop what has been played once it is most of the vector, so a long unit
  // does not keep all of its speech.
  if (audio->read > 0 && audio->read >= samples.size() / 2) {
    // Waiting until half has been played keeps the cost low, since no more than about as many
    // samples move as are dropped. With 1000 samples, nothing happens at read 499; at 500 the
    // first half goes.
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(audio->read));
    audio->read = 0;
  }
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    // Low byte first: 0x00 0x40 gives 16384 and so 0.5, while 0x00 0x80 gives -32768 and so -1.0.
    auto value = static_cast<std::int16_t>(pcm[i] | (pcm[i + 1] << 8));
    samples.push_back(static_cast<float>(value) / 32768.0f);
  }
}

// The caller holds mutex_ and sets turn_ and active_ itself, as these differ between begin_turn()
// and stop().
void Queue::clear() {
  units_.clear();
  next_ = 0;
  total_.reset();
  started_ = false;
}

void Queue::begin_turn(std::uint32_t turn) {
  std::map<std::uint16_t, UnitAudio> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(units_);  // freed after the lock is released
    clear();
    turn_ = turn;
    active_ = true;
  }
}

void Queue::hold_unit(std::uint32_t turn, std::uint16_t unit, std::uint32_t millis) {
  std::lock_guard lock(mutex_);
  UnitAudio* audio = unit_for(turn, unit);
  if (!audio) return;
  audio->ended = true;
  if (!audio->has_samples() && !audio->voiced) {
    // At 24 samples per millisecond, 500 ms becomes 12000 samples. Widening first keeps a large
    // millis from overflowing 32 bits.
    audio->silence = static_cast<std::uint64_t>(millis) * (kSampleRate / 1000);
  }
}

void Queue::stop(const Player& player) {
  std::map<std::uint16_t, UnitAudio> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(units_);
    clear();
    turn_ = 0;
    active_ = false;
  }
  player.set_level(0.0f);
}

void Queue::set_total(std::uint32_t turn, std::uint16_t units) {
  std::lock_guard lock(mutex_);
  // May come before or after the units have played, since produce() checks the total only when it
  // finds no unit at next_.
  if (active_ && turn == turn_) total_ = units;
}

void Queue::produce(std::span<float> out, PlayedRing& reports) {
  std::lock_guard lock(mutex_);
  // A full ring means the voice thread is behind: the unit then plays
  // silence and nothing moves until there is room, so no report is lost.
  auto report_started = [&](bool voiced) {
    if (started_) return true;
    if (!reports.push(Played::started(turn_, static_cast<std::uint16_t>(next_), voiced))) {
      return false;
    }
    started_ = true;
    return true;
  };
  // The unit next_ names, looked up again only when next_ moves.
  UnitAudio* unit = nullptr;
  // Starts empty so the first comparison differs from any next_ and forces a lookup. The result
  // stays valid for the block because the lock keeps the map unchanged.
  std::optional<std::uint32_t> looked_up;
  for (float& x : out) {
    x = 0.0f;
    while (active_) {
      if (looked_up != next_) {
        // After unit 65535 next_ is 65536, which the cast would turn into unit 0; the range test
        // stops that.
        auto it = next_ <= 0xFFFF ? units_.find(static_cast<std::uint16_t>(next_)) : units_.end();
        unit = it == units_.end() ? nullptr : &it->second;
        looked_up = next_;
      }
      if (!unit) {
        // With a total of 3, units 0 to 2 play and next_ reaches 3, which ends the turn. If the
        // ring is full the turn stays open and the next sample tries again. A missing unit below
        // the total is waited for with silence.
        if (total_ && *total_ <= next_ && reports.push(Played::finished(turn_))) active_ = false;
        break;
      }
      if (unit->has_samples()) {
        // read advances only once the start is reported, so a full ring delays the speech without
        // losing any of it.
        if (report_started(unit->voiced)) x = unit->samples[unit->read++];
        break;
      }
      if (unit->silence > 0) {
        if (report_started(false)) --unit->silence;
        break;
      }
      if (unit->ended) {
        // A unit that ends with nothing to play is still reported, and
        // costs no sample.
        if (!report_started(false)) break;
        // Continuing instead of breaking lets the next unit fill this same output sample, so there
        // is no gap between units.
        ++next_;
        started_ = false;
        continue;
      }
      break;  // waiting for more audio
    }
  }
}

bool Queue::active() {
  std::lock_guard lock(mutex_);
  return active_;
}

// ---- earcons ----

void EarconBuffer::replace(std::vector<float> samples) {
  {
    std::lock_guard lock(mutex_);
    // Samples and read_ change under one lock, because a read_ left from a longer sound would make
    // the remaining count wrap below zero.
    samples_.swap(samples);
    read_ = 0;
  }
  // The sound that was cut off is freed here, outside the lock.
}

void EarconBuffer::mix_into(std::span<float> out) {
  // The audio callback must not wait here. When the lock is taken, read_ stays put, so the sound
  // comes a block later and is not cut.
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  std::size_t n = std::min(out.size(), samples_.size() - read_);
  for (std::size_t i = 0; i < n; ++i)
    out[i] += samples_[read_ + i];
  read_ += n;
}

std::size_t EarconBuffer::remaining() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  return lock.owns_lock() ? samples_.size() - read_ : 0;
}

bool EarconBuffer::done() {
  std::unique_lock lock(mutex_, std::try_to_lock);
  // Busy counts as not done, so Live::idle() cannot report idle while a new sound is being put in.
  return lock.owns_lock() && read_ == samples_.size();
}

EarconBuffer& earcon_buffer() {
  static auto* buffer = new EarconBuffer;  // never destroyed: the audio callback may outlive exit
  return *buffer;
}

std::atomic<bool>& earcons_on() {
  static std::atomic<bool> on{true};
  return on;
}

std::atomic<float>& earcon_volume() {
  static std::atomic<float> gain{0.4f};
  return gain;
}

void apply_sound_prefs(const nlohmann::json& prefs) {
  if (!prefs.is_object()) return;
  if (auto it = prefs.find("soundEffects"); it != prefs.end() && it->is_boolean()) {
    earcons_on().store(it->get<bool>());
  }
  if (auto it = prefs.find("soundVolume"); it != prefs.end() && it->is_number()) {
    earcon_volume().store(static_cast<float>(std::clamp(it->get<double>(), 0.0, 1.0)));
  }
}

namespace {

// start and length are in samples at kSampleRate; tau is the decay time in seconds.
struct Tone {
  std::size_t start;
  std::size_t length;
  double amplitude;
  double tau;
  std::function<double(double)> frequency;  // Hz at time t seconds into the tone
};

// The buffer must already hold start + length samples; tones that overlap are summed.
void add_tone(std::vector<float>& buffer, const Tone& tone) {
  double phase = 0.0;
  for (std::size_t i = 0; i < tone.length; ++i) {
    double t = static_cast<double>(i) / kSampleRate;
    // Phase is accumulated step by step because the frequency may change with time; computing it
    // from t alone would bend the pitch of a glide.
    phase += 2.0 * std::numbers::pi * tone.frequency(t) / kSampleRate;
    // A linear rise over 4 ms, 96 samples, so the tone does not begin with an audible jump.
    double attack = std::min(t / 0.004, 1.0);
    buffer[tone.start + i] +=
        static_cast<float>(tone.amplitude * attack * std::exp(-t / tone.tau) * std::sin(phase));
  }
}

}  // namespace

std::vector<float> synthesize_earcon(Earcon earcon, float gain) {
  const double g = gain;
  std::vector<float> buffer;
  std::vector<Tone> tones;
  switch (earcon) {
    case Earcon::Listen:
      // 2640 samples are 110 ms, the time in which the pitch glides from 320 to 860 Hz.
      buffer.assign(2640, 0.0f);
      tones.push_back({0, 2640, 0.42 * g, 0.035,
                       [](double t) { return 320.0 + 540.0 * std::min(t / 0.11, 1.0); }});
      break;
    case Earcon::Click:
      buffer.assign(2520, 0.0f);
      tones.push_back({0, 1080, 0.22 * g, 0.009,
                       [](double t) { return 1650.0 - 150.0 * std::min(t / 0.045, 1.0); }});
      // Starts 240 samples, 10 ms, after the first tone ends and finishes exactly at the buffer's
      // end: 1320 + 1200 = 2520.
      tones.push_back({1320, 1200, 0.18 * g, 0.01,
                       [](double t) { return 2200.0 - 150.0 * std::min(t / 0.05, 1.0); }});
      break;
    default:  // Done, and any value that is not Listen or Click
      buffer.assign(10800, 0.0f);
      tones.push_back({0, 5280, 0.26 * g, 0.09, [](double) { return 659.0; }});
      // Overlaps the first tone from sample 2640 to 5280 and ends at 10800, the buffer's length.
      tones.push_back({2640, 8160, 0.24 * g, 0.14, [](double) { return 988.0; }});
      break;
  }
  for (const Tone& tone : tones)
    add_tone(buffer, tone);
  return buffer;
}

void play_earcon(Earcon earcon) {
  if (!earcons_on().load()) return;
  float gain = earcon_volume().load();
  // Written as a negation so that NaN is refused along with zero and negative gains.
  if (!(gain > 0.0f)) return;
  earcon_buffer().replace(synthesize_earcon(earcon, gain));
}

// ---- the source ----

Live::Live(std::shared_ptr<Queue> queue, std::shared_ptr<std::atomic<std::uint32_t>> level,
           EarconBuffer& earcons)
    : queue_(std::move(queue)), level_(std::move(level)), earcons_(earcons) {}

// The level is measured before the earcon is mixed in, so interface sounds do not move it.
void Live::fill(std::span<float> out) {
  queue_->produce(out, reports_);
  float e = envelope_;
  for (float x : out) {
    float a = std::fabs(x);
    // Rises by 2% of the difference per sample and decays by a factor of e in about 2000 samples,
    // 83 ms. From 0, a sample of 0.5 lifts it to 0.01.
    e = e < a ? e + (a - e) * 0.02f : e * 0.9995f;
  }
  envelope_ = e;
  // The level is three times the envelope, capped: 0.2 shows as 0.6, and anything from a third up
  // as 1.
  level_->store(std::bit_cast<std::uint32_t>(std::min(3.0f * e, 1.0f)));
  earcons_.mix_into(out);
  for (float& x : out)
    x = std::clamp(x, -1.0f, 1.0f);
}

float Live::next() {
  float x = 0.0f;
  fill({&x, 1});
  return x;
}

bool Live::idle() {
  // Below this the level shows as 0 and the tail is inaudible.
  constexpr float kSilentEnvelope = 1e-4f;
  // envelope_ is a plain float, so this belongs on the thread that calls fill(). From 1.0 the
  // envelope needs about 18400 silent samples, 0.77 s, to fall below the limit.
  return envelope_ < kSilentEnvelope && earcons_.done() && !queue_->active();
}

void Live::forward_reports(const runtime::Sender<Played>& played) {
  while (auto report = reports_.pop())
    played.send(*report);
}

NullSink::NullSink(Live& live, runtime::Instant start) : live_(live), start_(start) {}

namespace {
using SampleTicks = std::chrono::duration<std::int64_t, std::ratio<1, kSampleRate>>;
}

runtime::Instant NullSink::pump(runtime::Instant now) {
  if (live_.idle()) {
    // Moving the start forward while idle means the quiet time is not owed as samples when a turn
    // opens.
    start_ = now;
    produced_ = 0;
    return now + kIdleLook;
  }
  auto elapsed = std::max(now - start_, runtime::Duration::zero());
  // After 25 ms, 600 samples are due; if none were produced yet they go out as 240, 240 and 120,
  // and the next call is due at sample 840, 35 ms.
  auto due = static_cast<std::uint64_t>(std::chrono::floor<SampleTicks>(elapsed).count());
  std::array<float, kBlockSamples> block;
  while (produced_ < due) {
    std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSamples, due - produced_));
    live_.fill({block.data(), n});
    produced_ += n;
  }
  // Rounded up, because waking a fraction early would make the floor above count one sample too
  // few.
  auto next_block = SampleTicks(static_cast<std::int64_t>(produced_ + kBlockSamples));
  return start_ + std::chrono::ceil<runtime::Duration>(next_block);
}

// ---- the player ----

Player::Player()
    : queue_(std::make_shared<Queue>()), level_(std::make_shared<std::atomic<std::uint32_t>>(0)) {}

float Player::level() const {
  return std::bit_cast<float>(level_->load());
}

void Player::set_level(float level) const {
  level_->store(std::bit_cast<std::uint32_t>(level));
}

// Each source has its own report ring and envelope but draws from the shared queue, so two sources
// filled together would split the speech between them.
std::shared_ptr<Live> Player::make_live(EarconBuffer& earcons) const {
  return std::make_shared<Live>(queue_, level_, earcons);
}

void voice_loop(std::shared_ptr<Live> live, runtime::Sender<Played> played, float volume,
                runtime::Clock& clock, const OutputOpener& open_output, std::stop_token stop) {
  // Has to come before the clamp, which lets NaN through.
  if (!std::isfinite(volume)) volume = 1.0f;
  volume = std::clamp(volume, 0.0f, 1.0f);
  runtime::Signal stopped;
  // Declared after stopped, so it is destroyed first and cannot notify a signal that is gone.
  std::stop_callback wake(stop, [&stopped] { stopped.notify(); });

  auto output = open_output(live, volume);
  auto check_at = clock.now() + kDeviceCheck;
  while (output && !stop.stop_requested()) {
    // Read before the work, so a stop that arrives during it is noticed by the wait below.
    auto seen = stopped.generation();
    live->forward_reports(played);
    if (clock.now() >= check_at) {
      // A device that stopped playing must not leave a turn waiting forever.
      if (!output->alive()) output.reset();
      check_at = clock.now() + kDeviceCheck;
    }
    clock.wait_until(stopped, seen, clock.now() + kReportPoll);
  }
  // Collects reports left since the last pass, before the null sink adds its own.
  live->forward_reports(played);

  // Its clock starts now, so it carries on from where the device left the queue and does not
  // replay time already spent.
  NullSink sink(*live, clock.now());
  while (!stop.stop_requested()) {
    auto seen = stopped.generation();
    auto next = sink.pump(clock.now());
    live->forward_reports(played);
    clock.wait_until(stopped, seen, next);
  }
}

namespace {
// The voice thread outlives static destruction at exit, so its clock must too.
runtime::Clock& lasting_clock() {
  static auto* clock = new runtime::SystemClock;
  return *clock;
}
}  // namespace

StartedPlayer Player::start(runtime::Sender<Played> played, float volume) {
  Player player;
  auto live = player.make_live();
  // The thread's copy of live shares the queue and level, so they outlast every Player handle if
  // need be.
  runtime::OwnedThread thread(
      "zolt-voice", [live, played = std::move(played), volume](std::stop_token stop) {
        voice_loop(live, played, volume, lasting_clock(), open_default_output, stop);
      });
  return StartedPlayer{std::move(player), std::move(thread)};
}

Earcon earcon_named(std::string_view kind) {
  if (kind == "done") return Earcon::Done;
  if (kind == "click") return Earcon::Click;
  return Earcon::Listen;
}

}  // namespace zolt::player
