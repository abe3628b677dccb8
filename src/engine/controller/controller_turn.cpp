/*
 * Sets up a turn's state, tells when its request may go out, and keeps a bounded list of timing
 * records. new_turn stamps two starts: a clock instant that elapsed_ms measures from, and a wall
 * time that Metrics::mark_first measures from. Controller::ask waits on ready() and uses empty()
 * to drop entries that hold nothing more.
 */
#include "engine/controller/controller_turn.h"

#include <algorithm>
#include <chrono>

namespace zolt::controller {

const char* kind_word(TurnKind kind) {
  switch (kind) {
    case TurnKind::Ask:
      return "ask";
    case TurnKind::WalkStep:
      return "walk step";
    case TurnKind::Tap:
      return "tap";
    case TurnKind::Dictate:
      return "dictate";
  }
  return "ask";
}

namespace {
// A moment that wasn't reached is written as null, distinct from 0 ms.
nlohmann::ordered_json optional_ms(const std::optional<std::uint64_t>& ms) {
  return ms ? nlohmann::ordered_json(*ms) : nlohmann::ordered_json(nullptr);
}
}  // namespace

// The ordered type keeps the keys in the order written here.
nlohmann::ordered_json to_json(const TurnTimes& t) {
  nlohmann::ordered_json out;
  out["turn"] = t.turn;
  out["at"] = t.at;
  out["kind"] = t.kind;
  out["tier"] = t.tier;
  out["intent"] = t.intent;
  out["heldMs"] = t.held_ms;
  out["transcriptFinal"] = optional_ms(t.transcript_final);
  out["screenReady"] = optional_ms(t.screen_ready);
  out["requestSent"] = optional_ms(t.request_sent);
  out["firstText"] = optional_ms(t.first_text);
  out["firstSpeech"] = optional_ms(t.first_speech);
  out["firstMark"] = optional_ms(t.first_mark);
  out["recovered"] = t.recovered;
  out["outcome"] = t.outcome;
  return out;
}

std::uint64_t elapsed_ms(runtime::Instant from, runtime::Instant to) {
  // Guards the unsigned cast: a negative span would become a huge number.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

TurnState new_turn(std::uint32_t turn, TurnKind kind, std::uint64_t held_ms,
                   const runtime::Clock& clock) {
  TurnState state;
  state.turn = turn;
  state.kind = kind;
  state.started = clock.now();
  state.times.turn = turn;
  std::int64_t wall = clock.unix_millis();
  // A clock set before 1970 gives 0 instead of wrapping.
  state.times.at = wall < 0 ? 0 : static_cast<std::uint64_t>(wall);
  state.times.kind = kind_word(kind);
  state.times.held_ms = held_ms;
  return state;
}

bool PendingTurn::ready(TurnKind kind) const {
  switch (kind) {
    case TurnKind::WalkStep:
      return look.has_value();
    case TurnKind::Ask:
      return look && transcript;
    case TurnKind::Tap:
    case TurnKind::Dictate:
      return false;
  }
  return false;
}

bool PendingTurn::empty() const {
  // The dictate flag isn't counted; it matters only while transcribing.
  return !look && !transcript && !transcribing && !relooked;
}

void Metrics::add(TurnTimes times) {
  std::lock_guard lock(mutex_);
  list_.push_front(std::move(times));
  // Newest records sit in front, so the resize drops the oldest.
  if (list_.size() > kKeep) list_.resize(kKeep);
}

std::deque<TurnTimes>::iterator find_unmarked_turn(std::deque<TurnTimes>& list,
                                                   std::uint32_t turn) {
  // Finds the newest match first and skips marked records, so a first mark isn't overwritten.
  return std::find_if(list.begin(), list.end(),
                      [turn](const TurnTimes& t) { return t.turn == turn && !t.first_mark; });
}

void Metrics::mark_first(std::uint32_t turn, std::uint64_t now_ms) {
  std::lock_guard lock(mutex_);
  auto found = find_unmarked_turn(list_, turn);
  // With `at` 1000 and now_ms 1350 this stores 350; a wall clock set back gives 0.
  if (found != list_.end()) found->first_mark = now_ms > found->at ? now_ms - found->at : 0;
}

std::deque<TurnTimes> Metrics::copy() const {
  std::lock_guard lock(mutex_);
  return list_;
}

}  // namespace zolt::controller
