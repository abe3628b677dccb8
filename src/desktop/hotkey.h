#pragma once
// The push-to-talk chord and the pointer gestures. "zolt-chord" polls the
// keyboard every 6 ms and runs the debounced chord machine; "zolt-tap" watches
// pointer and key events. They share only the atomics in Cells.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/hotkey_events.h"
#include "desktop/input.h"
#include "foundation/text.h"
#include "runtime/channel.h"
#include "runtime/thread.h"
#include "runtime/waker.h"

namespace zolt::hotkey {

// The configured chord: modifiers that must be held, optionally one key.
// Option is Alt and Command is Super on this platform.
struct Combo {
  std::optional<input::Key> key;
  bool control = false;
  bool option = false;
  bool shift = false;
  bool command = false;
  bool operator==(const Combo&) const = default;
};
static_assert(sizeof(Combo) == 8);

// Control + Alt: the initial chord and the one a rejected text installs.
inline constexpr Combo kDefaultCombo{.key = std::nullopt, .control = true, .option = true};

struct ParsedChord {
  Combo combo;
  // The key part as the user wrote it (trimmed), empty without a key.
  std::string label;
};
// Reads a chord text such as "ctrl+shift+space"; none when it is rejected.
std::optional<ParsedChord> read_chord(std::string_view text);

// Installs the chord of `text`, or the default when the text is rejected.
void parse_chord(std::string_view text);
Combo current_combo();
// "Ctrl + Alt", "Ctrl + Shift + k".
std::string describe_chord();

// The chord machine's timings, in milliseconds of the chord thread's clock.
inline constexpr std::uint64_t kDebounceMs = 40;
inline constexpr std::uint64_t kTapMs = 180;
inline constexpr std::uint64_t kDoubleTapGapMs = 450;
inline constexpr auto kChordPeriod = std::chrono::milliseconds(6);
inline constexpr auto kTapRetry = std::chrono::seconds(3);

// The chord events of one step: none, one or two.
struct ChordEvents {
  std::array<Chord, 2> items{};
  int count = 0;
  void push(Chord c) { items[count++] = c; }
  const Chord* begin() const { return items.data(); }
  const Chord* end() const { return items.data() + count; }
};

// The debounced chord machine, owned by the chord thread. Times are
// milliseconds of the chord thread's monotonic clock.
class ChordState {
 public:
  enum class Phase { Idle, Held, Blocked };

  ChordEvents step(bool down, bool any_down, bool shift_added, bool other_key, std::uint64_t now);
  Phase phase() const { return phase_; }
  // A release that is still being debounced counts as held.
  bool held() const { return phase_ == Phase::Held; }

 private:
  Phase phase_ = Phase::Idle;
  std::optional<std::uint64_t> release_start_;
  std::uint64_t press_time_ = 0;
  bool shift_seen_ = false;
  std::optional<std::uint64_t> last_tap_;
};

// One sample of the keyboard against the configured chord.
struct Sample {
  bool down = false;
  bool any_down = false;
  bool shift_added = false;
};

// A sample from the modifiers held and whether the chord's key is down.
// Modifiers the chord does not require are not examined.
Sample sample_chord(const Combo& combo, input::Mods held, bool key_down);

struct Point {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
// Global points to whole numbers: half away from zero, saturated, NaN as 0.
inline Point to_point(double x, double y) {
  return {text::round_i32(x), text::round_i32(y)};
}

namespace imp {

// Single-producer, single-consumer queue from the event tap to the chord
// thread: pushing never locks or allocates; a full ring drops the input.
class InputRing {
 public:
  static constexpr std::size_t kCapacity = 1024;
  bool push(const Input& input);
  std::optional<Input> pop();
  // How many inputs were ever pushed; the producer's own count.
  std::size_t pushed() const { return tail_.load(std::memory_order_relaxed); }

 private:
  std::array<Input, kCapacity> items_{};
  std::atomic<std::size_t> head_{0};  // next to pop
  std::atomic<std::size_t> tail_{0};  // next to push
};

// The module's shared cells. The process has one (cells()); tests make their
// own.
struct Cells {
  std::mutex combo_mutex;
  Combo combo = kDefaultCombo;
  std::mutex label_mutex;
  std::string key_label;
  // The chord's key as an input::Key value, or -1.
  std::atomic<std::int32_t> chord_key{-1};
  std::atomic<bool> chord_held{false};
  std::atomic<bool> lasso_open{false};
  std::atomic<bool> other_key{false};
  // input::Mods of the last key event the tap saw from the user.
  std::atomic<std::uint64_t> last_flags{0};
  // Poked when chord_held changes, so the tap can arm or drop its grab; null
  // while no tap runs. Wakers here live as long as the process.
  std::atomic<const runtime::Waker*> tap_waker{nullptr};
  // Poked by the tap on key events and new inputs, so the chord thread can
  // sleep while no key is down.
  std::atomic<const runtime::Waker*> chord_waker{nullptr};
  InputRing ring;
  std::once_flag sender_once;
  std::optional<runtime::Sender<Input>> input_sender;
};
Cells& cells();

void parse_chord(Cells& c, std::string_view text);
Combo current_combo(Cells& c);
std::string describe_chord(Cells& c);

// What the event tap does with one event; the platform layer feeds it and
// acts on the verdict. `own` marks an event the program posted itself.
enum class Verdict { Pass, Swallow };
enum class KeyRole { Modifier, Enter, Escape, Other };
Verdict on_left_down(Cells& c, Point at, bool own);
void on_left_dragged(Cells& c, Point at, bool own);
Verdict on_left_up(Cells& c, Point at, bool own);
void on_scroll(Cells& c, Point at, bool own);
// `key` is the input::Key of the pressed key, or -1 when it has none.
void on_key_down(Cells& c, KeyRole role, std::int32_t key, bool own);
void on_flags(Cells& c, input::Mods flags, bool own);

// What the chord thread reads from the desktop.
class ChordProbe {
 public:
  virtual ~ChordProbe() = default;
  virtual Sample sample(const Combo& combo) = 0;
  virtual Point pointer() = 0;
};

// The chord thread's state and one tick of its loop (without the sleep).
class ChordLoop {
 public:
  ChordLoop(Cells& c, runtime::Sender<Chord> chords) : cells_(c), chords_(std::move(chords)) {}
  // False once the chord queue is closed: the thread then ends.
  bool tick(ChordProbe& probe, std::uint64_t now);
  const ChordState& state() const { return state_; }
  // Nothing is held or open: until a key or input arrives, another tick
  // would change nothing.
  bool quiet() const;

 private:
  void forward_inputs();
  void send_input(const Input& input);

  Cells& cells_;
  runtime::Sender<Chord> chords_;
  ChordState state_;
  bool any_down_ = false;
};

// Wakes the thread sleeping on the waker in `slot`, if any.
inline void wake(const std::atomic<const runtime::Waker*>& slot) {
  if (const runtime::Waker* waker = slot.load()) waker->poke();
}

// Starts "zolt-tap" and "zolt-chord", which run until the answer stops them;
// the first input sender given is kept, later ones are dropped.
runtime::ThreadGroup start(runtime::Sender<Chord> chords, runtime::Sender<Input> inputs);

// Modifiers held now, from the keyboard and the tap's last key event.
input::Mods modifier_flags();

}  // namespace imp
}  // namespace zolt::hotkey
