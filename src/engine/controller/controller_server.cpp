// Messages from the backend: the connection, the speech-to-text token, job
// records, server-side transcripts, and the current turn's answer, whose
// units are announced to the overlays before their speech plays.
#include <algorithm>

#include "engine/controller/controller.h"
#include "engine/controller/controller_context.h"
#include "engine/hearing.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using nlohmann::json;

// Lowest hold time a turn gets once one of its units reopens a stored drawing; on_unit raises
// hold_ms to at least this.
constexpr std::uint64_t kReopenHoldMs = 30000;
constexpr std::size_t kSendOffLabelChars = 48;
// Both insets are taken off the right and bottom edges, so the send-off lands just inside the
// corner.
constexpr double kChipInset = 32;
constexpr double kScreenInset = 46;

// A missing key and a value of another type both give the fallback. A message that is no object
// does too, since find() then answers end().
std::string text_of(const json& message, const char* key, std::string fallback = {}) {
  auto it = message.find(key);
  return it != message.end() && it->is_string() ? it->get<std::string>() : std::move(fallback);
}

// Strict on purpose of type: 1 or "true" counts as false, just like a missing key.
bool bool_of(const json& message, const char* key) {
  auto it = message.find(key);
  return it != message.end() && it->is_boolean() && it->get<bool>();
}

// The turn a message names: a non-negative integer "id", its low 32 bits.
std::optional<std::uint32_t> id_of(const json& message) {
  auto it = message.find("id");
  if (it == message.end()) return std::nullopt;
  // Larger ids wrap: 4294967297 becomes turn 1.
  if (it->is_number_unsigned()) return static_cast<std::uint32_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint32_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

// Kinds whose rect on_unit snaps to recognised words; other marks keep the rect mapped from the
// look.
bool is_word_mark(const json& mark) {
  std::string kind = text_of(mark, "kind");
  return kind == "circle" || kind == "highlight" || kind == "underline";
}

// Moves "target" out of `object` and puts the mapped "rect" in its place.
std::optional<capture::Rect> replace_target(json& object, const capture::Capture& capture) {
  auto it = object.find("target");
  if (it == object.end()) return std::nullopt;
  json target = std::move(*it);
  // The target goes even when no rect can be mapped from it, so the overlays don't get look
  // coordinates. It was moved out first because erasing ends the iterator's life.
  object.erase(it);
  return look_target(capture, target);
}

// Needs all four numbers; a rect lacking one, or holding text in its place, counts as none.
std::optional<capture::Rect> rect_of(const json& unit) {
  auto it = unit.find("rect");
  if (it == unit.end() || !it->is_object()) return std::nullopt;
  const json& r = *it;
  for (const char* key : {"x", "y", "w", "h"}) {
    if (!r.contains(key) || !r[key].is_number()) return std::nullopt;
  }
  return capture::Rect{r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(),
                       r["h"].get<double>()};
}

}  // namespace

// Connection, job and token messages are handled whatever turn is running. A transcript needs only
// an id, because on_transcript checks it against the pending turns. Everything else must name the
// current turn, so late answers to an earlier turn are dropped here.
void Controller::on_server(json message) {
  std::string t = message.is_object() ? text_of(message, "t") : std::string();
  std::optional<std::uint32_t> id;
  if (message.is_object()) id = id_of(message);
  if (t == protocol::link_kind::job) {
    if (message.contains("job")) emit(protocol::event::job, message["job"]);
  } else if (t == protocol::link_kind::link) {
    on_link(message);
  } else if (t == protocol::link_kind::hello) {
    return;
  } else if (t == protocol::link_kind::stt_token) {
    auto token = message.find("token");
    if (token == message.end() || !token->is_string()) return;
    // Stored before the token is published: a session woken by the token reads this flag to build
    // its address and would otherwise see the old value.
    zero_retention->store(bool_of(message, "zeroRetention"));
    stt_token.publish(token->get<std::string>());
  } else if (t == protocol::link_kind::transcript) {
    if (id) on_transcript(*id, message);
  } else if (id && turn_state && turn_state->turn == *id) {
    on_turn_message(*id, t, message);
  }
}

// A turn that waits for the backend cannot get its answer once the link is
// lost: it ends with the same words as a request that could not be sent.
void Controller::on_link(const json& message) {
  bool up = bool_of(message, "up");
  emit(protocol::event::link, {{"up", up}});
  if (up || !turn_state) return;
  std::uint32_t turn = turn_state->turn;
  // Called before the test below because it also clears the pending flag, so a transcript arriving
  // afterwards is ignored. A turn whose answer is already complete and which isn't transcribing
  // plays on despite the lost link.
  bool transcribing = end_transcribing(turn).has_value();
  if (!turn_state->awaiting_answer && !transcribing) return;
  track_problem("server_unreachable");
  fail_turn(turn, "Can't reach the ZOLT server.");
}

// Answers none when the turn wasn't waiting for a server-side transcript, otherwise whether it was
// a dictation: an optional holding false still means it was waiting. Clearing the flag makes a
// second call for the same turn answer none.
std::optional<bool> Controller::end_transcribing(std::uint32_t turn) {
  auto found = pending.find(turn);
  if (found == pending.end() || !found->second.transcribing) return std::nullopt;
  // Copied out before the erase below, which would leave `found` dangling.
  bool dictate = found->second.dictate;
  found->second.transcribing = false;
  found->second.dictate = false;
  if (found->second.empty()) pending.erase(found);
  return dictate;
}

void Controller::on_transcript(std::uint32_t turn, const json& message) {
  // Also the guard against duplicates: the first transcript or error uses up the wait, later ones
  // return here.
  std::optional<bool> dictate = end_transcribing(turn);
  if (!dictate) return;
  auto error = message.find("error");
  if (error != message.end() && error->is_string()) {
    turn_problem(turn, "hearing_failed", "Hearing failed: " + error->get<std::string>(), true);
    return;
  }
  std::string text = text_of(message, "text");
  // Trimming serves only this test; the text is passed on untrimmed. A transcript of nothing but
  // spaces counts as no words.
  if (!text::trim_unicode_view(text).empty()) {
    match_spoken_command(turn, std::move(text), *dictate);
    return;
  }
  turn_problem(turn, "no_words", "I didn't catch any words. Try again a little closer to the mic.",
               false);
}

void Controller::on_turn_message(std::uint32_t turn, std::string_view kind, const json& message) {
  if (!turn_state) return;
  TurnState& state = *turn_state;
  std::uint64_t elapsed = elapsed_ms(state.started, clock.now());
  if (kind == protocol::link_kind::unit) {
    on_unit(state, message);
  } else if (kind == protocol::link_kind::audio_end) {
    std::uint16_t i = read_u16(message.value("i", json()));
    std::uint32_t hold = 0;
    // An unvoiced unit stays up for the reading time of the caption on_unit stored under the same
    // number; an unknown unit is treated as having an empty caption. A voiced one asks for no
    // silence.
    if (!bool_of(message, "voiced")) {
      auto caption_of = state.captions.find(i);
      hold = reading_ms(caption_of == state.captions.end() ? "" : caption_of->second);
    }
    if (nb.voice) nb.voice->hold_unit(turn, i, hold);
  } else if (kind == protocol::link_kind::done) {
    // From here on a lost link no longer fails the turn, as on_link looks at this flag.
    state.awaiting_answer = false;
    // Once set it stays set, whether by this message or by an earlier "recovery" metric.
    state.times.recovered = state.times.recovered || bool_of(message, "recovered");
    if (nb.voice) nb.voice->set_total(turn, read_u16(message.value("units", json())));
  } else if (kind == protocol::link_kind::route) {
    state.times.tier = text_of(message, "tier");
    state.times.intent = text_of(message, "intent");
  } else if (kind == protocol::link_kind::metric) {
    std::string name = text_of(message, "name");
    // Only the first report counts; repeats leave the time as it is.
    if (name == "first_text" && !state.times.first_text) state.times.first_text = elapsed;
    if (name == "request_sent" && !state.times.request_sent) state.times.request_sent = elapsed;
    if (name == "recovery") state.times.recovered = true;
  } else if (kind == protocol::link_kind::notice) {
    auto text = message.find("text");
    if (text != message.end() && text->is_string()) caption(text->get<std::string>(), "working");
  } else if (kind == protocol::link_kind::error) {
    std::string reason = text_of(message, "reason");
    fail_turn(turn, text_of(message, "message", "Something went wrong."));
    if (reason == "SIGN_IN" && nb.shell) nb.shell->open_dashboard();
  } else if (kind == protocol::link_kind::tour) {
    // Without a step the event carries null rather than lacking the key.
    json step = message.contains("step") ? message["step"] : json();
    emit(protocol::event::tour_result, {{"ok", bool_of(message, "ok")}, {"step", std::move(step)}});
  } else if (kind == protocol::link_kind::delegated) {
    send_off(state);
  }
}

void Controller::on_unit(TurnState& state, const json& message) {
  std::uint16_t i = read_u16(message.value("i", json()));
  std::string kind = text_of(message, "kind", std::string(protocol::unit_kind::speech));
  std::string caption_text = text_of(message, "caption");
  bool silent = caption_text.empty();
  // Kept even when empty, for the audio_end message that looks it up later.
  state.captions[i] = caption_text;
  // The longest hold among the units so far; it grows and isn't lowered by a shorter one.
  state.hold_ms = std::max(state.hold_ms, unit_hold_ms(kind));

  // Edited as a copy: targets become screen rects and drawings are filled in before it is
  // announced.
  json unit = message;
  if (unit.is_object() && state.look_geometry) {
    const capture::Capture& cap = *state.look_geometry;
    if (auto rect = replace_target(unit, cap)) unit["rect"] = rect_json(*rect);
    auto marks = unit.find("marks");
    if (marks != unit.end() && marks->is_array()) {
      std::optional<std::vector<ocr::Word>> words;
      // Fetched once for all marks, and only when the unit has a list of them.
      if (cap.words) words = cap.words->get();
      for (json& mark : *marks) {
        if (!mark.is_object()) continue;
        auto rect = replace_target(mark, cap);
        if (!rect) continue;
        if (words && is_word_mark(mark)) *rect = snap_to_words(*rect, *words);
        mark["rect"] = rect_json(*rect);
      }
    }
    // The display the look was taken of, which the mapped rects belong to.
    unit["monitor"] =
        rect_json({cap.display_x, cap.display_y, cap.display_width, cap.display_height});
  }

  if (kind == protocol::unit_kind::walk) {
    WalkUnit step;
    // Must follow the mapping above, which puts the "rect" read here in place of the target.
    step.rect = rect_of(unit);
    step.goal = text_of(unit, "goal");
    step.expect = text_of(unit, "expect", "click");
    // Only a literal true gives the step an action of its own; without it the step has just a
    // rect, a goal and what to expect.
    if (unit.is_object() && unit.value("doing", json()) == json(true)) {
      step.action = read_action(unit);
    }
    state.walk_units[i] = std::move(step);
  } else if (kind == protocol::unit_kind::proposal) {
    Proposal proposal;
    proposal.file = text_of(unit, "file");
    proposal.edits = unit.value("edits", json());
    std::vector<json> rects;
    if (proposal.edits.is_array()) {
      for (const json& edit : proposal.edits) {
        // Edits without a rect stay in the proposal but don't widen its frame.
        if (edit.is_object() && edit.contains("rect")) rects.push_back(edit["rect"]);
      }
    }
    proposal.rect = union_rect(rects);
    state.proposals[i] = std::move(proposal);
  } else if (kind == protocol::unit_kind::reopen && nb.context) {
    // The stored title replaces the spoken or guessed one in the unit. When no drawing matches,
    // the unit goes out unchanged and the hold isn't raised.
    if (auto found = nb.context->find_drawing(text_of(unit, "title"))) {
      unit["title"] = found->first;
      unit["drawing"] = std::move(found->second);
      state.hold_ms = std::max(state.hold_ms, kReopenHoldMs);
    }
  }

  // Announced before any silence is queued below, so the overlays know the unit by the time its
  // turn in the queue comes.
  emit(protocol::event::prepare, {{"turn", state.turn}, {"unit", std::move(unit)}});
  // A unit without a caption gets a fixed silence at once.
  if (silent && nb.voice) nb.voice->hold_unit(state.turn, i, kSilentUnitMs);
}

// The send-off animation of a job the backend took over, toward the job chip.
void Controller::send_off(const TurnState& state) {
  // Trimmed before cutting, so leading spaces don't use up the 48 characters.
  std::string label(text::cut_chars(text::trim_unicode_view(state.transcript), kSendOffLabelChars));
  double x = 0;
  double y = 0;
  // The chip's frame wins, then the main screen's visible frame; with neither, the target stays at
  // 0, 0.
  std::optional<Region> chip = nb.context ? nb.context->job_chip_frame() : std::nullopt;
  std::optional<Region> screen =
      chip || !nb.context ? std::nullopt : nb.context->main_visible_frame();
  if (chip) {
    x = chip->x + chip->w - kChipInset;
    y = chip->y + chip->h - kChipInset;
  } else if (screen) {
    // A visible frame at 0, 0 of 1920 by 1040 gives x 1874 and y 994.
    x = screen->x + screen->w - kScreenInset;
    y = screen->y + screen->h - kScreenInset;
  }
  emit(protocol::event::send_off, {{"label", label}, {"to", {{"x", x}, {"y", y}}}});
}

}  // namespace zolt::controller
