// The card window (code fixes, the drawing's toolbar, what's new, job taps),
// every message of the web front end, the fix task and dictation's result.
#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "foundation/crashlog.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using namespace std::chrono_literals;

constexpr std::int32_t kFixesWidth = 460;
constexpr std::int32_t kFixesMaxHeight = 620;
constexpr std::int32_t kToolbarHeight = 36;
constexpr std::int32_t kWhatsNewWidth = 380;
constexpr std::int32_t kWhatsNewInset = 32;
// Blank lines and lines holding nothing but bullet marks don't use up this limit, because
// whats_new_lines counts only the lines it keeps.
constexpr std::size_t kWhatsNewLines = 8;
constexpr std::int32_t kTapWidth = 360;
constexpr std::int32_t kTapHeight = 96;
constexpr std::int32_t kCardGap = 24;
constexpr std::int32_t kEdgeMargin = 8;
constexpr auto kBetweenFixes = 200ms;
// Stands in when there is no desktop, or when the desktop reports no screen at the anchor, so
// show_card can still place the card.
const win::imp::Screen kFallbackDisplay{0, 0, 1920, 1080, 0, 0, 1920, 1080};

// Gathers the call operators of several lambdas into one object, so std::visit in on_ui picks the
// handler by message type. A message type that no handler accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Counts the line feeds, not the lines: "a\nb" gives 1 and empty text gives 0. Callers that need a
// number of lines add one.
std::int64_t line_feeds(std::string_view text) {
  return std::count(text.begin(), text.end(), '\n');
}

bool card_with_drawing(const std::string& mode) {
  return mode == "saved" || mode == "drawing";
}

// Clamps before narrowing, so a line shifted to -3 becomes 1 instead of wrapping to a huge
// unsigned number.
std::uint32_t at_least_one(std::int64_t line) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(line, 1, UINT32_MAX));
}

// The start on one axis: `preferred` unless the card overflows, then clamped
// to the display with a margin; a display too small for the card and its
// margins gets the card at its near edge plus the margin.
std::int32_t clamp_axis(std::int32_t preferred, std::int32_t start, std::int32_t length,
                        std::int32_t size) {
  std::int32_t low = start + kEdgeMargin;
  std::int32_t high = start + length - size - kEdgeMargin;
  // std::clamp is undefined when its upper bound is below its lower one, so this case must return
  // first. With start 0, length 1920 and size 460 the bounds are 8 and 1452, and a preferred 1500
  // ends up at 1452.
  if (high < low) return low;
  return std::clamp(preferred, low, high);
}

// Accepts integers from 0 to UINT32_MAX; a string, a fraction or even 3.0 gives nullopt.
std::optional<std::uint32_t> line_number(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  // The JSON library keeps signed and unsigned integers apart. Each is range-checked in its own
  // type, since a large unsigned value read as signed could turn negative.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  }
  auto v = value.get<std::int64_t>();
  if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

// The codes must stay in step with dictated_kind, as on_dictated passes the same result to both.
// Any code above 2 takes the default, including the 3 that start_dictation returns when there is
// no desktop.
const char* dictated_caption(std::uint8_t result) {
  switch (result) {
    case 0:
      return "";
    case 1:
      return "That's a password box, so I didn't type into it.";
    case 2:
      return "I didn't catch any words.";
    default:
      return "That box wouldn't take typing.";
  }
}

const char* dictated_kind(std::uint8_t result) {
  switch (result) {
    case 0:
      return "clear";
    case 1:
    case 2:
      return "notice";
    default:
      return "error";
  }
}

}  // namespace

// ---- Rules over given data -----------------------------------------------

std::optional<Fix> parse_fix(const nlohmann::json& edit) {
  // All four fields must be present and of the right type, or the whole edit is dropped; only
  // "why" may be missing. A lineEnd below lineStart still passes here and is dealt with in
  // fix_lines.
  if (!edit.is_object()) return std::nullopt;
  auto start = edit.find("lineStart");
  auto end = edit.find("lineEnd");
  auto before = edit.find("before");
  auto after = edit.find("after");
  if (start == edit.end() || end == edit.end() || before == edit.end() || after == edit.end())
    return std::nullopt;
  auto line = line_number(*start);
  auto line_end = line_number(*end);
  if (!line || !line_end || !before->is_string() || !after->is_string()) return std::nullopt;
  Fix fix;
  fix.line = *line;
  fix.line_end = *line_end;
  fix.before = before->get<std::string>();
  fix.after = after->get<std::string>();
  if (auto why = edit.find("why"); why != edit.end() && why->is_string())
    fix.why = why->get<std::string>();
  return fix;
}

// `n` is the one-based number that show_fixes_card hands in, while the index fix_action checks is
// zero-based.
nlohmann::json fix_json(const Fix& fix, std::size_t n) {
  return {{"n", n},
          {"line", fix.line},
          {"lineEnd", fix.line_end},
          {"why", fix.why},
          {"before", fix.before},
          {"after", fix.after},
          {"status", fix.status},
          {"note", fix.note}};
}

// Builds a job from the text expected at the lines and the text to put there. Undo swaps the two
// roles: it looks for what was pasted and puts `before` back.
FixJob fix_lines(const Fix& fix, std::size_t index, bool undo) {
  if (undo) {
    // Counts from the text that was really pasted, which the editor reports and which need not
    // equal `after`. "x\ny" has one line feed and so covers 2 lines.
    auto count = static_cast<std::uint32_t>(line_feeds(fix.applied_text) + 1);
    return {fix.applied_text, index, fix.line, count, fix.before};
  }
  // An edit whose end comes before its start names no lines: count 0, which
  // the editor refuses without touching anything.
  std::uint32_t count = fix.line_end >= fix.line ? fix.line_end - fix.line + 1 : 0;
  return {fix.before, index, fix.line, count, fix.after};
}

std::vector<std::size_t> fix_indices_by_status(const std::vector<Fix>& fixes,
                                               std::initializer_list<std::string_view> statuses) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    if (std::find(statuses.begin(), statuses.end(), fixes[i].status) != statuses.end())
      out.push_back(i);
  }
  return out;
}

// The 2 added per fix covers the first line of `before` and of `after`, which have no line feed of
// their own. One fix with a single line on each side gives 96 + 19 * 2 + 112 = 246. The sum is
// 64-bit, so it is capped before it is narrowed.
std::int32_t fixes_card_height(const std::vector<Fix>& fixes) {
  std::int64_t lines = 0;
  for (const Fix& fix : fixes)
    lines += line_feeds(fix.before) + line_feeds(fix.after) + 2;
  std::int64_t height = 96 + 19 * lines + 112 * static_cast<std::int64_t>(fixes.size());
  return static_cast<std::int32_t>(std::min<std::int64_t>(height, kFixesMaxHeight));
}

std::vector<std::string> whats_new_lines(std::string_view notes) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // `<=` together with `at = end + 1` handles a last line without a line feed: `end` becomes the
  // size, `at` goes one past it and the loop stops.
  while (at <= notes.size() && out.size() < kWhatsNewLines) {
    std::size_t end = notes.find('\n', at);
    if (end == std::string_view::npos) end = notes.size();
    std::string_view line = text::trim_unicode_view(notes.substr(at, end - at));
    // Strips marks that stand directly together, so "**Faster" becomes "Faster". A space ends the
    // loop, so "- * Faster" keeps its star.
    while (true) {
      if (line.starts_with("*") || line.starts_with("-")) {
        line.remove_prefix(1);
      } else if (line.starts_with("\u2022")) {
        // The bullet character takes three bytes in UTF-8; removing fewer would leave a broken
        // character at the start.
        line.remove_prefix(3);
      } else {
        break;
      }
    }
    // Trims again because the space after a bullet mark only becomes leading once the mark is
    // gone.
    line = text::trim_unicode_view(line);
    if (!line.empty()) out.emplace_back(line);
    at = end + 1;
  }
  return out;
}

CardPlace place_beside(Region anchor, const win::imp::Screen& display, std::int32_t w,
                       std::int32_t h) {
  std::int32_t ax = text::round_i32(anchor.x);
  std::int32_t ay = text::round_i32(anchor.y);
  std::int32_t aw = text::round_i32(anchor.w);
  // The sums are done in 64 bits so that extreme anchors or displays can't overflow before the
  // comparisons.
  std::int64_t right = std::int64_t{display.x} + display.w;
  std::int64_t bottom = std::int64_t{display.y} + display.h;
  std::int64_t x = std::int64_t{ax} + aw + kCardGap;
  // Without room on the right, the card flips to the left of the anchor. On a display 1920 wide,
  // an anchor at x 1600 with width 1 and a card of 460 gives 1625, which would end at 2085, so x
  // becomes 1600 - 460 - 24 = 1116.
  if (x + w > right) x = std::int64_t{ax} - w - kCardGap;
  std::int64_t y = ay;
  // A card that would run past the bottom is lifted to sit a gap above it: height 620 at y 900 on
  // a 1080 display goes to 436.
  if (std::int64_t{ay} + h > bottom) y = bottom - h - kCardGap;
  auto narrow = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // The final clamp catches what the flip can't, such as a left position that falls off the
  // display's near edge.
  return {clamp_axis(narrow(x), display.x, display.w, w),
          clamp_axis(narrow(y), display.y, display.h, h)};
}

void apply_fixes_task(std::vector<FixJob> jobs, bool undo, std::uint64_t card,
                      runtime::Sender<Internal> tx,
                      const std::function<edit::FixOutcome(const FixJob&)>& apply,
                      const std::function<void(runtime::Duration)>& pause) {
  // Jobs run strictly in the order given, which fix_action has chosen so that line numbers still
  // to be used stay right. Each outcome is sent as soon as it is known, so the card can follow
  // along.
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    edit::FixOutcome outcome = apply(jobs[i]);
    internal::FixResult result{jobs[i].index, std::string(), undo, card};
    if (outcome.ok) {
      result.result = std::move(outcome.text);
    } else {
      result.result = std::unexpected(std::move(outcome.text));
    }
    tx.send(std::move(result));
    // The first failure ends the batch, after it has been reported. Fixes not reached are still
    // "applying" until on_fixes_done resets them.
    if (!outcome.ok) break;
    if (i + 1 < jobs.size()) pause(kBetweenFixes);
  }
  // Sent after a failure and for an empty list too, because on_fixes_done is what clears `busy`
  // and lets the card take another action.
  tx.send(internal::FixesDone{card});
}

void dictate_task(std::string text, runtime::Sender<Internal> tx,
                  const std::function<std::uint8_t(std::string_view)>& dictate) {
  tx.send(internal::Dictated{dictate(text)});
}

// ---- The card ------------------------------------------------------------

void Controller::hide_card() {
  crashlog::mark_alive("hide_card", clock.now());
  // An empty mode tells later handlers that no card is up; DrawingSaved, for one, checks it before
  // showing its result.
  card.mode.clear();
  if (nb.shell) nb.shell->hide_card_window();
  card.visible = false;
}

void Controller::show_card(const nlohmann::json& payload, std::int32_t w, std::int32_t h,
                           std::optional<Region> anchor) {
  crashlog::mark_alive("show_card", clock.now());
  if (!nb.shell || !nb.shell->has_card_window()) return;
  // With no anchor the card goes beside the pointer, treated as a region 1 wide and 0 high.
  // Without a pointer position it goes beside the origin.
  if (!anchor) {
    std::optional<std::pair<double, double>> at;
    if (nb.desktop) at = nb.desktop->pointer();
    anchor = at ? Region{static_cast<double>(text::round_i32(at->first)),
                         static_cast<double>(text::round_i32(at->second)), 1, 0}
                : Region{0, 0, 1, 0};
  }
  std::optional<win::imp::Screen> display;
  if (nb.desktop)
    display = nb.desktop->screen_at(text::round_i32(anchor->x), text::round_i32(anchor->y));
  CardPlace at = place_beside(*anchor, display.value_or(kFallbackDisplay), w, h);
  place_card(payload, at.x, at.y, w, h);
}

void Controller::place_card(const nlohmann::json& payload, std::int32_t x, std::int32_t y,
                            std::int32_t w, std::int32_t h) {
  // Takes the position as given, without fitting it to a display; show_card does that before
  // calling. The payload is both stored in the shell and emitted as an event.
  if (nb.shell) {
    nb.shell->show_card_window(x, y, w, h);
    nb.shell->store_card(payload);
  }
  card.visible = true;
  // Kept as doubles so that small drags add up in move_card, which rounds only what it passes to
  // the window.
  card.rect = {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
               static_cast<double>(h)};
  auto mode = payload.find("mode");
  // A payload without a string "mode" clears the mode rather than keeping that of the previous
  // card.
  card.mode = mode != payload.end() && mode->is_string() ? mode->get<std::string>() : "";
  if (nb.events) {
    try {
      nb.events->emit_to("card", protocol::event::card, payload);
    } catch (...) {
      // A failure to emit is ignored everywhere.
    }
  }
}

void Controller::show_fixes_card(bool place) {
  if (!fix_card) return;
  nlohmann::json fixes = nlohmann::json::array();
  for (std::size_t i = 0; i < fix_card->fixes.size(); ++i)
    fixes.push_back(fix_json(fix_card->fixes[i], i + 1));
  nlohmann::json payload{
      {"mode", "fixes"}, {"file", fix_card->file}, {"fixes", fixes}, {"busy", fix_card->busy}};
  if (place) {
    // Only this path chooses a position and size. Refreshes skip it, so a card the user has
    // dragged stays where it is while statuses change.
    show_card(payload, kFixesWidth, fixes_card_height(fix_card->fixes), fix_card->anchor);
    return;
  }
  if (!nb.events) return;
  try {
    nb.events->emit_to("card", protocol::event::card, payload);
  } catch (...) {
    // A failure to emit is ignored everywhere.
  }
}

void Controller::show_drawing_card(const nlohmann::json& payload) {
  // The toolbar lies at the panel's own top left corner and takes its width, so nothing can be
  // placed until DrawingShown has stored a panel.
  if (!drawing.panel || !nb.shell || !nb.shell->has_card_window()) return;
  place_card(payload, text::trunc_i32(drawing.panel->x), text::trunc_i32(drawing.panel->y),
             text::trunc_i32(drawing.panel->w), kToolbarHeight);
}

void Controller::open_fix_card(Proposal proposal) {
  FixCard next;
  // A fresh id for each proposal lets on_fix_result and on_fixes_done ignore messages that belong
  // to an earlier card.
  next.id = ++fix_cards;
  next.file = std::move(proposal.file);
  if (proposal.rect)
    next.anchor = Region{proposal.rect->x, proposal.rect->y, proposal.rect->w, proposal.rect->h};
  for (const auto& edit : proposal.edits) {
    if (auto fix = parse_fix(edit)) next.fixes.push_back(std::move(*fix));
  }
  // When no edit could be parsed, the card already open stays as it is.
  if (next.fixes.empty()) return;
  fix_card = std::move(next);
  show_fixes_card(true);
}

// ---- Code fixes ----------------------------------------------------------

void Controller::fix_action(std::optional<std::size_t> index, std::string_view action) {
  if (!fix_card) return;
  std::vector<Fix>& fixes = fix_card->fixes;
  auto in_range = [&](std::optional<std::size_t> i) { return i && *i < fixes.size(); };
  // Closing works even while a batch runs. Results that arrive afterwards find no card, or one
  // with another id, and are dropped.
  if (action == "close") {
    fix_card.reset();
    hide_card();
    clear_marks(true, false);
    emit(protocol::event::home, nlohmann::json::object());
    return;
  }
  if (action == "skip") {
    // A fix that is "applying" or "applied" can't be skipped, since its status must keep matching
    // what is in the editor.
    if (in_range(index) && (fixes[*index].status == "pending" || fixes[*index].status == "failed"))
      fixes[*index].status = "skipped";
    show_fixes_card(false);
    return;
  }
  if (action != "apply" && action != "apply_all" && action != "undo") return;
  // One batch at a time: a second would be built from line numbers that the first is still
  // shifting.
  if (fix_card->busy) return;
  // Undo is exempt, so changes already made can be taken back after the setting is turned off. A
  // preference that is missing or not a boolean counts as allowed.
  if (action != "undo" && nb.settings) {
    nlohmann::json allowed = nb.settings->ui_preference("allowCodeEdits");
    if (allowed.is_boolean() && !allowed.get<bool>()) {
      caption(
          "Changing your code is off in Settings. Turn it on under General, or copy the fix "
          "across yourself.",
          "notice");
      return;
    }
  }
  if (nb.desktop) {
    if (auto blocked = nb.desktop->blocked_front_app()) {
      caption("I won't type into " + *blocked + ": it's on the blocked list.", "notice");
      return;
    }
  }
  bool undo = action == "undo";
  std::vector<std::size_t> chosen;
  if (action == "apply") {
    if (in_range(index) && (fixes[*index].status == "pending" || fixes[*index].status == "failed"))
      chosen.push_back(*index);
  } else if (undo) {
    std::optional<std::size_t> last = index;
    // Undo without an index takes the most recently applied fix, the last entry of `applied`.
    if (!last && !fix_card->applied.empty()) last = fix_card->applied.back();
    if (in_range(last) && fixes[*last].status == "applied") chosen.push_back(*last);
  } else {
    // Only pending fixes are taken; one that failed has to be applied again on its own.
    chosen = fix_indices_by_status(fixes, {"pending"});
    // Highest first: applying one never moves the lines of one still to come.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [&](std::size_t a, std::size_t b) { return fixes[a].line > fixes[b].line; });
  }
  if (chosen.empty()) return;
  std::vector<FixJob> jobs;
  for (std::size_t i : chosen) {
    jobs.push_back(fix_lines(fixes[i], i, undo));
    fixes[i].status = "applying";
  }
  fix_card->busy = true;
  // The task gets its own jobs and the card's id and doesn't capture the controller. What it
  // learns comes back only through `internal_tx`, so the card may close or change meanwhile.
  spawn([desk = nb.desktop, jobs = std::move(jobs), undo, card = fix_card->id,
         tx = internal_tx]() mutable {
    apply_fixes_task(
        std::move(jobs), undo, card, std::move(tx),
        [&desk](const FixJob& job) {
          // Reported like a refusal by the editor, so the fix ends up "failed" with this text as
          // its note.
          if (!desk) return edit::FixOutcome{false, "I couldn't reach the editor."};
          return desk->apply_fix(job.start, job.count, job.before, job.after);
        },
        [](runtime::Duration d) { std::this_thread::sleep_for(d); });
  });
  show_fixes_card(false);
}

void Controller::on_fix_result(internal::FixResult result) {
  if (!fix_card || fix_card->id != result.card || result.index >= fix_card->fixes.size()) return;
  std::vector<Fix>& fixes = fix_card->fixes;
  Fix& fix = fixes[result.index];
  if (!result.result) {
    // A failed undo leaves the pasted text counted as applied, so undo can be tried again; a
    // failed apply can be retried the same way.
    fix.status = result.undo ? "applied" : "failed";
    fix.note = result.result.error();
    caption(result.result.error(), "notice");
    show_fixes_card(false);
    return;
  }
  const std::string& pasted = *result.result;
  std::int64_t old_lines = result.undo ? line_feeds(fix.applied_text)
                                       : std::int64_t{fix.line_end} - std::int64_t{fix.line};
  std::int64_t new_lines = line_feeds(pasted);
  std::int64_t shift = new_lines - old_lines;
  for (std::size_t i = 0; i < fixes.size(); ++i) {
    // Fixes that start above or inside the replaced lines keep their numbers; only those starting
    // below them move.
    if (i == result.index || std::int64_t{fixes[i].line} <= std::int64_t{fix.line} + old_lines)
      continue;
    fixes[i].line = at_least_one(std::int64_t{fixes[i].line} + shift);
    fixes[i].line_end = at_least_one(std::int64_t{fixes[i].line_end} + shift);
  }
  fix.line_end = at_least_one(std::int64_t{fix.line} + new_lines);
  std::vector<std::size_t>& applied = fix_card->applied;
  if (result.undo) {
    fix.status = "pending";
    fix.note = "Undone.";
    fix.applied_text.clear();
    applied.erase(std::remove(applied.begin(), applied.end(), result.index), applied.end());
  } else {
    fix.status = "applied";
    fix.note.clear();
    // Keeps what the editor reports as pasted, since undo must find exactly this text and count
    // its lines.
    fix.applied_text = pasted;
    applied.push_back(result.index);
  }
  show_fixes_card(false);
}

void Controller::on_fixes_done(internal::FixesDone done) {
  if (!fix_card || fix_card->id != done.card) return;
  fix_card->busy = false;
  for (Fix& fix : fix_card->fixes) {
    // Settles fixes the batch never reached. Text from an earlier apply means an undo was cut
    // short, so the fix is still "applied"; without it the fix goes back to "pending".
    if (fix.status == "applying") fix.status = fix.applied_text.empty() ? "pending" : "applied";
  }
  show_fixes_card(false);
}

// ---- Messages of the web front end ---------------------------------------

void Controller::mark_shown(std::uint32_t turn) {
  // Only the first mark of the running turn is timed, measured from the turn's start. Marks for
  // any other turn go to the metrics with the wall clock instead.
  if (turn_state && turn_state->turn == turn) {
    if (turn_state->first_mark_seen) return;
    turn_state->first_mark_seen = true;
    turn_state->times.first_mark = elapsed_ms(turn_state->started, clock.now());
    if (turn_state->front_window && turn_state->front_window->number != 0)
      start_page_watch(*turn_state->front_window);
    return;
  }
  std::int64_t wall = clock.unix_millis();
  // A negative clock value is reported as 0, because the cast would otherwise turn it into a huge
  // number.
  metrics->mark_first(turn, wall < 0 ? 0 : static_cast<std::uint64_t>(wall));
}

void Controller::whats_new(const ui::WhatsNew& notes) {
  std::vector<std::string> lines = whats_new_lines(notes.notes);
  if (!nb.shell || !nb.shell->has_card_window() || !nb.context) return;
  std::optional<Region> frame = nb.context->main_visible_frame();
  if (!frame) return;
  // Three lines give 36 * 3 + 150 = 258. The height is needed before `y`, as the card is set into
  // the bottom right corner of the visible frame.
  auto height = static_cast<std::int32_t>(36 * lines.size() + 150);
  std::int32_t x = text::round_i32(frame->x + frame->w) - kWhatsNewWidth - kWhatsNewInset;
  std::int32_t y = text::round_i32(frame->y + frame->h) - kWhatsNewInset - height;
  place_card({{"mode", "whatsnew"}, {"version", notes.version}, {"notes", lines}}, x, y,
             kWhatsNewWidth, height);
}

void Controller::on_ui(Ui message) {
  // Shared by drags of the card and of the drawing, so the toolbar follows its panel.
  auto move_card = [this](double dx, double dy) {
    if (!card.visible) return;
    card.rect.x += dx;
    card.rect.y += dy;
    if (nb.shell)
      nb.shell->move_card_window(text::round_i32(card.rect.x), text::round_i32(card.rect.y),
                                 text::round_i32(card.rect.w), text::round_i32(card.rect.h));
  };
  // `message` is visited as an lvalue, so the handlers get references they may change or move
  // from, as Say does with its text.
  std::visit(
      Overloaded{
          [&](ui::MarkShown& m) { mark_shown(m.turn); },
          [&](ui::FixAction& m) { fix_action(m.index, m.action); },
          [&](ui::DragCard& m) { move_card(m.dx, m.dy); },
          [&](ui::TapOpen& m) {
            hide_card();
            if (nb.shell) nb.shell->open_jobs(m.job);
          },
          [&](ui::DrawingShown& m) {
            // The panel must be stored first, because show_drawing_card reads its position from
            // there.
            drawing.panel = m;
            drawing.since = clock.now();
            drawing.shown = true;
            drawing.pinned = false;
            show_drawing_card({{"mode", "drawing"}, {"title", m.title}});
          },
          [&](ui::SaveDrawingNow&) {
            emit(protocol::event::save_drawing, nlohmann::json::object());
          },
          [&](ui::DrawingSaved& m) {
            // Reads and clears the request in one step, so one spoken request answers one save. A
            // save nobody asked for aloud is shown only while the drawing's toolbar is up.
            bool spoken = std::exchange(drawing.save_requested, false);
            if (card.mode != "drawing" && !spoken) return;
            show_drawing_card({{"mode", "saved"},
                               {"title", drawing.panel ? drawing.panel->title : ""},
                               {"path", m.path}});
            if (spoken) say("Saved it to your Pictures folder.");
          },
          [&](ui::Say& m) { say(std::move(m.text)); },
          [&](ui::DragDrawing& m) {
            if (!drawing.panel || !drawing.shown) return;
            drawing.panel->x += m.dx;
            drawing.panel->y += m.dy;
            drawing.since = clock.now();
            move_card(m.dx, m.dy);
            emit(protocol::event::drawing_move,
                 {{"x", drawing.panel->x}, {"y", drawing.panel->y}, {"dx", m.dx}, {"dy", m.dy}});
          },
          [&](ui::PinDrawing& m) {
            drawing.pinned = m.pinned;
            if (drawing.panel) drawing.since = clock.now();
          },
          [&](ui::CloseDrawing&) {
            // A running turn is interrupted before the drawing is cleared away, and the phase
            // returns to idle.
            if (turn_state) {
              interrupt();
              set_phase(kIdle);
            }
            caption("", "clear");
            emit(protocol::event::home, nlohmann::json::object());
            drawing.pinned = false;
            clear_marks(false, page_watch.has_value());
            // Leaves a card of another kind, such as code fixes or a job tap, open.
            if (card_with_drawing(card.mode)) hide_card();
          },
          [&](ui::WhatsNew& m) { whats_new(m); },
      },
      message);
}

// ---- Taps and dictation --------------------------------------------------

void Controller::deliver_taps() {
  crashlog::mark_alive("deliver_taps", clock.now());
  // Taps wait while the user is being heard, a turn runs, a fix card is open or a walk is waiting.
  // Each call delivers one at most, and the rest stay queued in order.
  if (hearing || turn_state || fix_card || (walk && walk->waiting) || taps.empty()) return;
  TapItem tap = std::move(taps.front());
  taps.erase(taps.begin());
  say(tap.line);
  show_card({{"mode", "tap"}, {"job", tap.job}, {"line", tap.line}, {"summary", tap.summary}},
            kTapWidth, kTapHeight, std::nullopt);
  // The job is moved only here, after the payload has taken its copy.
  card_timeout_timer(std::move(tap.job));
}

void Controller::start_dictation(std::string text) {
  spawn([desk = nb.desktop, tx = internal_tx, text = std::move(text)]() mutable {
    dictate_task(std::move(text), std::move(tx), [&desk](std::string_view t) -> std::uint8_t {
      return desk ? desk->dictate(t) : 3;
    });
  });
}

void Controller::on_dictated(internal::Dictated dictated) {
  caption(dictated_caption(dictated.result), dictated_kind(dictated.result));
  // `turn_state` is emptied before finish_metrics runs. It also has to be empty for deliver_taps
  // below, which holds taps back during a turn.
  if (turn_state) finish_metrics(*std::exchange(turn_state, std::nullopt), "dictated");
  set_phase(kIdle);
  deliver_taps();
}

}  // namespace zolt::controller
