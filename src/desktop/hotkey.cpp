#include "desktop/hotkey.h"
#include "foundation/text.h"

#include <vector>

namespace zolt::hotkey {

namespace {

using text::ascii_lower;
using text::trim_ascii_view;
using text::trim_unicode_view;

// Points the modifier word at its flag in the combo; none for other words.
bool* modifier_flag(Combo& combo, std::string_view word) {
  if (word == "alt" || word == "opt" || word == "option") return &combo.option;
  if (word == "cmd" || word == "command" || word == "win" || word == "meta" || word == "super")
    return &combo.command;
  if (word == "ctrl" || word == "control" || word == "rightctrl") return &combo.control;
  if (word == "shift") return &combo.shift;
  return nullptr;
}

std::uint64_t since(std::uint64_t now, std::uint64_t then) {
  return now > then ? now - then : 0;
}

}  // namespace

std::optional<ParsedChord> read_chord(std::string_view text) {
  if (ascii_lower(trim_unicode_view(text)) == "ctrl+alt") return ParsedChord{kDefaultCombo, ""};
  ParsedChord parsed;
  Combo& combo = parsed.combo;
  bool have_key = false;
  std::string_view rest = text;
  for (;;) {
    auto plus = rest.find('+');
    auto part = trim_ascii_view(rest.substr(0, plus));
    std::string word = ascii_lower(part);
    if (bool* flag = modifier_flag(combo, word)) {
      *flag = true;
    } else {
      if (have_key) return std::nullopt;
      auto key = input::key_code(word);
      if (!key) return std::nullopt;
      combo.key = key;
      parsed.label = std::string(part);
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  // Modifiers are counted once each, so "cmd+cmd" is the lone modifier it looks
  // like and is refused.
  int modifiers = combo.control + combo.option + combo.shift + combo.command;
  if (modifiers >= 2 || (modifiers == 1 && have_key)) return parsed;
  return std::nullopt;
}

void parse_chord(std::string_view text) {
  imp::parse_chord(imp::cells(), text);
}
Combo current_combo() {
  return imp::current_combo(imp::cells());
}
std::string describe_chord() {
  return imp::describe_chord(imp::cells());
}

ChordEvents ChordState::step(bool down, bool any_down, bool shift_added, bool other_key,
                             std::uint64_t now) {
  ChordEvents out;
  switch (phase_) {
    case Phase::Idle:
      if (!down) break;
      if (other_key) {
        phase_ = Phase::Blocked;
        break;
      }
      phase_ = Phase::Held;
      release_start_.reset();
      press_time_ = now;
      shift_seen_ = shift_added;
      out.push(Chord::Press);
      if (shift_added) out.push(Chord::ShiftAdded);
      break;
    case Phase::Held: {
      if (other_key) {
        phase_ = Phase::Blocked;
        out.push(Chord::Tap);
        break;
      }
      if (down) {
        release_start_.reset();
        if (shift_added && !shift_seen_) {
          shift_seen_ = true;
          out.push(Chord::ShiftAdded);
        }
        break;
      }
      std::uint64_t start = release_start_.value_or(now);
      if (since(now, start) < kDebounceMs) {
        release_start_ = start;
        break;
      }
      phase_ = Phase::Idle;
      release_start_.reset();
      if (since(start, press_time_) >= kTapMs) {
        out.push(shift_seen_ ? Chord::ReleaseShifted : Chord::Release);
        last_tap_.reset();
      } else if (last_tap_ && since(press_time_, *last_tap_) <= kDoubleTapGapMs) {
        out.push(Chord::DoubleTap);
        last_tap_.reset();
      } else {
        out.push(Chord::Tap);
        last_tap_ = start;
      }
      break;
    }
    case Phase::Blocked:
      if (!any_down) phase_ = Phase::Idle;
      break;
  }
  return out;
}

Sample sample_chord(const Combo& combo, input::Mods held, bool key_down) {
  input::Mods required = (combo.control ? input::kControl : 0) |
                         (combo.option ? input::kOption : 0) | (combo.shift ? input::kShift : 0) |
                         (combo.command ? input::kCommand : 0);
  bool key_ok = !combo.key || key_down;
  Sample s;
  s.down = (held & required) == required && key_ok;
  s.any_down = (held & required) != 0 || (combo.key && key_down);
  s.shift_added = !combo.shift && (held & input::kShift);
  return s;
}

namespace imp {

bool InputRing::push(const Input& input) {
  std::size_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return false;
  items_[tail % kCapacity] = input;
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

std::optional<Input> InputRing::pop() {
  std::size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
  Input input = items_[head % kCapacity];
  head_.store(head + 1, std::memory_order_release);
  return input;
}

Cells& cells() {
  static Cells c;
  return c;
}

void parse_chord(Cells& c, std::string_view text) {
  auto parsed = read_chord(text);
  Combo combo = parsed ? parsed->combo : kDefaultCombo;
  {
    std::lock_guard lock(c.combo_mutex);
    c.combo = combo;
  }
  {
    std::lock_guard lock(c.label_mutex);
    c.key_label = parsed ? parsed->label : std::string();
  }
  c.chord_key.store(combo.key ? static_cast<std::int32_t>(*combo.key) : -1);
}

Combo current_combo(Cells& c) {
  std::lock_guard lock(c.combo_mutex);
  return c.combo;
}

std::string describe_chord(Cells& c) {
  Combo combo = current_combo(c);
  std::vector<std::string> words;
  if (combo.control) words.emplace_back("Ctrl");
  if (combo.option) words.emplace_back("Alt");
  if (combo.shift) words.emplace_back("Shift");
  if (combo.command) words.emplace_back("Super");
  if (combo.key) {
    std::lock_guard lock(c.label_mutex);
    words.push_back(c.key_label);
  }
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += " + ";
    out += w;
  }
  return out;
}

Verdict on_left_down(Cells& c, Point at, bool own) {
  if (own || !c.chord_held.load()) return Verdict::Pass;
  c.lasso_open.store(true);
  c.ring.push({InputKind::LassoStart, at.x, at.y});
  return Verdict::Swallow;
}

void on_left_dragged(Cells& c, Point at, bool own) {
  if (own || !c.lasso_open.load()) return;
  c.ring.push({InputKind::LassoMove, at.x, at.y});
}

Verdict on_left_up(Cells& c, Point at, bool own) {
  if (own) return Verdict::Pass;
  if (c.lasso_open.exchange(false)) {
    c.ring.push({InputKind::LassoEnd, at.x, at.y});
    return Verdict::Swallow;
  }
  c.ring.push({InputKind::Click, at.x, at.y});
  return Verdict::Pass;
}

void on_scroll(Cells& c, Point at, bool own) {
  if (!own) c.ring.push({InputKind::Scroll, at.x, at.y});
}

void on_key_down(Cells& c, KeyRole role, std::int32_t key, bool own) {
  if (own) return;
  // A key without an input::Key (-1) is never the chord's own, even when the
  // chord has no key and its slot holds -1 too.
  if (role != KeyRole::Modifier && (key < 0 || key != c.chord_key.load())) c.other_key.store(true);
  if (role == KeyRole::Enter) c.ring.push({InputKind::Enter, 0, 0});
  if (role == KeyRole::Escape) c.ring.push({InputKind::Escape, 0, 0});
}

void on_flags(Cells& c, input::Mods flags, bool own) {
  if (!own) c.last_flags.store(flags);
}

bool ChordLoop::tick(ChordProbe& probe, std::uint64_t now) {
  if (chords_.is_closed()) return false;
  Sample s = probe.sample(current_combo(cells_));
  if (!state_.held() && !s.down) cells_.other_key.store(false);
  any_down_ = s.any_down;
  for (Chord chord : state_.step(s.down, s.any_down, s.shift_added, cells_.other_key.load(), now)) {
    if (!chords_.send(chord)) return false;
  }
  bool held = state_.held();
  // The tap arms or drops its grab when the held state changes.
  if (cells_.chord_held.exchange(held) != held) wake(cells_.tap_waker);
  forward_inputs();
  if (!held && cells_.lasso_open.exchange(false)) {
    Point at = probe.pointer();
    send_input({InputKind::LassoEnd, at.x, at.y});
  }
  return true;
}

bool ChordLoop::quiet() const {
  return state_.phase() == ChordState::Phase::Idle && !any_down_ && !cells_.lasso_open.load();
}

void ChordLoop::forward_inputs() {
  while (auto input = cells_.ring.pop())
    send_input(*input);
}

void ChordLoop::send_input(const Input& input) {
  if (cells_.input_sender) cells_.input_sender->send(input);
}

}  // namespace imp
}  // namespace zolt::hotkey
