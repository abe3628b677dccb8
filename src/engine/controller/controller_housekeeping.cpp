// What clears itself: marks after an answer, drawings after a minute, stalled
// walkthroughs and dictations on the 3 s tick, and marks whose page has been
// watched long enough.
#include <chrono>

#include "engine/controller/controller.h"
#include "foundation/crashlog.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using namespace std::chrono_literals;

constexpr auto kWalkIdle = 240s;
constexpr auto kTapDictation = 120s;
constexpr auto kDrawingLife = 60s;
constexpr auto kWatchLife = 900s;
constexpr auto kVisibleIdle = 10s;

bool card_with_drawing(const std::string& mode) {
  return mode == "saved" || mode == "drawing";
}

}  // namespace

void Controller::on_idle(internal::Idle idle) {
  // A timer whose turn number is no longer the latest is stale, and anything still in progress
  // keeps the screen as it is.
  if (walk || fix_card || hearing || turn_state || idle.turn != turn_counter) return;
  // A pinned drawing on show does not expire. Otherwise one without a panel expires at once, and
  // one with a panel after more than 60 s: with since at 100 s, it stays at 150 s and goes at 161
  // s.
  bool expired = drawing.pinned && drawing.shown
                     ? false
                     : !drawing.panel || clock.now() - drawing.since > kDrawingLife;
  // Marks on a watched page stay, because watch_page clears them on its own count.
  clear_marks(!expired, page_watch.has_value());
  emit(protocol::event::home, nlohmann::json::object());
  if (!expired) {
    // Asks again later under the same number, so a new turn ends the repetition.
    idle_timer(idle.turn);
  } else if (card_with_drawing(card.mode)) {
    hide_card();
  }
}

void Controller::on_tick() {
  crashlog::mark_alive("on_tick", clock.now());
  runtime::Instant now = clock.now();
  if (walk && walk->waiting && now - walk->last_activity > kWalkIdle) {
    walk.reset();
    clear_marks(false, false);
    emit(protocol::event::home, nlohmann::json::object());
  }
  if (dictating_by_tap && hearing && now - hearing->pressed > kTapDictation) {
    dictating_by_tap = false;
    caption("", "clear");
    // Ending through release lets the words recorded so far still be transcribed and handled.
    release(static_cast<std::uint8_t>(hotkey::Chord::ReleaseShifted));
  }
  if (drawing.shown && !drawing.pinned && (!drawing.panel || now - drawing.since > kDrawingLife) &&
      !turn_state && !hearing) {
    clear_marks(false, page_watch.has_value());
    if (card_with_drawing(card.mode)) hide_card();
  }
  // Worked out after the clearing above, so a tick that just removed the last item does not
  // reorder windows.
  bool at_rest = !turn_state && !hearing && !walk && !fix_card && !drawing.shown && !page_watch;
  if (!at_rest) {
    if (nb.desktop) nb.desktop->order_overlays_front();
    if (card.visible && nb.shell) nb.shell->order_card_front();
  }
  deliver_taps();
}

void Controller::start_page_watch(const win::imp::FrontWindow& front) {
  runtime::Instant now = clock.now();
  PageWatch watch;
  watch.title = clean_title(front.title);
  watch.window = front.number;
  watch.origin_x = front.bounds.left;
  watch.origin_y = front.bounds.top;
  watch.started = now;
  watch.last_tick = now;
  page_watch = std::move(watch);
}

void Controller::watch_page() {
  if (!page_watch) return;
  crashlog::mark_alive("watch_page", clock.now());
  PageWatch& w = *page_watch;
  runtime::Instant now = clock.now();
  runtime::Duration dt = now - w.last_tick;
  w.last_tick = now;
  // Only time in view with nothing in progress counts: 6 s visible, 100 s hidden and 5 s visible
  // make 11 s, past the 10 s limit. The 900 s limit runs regardless.
  if (w.last_visible && !turn_state && !walk && !fix_card) w.visible_idle += dt;
  if (now - w.started > kWatchLife || w.visible_idle > kVisibleIdle) {
    page_watch.reset();
    emit(protocol::event::clear, {{"keepDrawing", true}, {"keepMarks", false}});
    return;
  }
  if (!nb.desktop) return;
  win::imp::FrontWindow front = nb.desktop->front_window();
  // The program's own window in front (the dashboard, a card) hides nothing.
  if (text::ascii_lower(front.owner) == "zolt") return;
  bool visible = front.number == w.window && clean_title(front.title) == w.title;
  // While the page is hidden, the front bounds may belong to another window, so the last offset is
  // kept.
  std::int32_t dx = visible ? front.bounds.left - w.origin_x : w.last_dx;
  std::int32_t dy = visible ? front.bounds.top - w.origin_y : w.last_dy;
  if (visible == w.last_visible) {
    w.pending.reset();
    if (dx == w.last_dx && dy == w.last_dy) return;
  } else if (w.pending != visible) {
    // A change of visibility needs two checks in a row. The first false after true is only noted,
    // and the second sends it; a true in between drops the note.
    w.pending = visible;
    return;
  } else {
    w.pending.reset();
  }
  w.last_visible = visible;
  w.last_dx = dx;
  w.last_dy = dy;
  emit(protocol::event::ink_view, {{"visible", visible}, {"dx", dx}, {"dy", dy}});
}

}  // namespace zolt::controller
