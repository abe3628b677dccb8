// Walkthroughs: a step starts when its unit plays, the assistant acts for the
// user when the step asks and the user allows it, and the user's clicks and
// keys move the walkthrough on. Also the pointer and key input handler.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>

#include "engine/controller/controller.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using namespace std::chrono_literals;

// Margins around a target, used by near_rect on all four sides. For a rect with x 100 and w 40, a
// tight hit spans x 86 to 154 and a wide one 40 to 200.
constexpr double kTight = 14;
constexpr double kWide = 60;
constexpr std::uint8_t kMaxMisses = 3;
constexpr std::size_t kTypedShown = 60;
// Longer links are refused: no handler needs them and they hide what they open.
constexpr std::size_t kMaxUrlBytes = 2048;

// Waits in milliseconds passed to schedule_step, so the screen can settle before the next look.
// The first four follow an action by the assistant, with opening a link given the longest; the
// last three follow the user's own click or Enter.
constexpr std::uint64_t kAfterClickMs = 900;
constexpr std::uint64_t kAfterOpenMs = 3200;
constexpr std::uint64_t kAfterTypeMs = 400;
constexpr std::uint64_t kAfterKeysMs = 800;
constexpr std::uint64_t kOnTargetMs = 650;
constexpr std::uint64_t kNearMs = 500;
constexpr std::uint64_t kEnterMs = 260;

constexpr std::array<std::string_view, 23> kConsequential = {
    "buy",         "purchase",        "pay",       "checkout", "check out",
    "place order", "order now",       "subscribe", "send",     "post",
    "publish",     "tweet",           "reply all", "delete",   "remove account",
    "transfer",    "confirm payment", "sign in",   "log in",   "submit",
    "donate",      "book now",        "reserve"};

constexpr std::array<std::string_view, 10> kOpenable = {
    "http://",  "https://",   "spotify:", "ms-settings:", "x-apple.systempreferences:",
    "steam://", "discord://", "msteams:", "zoommtg:",     "slack://"};

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether a link can be handed to the default handler as it is: no white
// space or control characters, whole percent escapes, and a host when the
// scheme is followed by "//".
bool well_formed_link(std::string_view url) {
  if (url.empty() || url.size() > kMaxUrlBytes) return false;
  for (std::size_t i = 0; i < url.size(); ++i) {
    // Bytes of a multi-byte character are 0x80 and up. As plain char they could be negative and
    // fail the control-character test below.
    auto c = static_cast<unsigned char>(url[i]);
    if (c <= 0x20 || c == 0x7f) return false;
    // The length test comes first so the two digits are not read past the end: "%4" at the end of
    // a link is refused.
    if (c == '%' && (i + 2 >= url.size() || !is_hex(url[i + 1]) || !is_hex(url[i + 2])))
      return false;
  }
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon + 1 == url.size()) return false;
  std::string_view rest = url.substr(colon + 1);
  if (rest.starts_with("//")) {
    std::string_view host = rest.substr(2);
    host = host.substr(0, host.find_first_of("/?#"));
    if (host.empty()) return false;
  }
  return true;
}

// The form two links are compared in: trimmed, lower-cased, no trailing "/".
std::string link_key(std::string_view url) {
  std::string key = text::lower(text::trim_unicode_view(url));
  while (!key.empty() && key.back() == '/')
    key.pop_back();
  return key;
}

bool inside(const Region& rect, double x, double y) {
  return x >= rect.x && x <= rect.x + rect.w && y >= rect.y && y <= rect.y + rect.h;
}

bool near_rect(double x, double y, const capture::Rect& rect, double margin) {
  return x >= rect.x - margin && x <= rect.x + rect.w + margin && y >= rect.y - margin &&
         y <= rect.y + rect.h + margin;
}

}  // namespace

// Matches a phrase anywhere in the label, inside longer words too: "Resend code" counts because it
// contains "send". on_act leaves such clicks to the user.
bool is_consequential(std::string_view label) {
  std::string lowered = text::lower(label);
  return std::any_of(kConsequential.begin(), kConsequential.end(), [&](std::string_view phrase) {
    return lowered.find(phrase) != std::string::npos;
  });
}

// Checks only how the link begins, ignoring case and outer white space. on_act pairs it with
// well_formed_link, which checks the rest.
bool is_openable_url(std::string_view url) {
  std::string lowered = text::lower(text::trim_unicode_view(url));
  return std::any_of(kOpenable.begin(), kOpenable.end(),
                     [&](std::string_view prefix) { return lowered.starts_with(prefix); });
}

bool near_rect_tight(double x, double y, const capture::Rect& rect) {
  return near_rect(x, y, rect, kTight);
}

// Without a target there is nothing to miss, so a click anywhere counts as near.
bool near_rect_wide(double x, double y, const std::optional<capture::Rect>& rect) {
  return !rect || near_rect(x, y, *rect, kWide);
}

std::uint64_t now_ms() {
  auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // A system clock set before 1970 gives a negative count, which would wrap to a huge unsigned
  // value; it becomes 0 instead.
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

// Builds a fresh Walk for each step and copies only what belongs to the whole walkthrough.
// Anything not copied, such as stray_click_seen and handed_over, starts over. The first step has
// no walk to copy from and takes the turn's transcript as the goal.
void Controller::start_walk_step(WalkUnit unit, std::string caption_text) {
  Walk next;
  if (walk) {
    next.goal = walk->goal;
    next.steps = walk->steps;
    next.window = walk->window;
    next.opened = walk->opened;
    next.misses = walk->misses;
  } else if (turn_state) {
    next.goal = turn_state->transcript;
  }
  next.steps.push_back(std::move(caption_text));
  // Filled only while still 0, so the walkthrough stays tied to the first window it learned of;
  // on_input compares stray clicks with it.
  if (next.window == 0 && turn_state && turn_state->front_window)
    next.window = turn_state->front_window->number;
  bool had_action = unit.action.has_value();
  next.target = unit.rect;
  next.step_goal = std::move(unit.goal);
  next.expect = std::move(unit.expect);
  // An action of "done" is not stored, so on_act finds nothing to carry out.
  if (unit.action && unit.action->action != "done") next.action = std::move(unit.action);
  next.last_activity = clock.now();
  next.waiting = next.expect != "done";
  next.doing = had_action;
  walk = std::move(next);
  if (had_action && walk->expect != "done") act_timer(turn_counter);
}

// Carries out the step's stored action. The checks run in order: the turn must be current and
// nobody speaking, the setting must allow it, and no blocked app may be in front. Only then is the
// action taken out of the walk and performed, and the next step scheduled.
void Controller::on_act(internal::Act act) {
  if (act.turn != turn_counter || hearing) return;
  // With nothing left to do there is nothing to refuse either.
  if (!walk || !walk->action) return;
  nlohmann::json allow;
  try {
    if (nb.settings) allow = nb.settings->ui_preference("allowActions");
  } catch (...) {
    allow = nullptr;
  }
  // Only a stored false refuses; a missing value, another type or a failed read lets the action go
  // on.
  if (allow.is_boolean() && !allow.get<bool>()) {
    walk->action.reset();
    // The walk itself stays. With doing cleared, on_input accepts the user's own click in place of
    // the assistant's.
    walk->doing = false;
    caption("Clicking for you is off in Settings. Your turn: it's the spot I'm pointing at.",
            "notice");
    return;
  }
  if (auto reason = nb.desktop ? nb.desktop->blocked_front_app() : std::nullopt) {
    walk.reset();
    caption("I've stopped: " + *reason + " is in front, and it's on the blocked list.", "notice");
    return;
  }
  if (!nb.desktop) return;
  Action action = std::move(*walk->action);
  // Emptied before acting, so a second act for the same turn stops at the check at the top instead
  // of repeating the action.
  walk->action.reset();
  Desktop& desk = *nb.desktop;

  std::string done;
  std::uint64_t next_ms = 0;
  if (action.action == "click") {
    if (!walk->target) return;
    const capture::Rect& t = *walk->target;
    // The click goes to the middle of the target: x 100 and w 40 give 120. The label is read at
    // that same point, so the check below judges what would be clicked.
    std::int32_t x = text::round_i32(t.x + t.w / 2);
    std::int32_t y = text::round_i32(t.y + t.h / 2);
    std::string label = desk.label_at(x, y);
    if (is_consequential(label)) {
      // Both fields are needed for the user's click to count: on_input ignores clicks while doing
      // is set unless handed_over is too, and it requires expect to be "click".
      walk->handed_over = true;
      walk->expect = "click";
      walk->last_activity = clock.now();
      caption("That one's yours to click. I'll carry on after.", "notice");
      return;
    }
    desk.click_at(x, y);
    done = label.empty() ? "clicked the marked control" : "clicked " + label;
    next_ms = kAfterClickMs;
  } else if (action.action == "open") {
    // A view into the local action, which outlives its uses below.
    std::string_view url = text::trim_unicode_view(action.url);
    if (!is_openable_url(url) || !well_formed_link(url)) {
      caption("I can only open web links and app links there.", "notice");
      walk.reset();
      return;
    }
    std::string key = link_key(url);
    // The opened list is carried from step to step, so a link is opened at most once in a
    // walkthrough; asking for it again ends in go_home.
    if (std::find(walk->opened.begin(), walk->opened.end(), key) != walk->opened.end()) {
      go_home("That's open for you now.");
      return;
    }
    walk->opened.push_back(std::move(key));
    desk.open_url(url);
    done = "opened " + std::string(url);
    next_ms = kAfterOpenMs;
  } else if (action.action == "type") {
    // Asked right before typing, so that text never goes into a field reported as secure. The
    // whole walkthrough ends here, not just the step.
    if (desk.focus_is_secure()) {
      caption("That's a password box, so I'll leave typing there to you.", "notice");
      walk.reset();
      return;
    }
    desk.type_text(action.text);
    // The full text is typed; only this record of it is shortened.
    done = "typed \"" + std::string(text::cut_chars(action.text, kTypedShown)) + "\"";
    next_ms = kAfterTypeMs;
  } else if (action.action == "key") {
    desk.press_keys(action.keys);
    done = "pressed " + action.keys;
    next_ms = kAfterKeysMs;
  } else {
    return;
  }
  walk->last_action = std::move(done);
  walk->handed_over = false;
  schedule_step(next_ms);
}

// Begins a new turn without any speech: the walkthrough's goal stands in for the transcript, and
// its time is set to 0 because there is none to wait for. The look is then all the turn needs
// before it can ask.
void Controller::on_step(internal::Step step) {
  if (step.turn != turn_counter || !walk || hearing) return;
  if (nb.voice) nb.voice->stop();
  turn_state = new_turn(step.turn, TurnKind::WalkStep, 0, clock);
  turn_state->transcript = walk->goal;
  turn_state->times.transcript_final = 0;
  set_phase(kThinking);
  look_at(step.turn, std::nullopt);
}

void Controller::on_input(hotkey::Input input) {
  using hotkey::InputKind;
  const double x = input.x;
  const double y = input.y;
  switch (input.kind) {
    case InputKind::Click: {
      if (card.visible && inside(card.rect, x, y)) return;
      if (!walk || walk->expect != "click") return;
      // While the assistant is due to act on this step, the user's clicks don't move it on, unless
      // the click was handed over.
      if (walk->doing && !walk->handed_over) return;
      bool tight = walk->target && near_rect_tight(x, y, *walk->target);
      walk->clicked_on_target = tight;
      if (near_rect_wide(x, y, walk->target)) {
        walk->misses = 0;
        schedule_step(tight ? kOnTargetMs : kNearMs);
        return;
      }
      // The first stray click of a step is forgiven. start_walk_step doesn't copy the flag, so
      // each step forgives one again.
      if (!walk->stray_click_seen) {
        walk->stray_click_seen = true;
        return;
      }
      // A further stray click in another window means the user has moved on, so the walkthrough
      // ends without a message. An unknown window (0) skips this test.
      if (walk->window != 0 && nb.desktop &&
          nb.desktop->window_at(input.x, input.y) != walk->window) {
        go_home(std::nullopt);
        return;
      }
      // Misses add up across steps until a near click resets them. Counts 1 and 2 schedule another
      // step; the third ends the walkthrough.
      if (++walk->misses < kMaxMisses) {
        schedule_step(kNearMs);
      } else {
        go_home("I'll leave that there. Hold the keys and ask me again whenever you like.");
      }
      return;
    }
    case InputKind::Scroll:
      // Scrolling clears the marks only over the watched window, since only there does the content
      // under them move.
      if (page_watch && page_watch->last_visible && nb.desktop &&
          nb.desktop->window_at(input.x, input.y) == page_watch->window)
        clear_marks(true, false);
      return;
    case InputKind::LassoStart:
    case InputKind::LassoMove:
    case InputKind::LassoEnd: {
      if (!hearing) return;
      // A move or end that arrives without a start still gets an anchor: its own position.
      if (!hearing->lasso) hearing->lasso = Lasso{input.x, input.y, input.x, input.y};
      Lasso& l = *hearing->lasso;
      if (input.kind == InputKind::LassoStart) {
        l.x0 = input.x;
        l.y0 = input.y;
      }
      l.x1 = input.x;
      l.y1 = input.y;
      // Sorts the corners, as a drag can go any way: from (300, 200) to (100, 250) gives x 100, y
      // 200, w 200, h 50. The widening to 64 bits keeps the subtraction from overflowing.
      emit(protocol::event::lasso, {{"x", std::min(l.x0, l.x1)},
                                    {"y", std::min(l.y0, l.y1)},
                                    {"w", std::llabs(static_cast<std::int64_t>(l.x1) - l.x0)},
                                    {"h", std::llabs(static_cast<std::int64_t>(l.y1) - l.y0)}});
      return;
    }
    case InputKind::Enter:
      if (walk && walk->expect == "type") schedule_step(kEnterMs);
      return;
    case InputKind::Escape:
      // Dictation is cancelled first and alone; a walkthrough in progress needs a second Escape.
      if (dictating_by_tap) {
        dictating_by_tap = false;
        cancel_listening();
        caption("Dictation cancelled.", "notice");
        return;
      }
      if (!turn_state && !walk && !fix_card) return;
      walk.reset();
      interrupt();
      set_phase(kIdle);
      emit(protocol::event::home, nlohmann::json::object());
      return;
  }
}

}  // namespace zolt::controller
