#pragma once
// Voice output: the per-turn voice queue that the live link fills with 24 kHz
// speech, the endless source that plays its units strictly in index order and
// reports each start and the turn's end, the output level, and the short
// synthesised interface sounds (earcons) mixed into the same stream.
//
// The audio callback fills whole blocks: it takes the queue lock once per
// block, never waits for the earcon lock, never allocates or frees, and
// leaves its reports in a fixed ring that the "zolt-voice" thread forwards to
// the controller.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/audio/played.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/thread.h"

namespace zolt::player {

inline constexpr int kSampleRate = 24000;
// Output block of the null sink, and the block the benchmarks fill: 10 ms.
inline constexpr std::size_t kBlockSamples = 240;
// How often the voice thread hands reports on, and checks that the device
// still plays.
inline constexpr auto kReportPoll = std::chrono::milliseconds(10);
inline constexpr auto kDeviceCheck = std::chrono::seconds(1);
// How often the null sink looks at an idle source.
inline constexpr auto kIdleLook = std::chrono::milliseconds(100);

// Reports waiting between the audio callback and the voice thread. Single
// producer (the callback), single consumer (the voice thread), lock-free.
class PlayedRing {
 public:
  static constexpr std::size_t kCapacity = 1024;

  // False when full; the caller then leaves its state unchanged and retries later.
  bool push(Played played);
  std::optional<Played> pop();

 private:
  std::array<std::uint64_t, kCapacity> slots_{};
  std::atomic<std::size_t> head_{0};  // next slot to read
  std::atomic<std::size_t> tail_{0};  // next slot to write
};

// Audio of one unit. Played samples are skipped by a read index rather than
// erased, so the audio callback never frees memory; the link thread compacts
// the vector when it appends.
struct UnitAudio {
  std::vector<float> samples;
  std::size_t read = 0;
  std::uint64_t silence = 0;  // samples still to play as silence
  bool ended = false;         // no more audio will come for this unit
  bool voiced = false;        // audio samples were received for it

  bool has_samples() const { return read < samples.size(); }
};

class Player;

// The per-turn voice queue, one per process, behind one mutex.
class Queue {
 public:
  // Appends little-endian signed 16-bit samples to a unit of the active turn;
  // an odd trailing byte is dropped. Audio for any other turn is ignored.
  void push_audio(std::uint32_t turn, std::uint16_t unit, std::span<const std::uint8_t> pcm);
  // The same for a frame's payload held as bytes or as text.
  void push_audio(std::uint32_t turn, std::uint16_t unit, std::span<const std::byte> pcm) {
    push_audio(turn, unit, {reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size()});
  }
  void push_audio(std::uint32_t turn, std::uint16_t unit, std::string_view pcm) {
    push_audio(turn, unit, {reinterpret_cast<const std::uint8_t*>(pcm.data()), pcm.size()});
  }
  // Empties the queue and opens it for `turn`, starting at unit 0.
  void begin_turn(std::uint32_t turn);
  // Marks a unit ended; one that never got speech plays `millis` of silence.
  void hold_unit(std::uint32_t turn, std::uint16_t unit, std::uint32_t millis);
  // Empties and closes the queue and zeroes the player's level.
  void stop(const Player& player);
  // The backend has said how many units the turn has.
  void set_total(std::uint32_t turn, std::uint16_t units);

  // Writes the next out.size() speech samples (0 where nothing plays) and
  // leaves a report in `reports` for every unit start and the turn's end.
  // Called once per output block; does not allocate.
  void produce(std::span<float> out, PlayedRing& reports);
  // A turn is open: produce() may play audio or leave reports.
  bool active();

 private:
  UnitAudio* unit_for(std::uint32_t turn, std::uint16_t unit);
  void clear();

  std::mutex mutex_;
  std::map<std::uint16_t, UnitAudio> units_;
  std::uint32_t turn_ = 0;
  // Wider than a unit index so stepping past unit 65535 cannot wrap to 0.
  std::uint32_t next_ = 0;
  std::optional<std::uint16_t> total_;
  bool active_ = false;
  bool started_ = false;
};

enum class Earcon : std::uint8_t { Listen = 0, Click = 1, Done = 2 };

// The sound being mixed into the output. play_earcon replaces it whole; the
// audio callback only try-locks it and advances a read index.
class EarconBuffer {
 public:
  void replace(std::vector<float> samples);
  // Adds the next out.size() earcon samples into `out`; adds nothing when the
  // buffer is busy.
  void mix_into(std::span<float> out);
  // Samples still to play; 0 while the buffer is busy.
  std::size_t remaining();
  // Nothing is left to play; false while the buffer is busy.
  bool done();

 private:
  std::mutex mutex_;
  std::vector<float> samples_;
  std::size_t read_ = 0;
};

// The process-wide earcon buffer, switch and gain.
EarconBuffer& earcon_buffer();
std::atomic<bool>& earcons_on();
std::atomic<float>& earcon_volume();
// "soundEffects" (a bool) sets the switch and "soundVolume" (a number,
// clamped to 0..1) the gain; values of another type change nothing.
void apply_sound_prefs(const nlohmann::json& prefs);

// The samples of one earcon at 24 kHz for gain G.
std::vector<float> synthesize_earcon(Earcon earcon, float gain);
// Synthesises the earcon with the current gain and replaces the sound being
// played; nothing while the switch is off or the gain is not above 0.
void play_earcon(Earcon earcon);
// The earcon a page names: "done", "click", anything else the listening one.
Earcon earcon_named(std::string_view kind);

// The endless 24 kHz mono source appended to the output.
class Live {
 public:
  Live(std::shared_ptr<Queue> queue, std::shared_ptr<std::atomic<std::uint32_t>> level,
       EarconBuffer& earcons);

  // One output block: speech from the queue plus the earcon, clamped to -1..1.
  void fill(std::span<float> out);
  // One output sample.
  float next();
  // Hands the reports left by fill() to the controller; runs outside the
  // audio callback. A report nobody receives any more is dropped.
  void forward_reports(const runtime::Sender<Played>& played);
  PlayedRing& reports() { return reports_; }
  // No turn is open, no earcon is left and the level has died away: every
  // block would be silence and leave no report.
  bool idle();

 private:
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<std::atomic<std::uint32_t>> level_;
  EarconBuffer& earcons_;
  PlayedRing reports_;
  float envelope_ = 0.0f;
};

// Where the voice goes when no output device plays it: consumes the source in
// real time on a clock, so reports still come on time and a turn never waits
// forever for playback. While the source is idle its time stands still and
// the sink only looks in now and then, so it costs nothing between turns.
class NullSink {
 public:
  NullSink(Live& live, runtime::Instant start);
  // Produces every sample due by `now` in blocks of at most 10 ms and returns
  // when the next block falls due.
  runtime::Instant pump(runtime::Instant now);

 private:
  Live& live_;
  runtime::Instant start_;
  std::uint64_t produced_ = 0;
};

// An open output stream pulling from a Live source; closing it stops playback.
class Output {
 public:
  virtual ~Output() = default;
  // False once the device has stopped calling for samples (unplugged, or
  // its sound server went away).
  virtual bool alive() { return true; }
};
// Opens the default output device at 24 kHz mono with the fixed volume;
// none when there is no device or it will not start.
using OutputOpener = std::function<std::unique_ptr<Output>(std::shared_ptr<Live>, float volume)>;
std::unique_ptr<Output> open_default_output(std::shared_ptr<Live> live, float volume);

struct StartedPlayer;

// The handle kept by setup and the controller: the shared queue and level.
class Player {
 public:
  // An inactive, empty queue and a zero level, with no output attached.
  Player();
  // Starts "zolt-voice", which plays the queue on the default output device
  // (or a null sink when there is none) and forwards reports to `played`.
  static StartedPlayer start(runtime::Sender<Played> played, float volume);

  Queue& queue() const { return *queue_; }
  const std::shared_ptr<Queue>& shared_queue() const { return queue_; }
  // Loudness of the output, 0..1.
  float level() const;
  void set_level(float level) const;
  // A new source over this player's queue and level.
  std::shared_ptr<Live> make_live(EarconBuffer& earcons = earcon_buffer()) const;

 private:
  std::shared_ptr<Queue> queue_;
  std::shared_ptr<std::atomic<std::uint32_t>> level_;
};

// A started player: the handle, copied freely, and the owner of the voice
// thread. Without the thread (refused, or stopped) the queue accepts audio and
// plays nothing.
struct StartedPlayer {
  Player player;
  runtime::OwnedThread thread;
};

// The voice thread's body: opens the output, then forwards reports until
// stopped; without an output, or once it has died, it runs the null sink on
// `clock`.
void voice_loop(std::shared_ptr<Live> live, runtime::Sender<Played> played, float volume,
                runtime::Clock& clock, const OutputOpener& open_output, std::stop_token stop);

}  // namespace zolt::player
