#pragma once
// Per-turn records: the timings kept in the metrics list, the controller's
// state of the turn in progress and what a turn waits for before it asks.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "desktop/capture.h"
#include "desktop/win.h"
#include "engine/look.h"
#include "engine/turn_units.h"
#include "runtime/clock.h"

namespace zolt::controller {

enum class TurnKind : std::uint8_t { Ask = 0, WalkStep = 1, Tap = 2, Dictate = 3 };

// "ask", "walk step", "tap" or "dictate".
const char* kind_word(TurnKind kind);

struct TurnTimes {
  std::uint32_t turn = 0;
  std::uint64_t at = 0;  // wall-clock ms when the turn record was made
  std::string kind;
  std::string tier;
  std::string intent;
  std::uint64_t held_ms = 0;
  // Milliseconds from the turn's start; none while unset.
  std::optional<std::uint64_t> transcript_final;
  std::optional<std::uint64_t> screen_ready;
  std::optional<std::uint64_t> request_sent;
  std::optional<std::uint64_t> first_text;
  std::optional<std::uint64_t> first_speech;
  std::optional<std::uint64_t> first_mark;
  bool recovered = false;
  std::string outcome;

  bool operator==(const TurnTimes&) const = default;
};

// The record with its keys in declared order.
nlohmann::ordered_json to_json(const TurnTimes& times);

// Whole milliseconds from `from` to `to` (0 when `to` is earlier).
std::uint64_t elapsed_ms(runtime::Instant from, runtime::Instant to);

struct TurnState {
  TurnTimes times;
  std::string transcript;
  runtime::Instant started;
  std::map<std::uint16_t, std::string> captions;
  std::uint64_t hold_ms = 1500;  // how long marks stay after the answer
  std::uint32_t turn = 0;
  bool first_speech_seen = false;
  bool first_mark_seen = false;
  TurnKind kind = TurnKind::Ask;
  // The capture sent with the request: maps answer targets to the screen.
  std::optional<capture::Capture> look_geometry;
  // The window in front when that look was taken; names the app in the history.
  std::optional<win::imp::FrontWindow> front_window;
  std::map<std::uint16_t, WalkUnit> walk_units;
  std::map<std::uint16_t, Proposal> proposals;
  // The request went out and the backend has not said "done" yet.
  bool awaiting_answer = false;
};

TurnState new_turn(std::uint32_t turn, TurnKind kind, std::uint64_t held_ms,
                   const runtime::Clock& clock);

// What one turn has gathered for its request and what it still waits for,
// kept under the turn's number from the press until the request takes it.
struct PendingTurn {
  std::optional<Look> look;
  std::optional<std::string> transcript;
  // The recording went to the backend for transcription; `dictate` says what
  // the transcript is for once it comes back.
  bool transcribing = false;
  bool dictate = false;
  // A look of the lassoed region is on its way: a whole-screen look is dropped.
  bool relooked = false;

  // Whether the request can go for a turn of this kind: a walkthrough step
  // needs only its look (it asks the walkthrough's goal), a question its look
  // and its transcript. Dictation and taps never ask.
  bool ready(TurnKind kind) const;
  // Nothing is gathered or awaited any more.
  bool empty() const;
};

// The newest record of the turn whose first mark is unset; end() when none.
std::deque<TurnTimes>::iterator find_unmarked_turn(std::deque<TurnTimes>& list, std::uint32_t turn);

// The timings of finished turns, newest first, shared with the command that
// reads them.
class Metrics {
 public:
  static constexpr std::size_t kKeep = 60;
  void add(TurnTimes times);
  std::deque<TurnTimes> copy() const;
  // Records a mark shown late for a finished turn: its newest record without
  // a first mark gets now − at (never below 0).
  void mark_first(std::uint32_t turn, std::uint64_t now_ms);

 private:
  mutable std::mutex mutex_;
  std::deque<TurnTimes> list_;
};

}  // namespace zolt::controller
