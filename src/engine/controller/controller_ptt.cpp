// The push-to-talk turn: a press that may listen, a release that opens the
// turn, and the Heard and Blocked answers of the background work.
#include <locale.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cwctype>

#include "engine/controller/controller.h"
#include "foundation/crashlog.h"
#include "foundation/text.h"
#include "zolt/protocol.h"

namespace zolt::controller {

namespace {

using namespace std::chrono_literals;

constexpr auto kTokenWait = 3s;
constexpr auto kResultWait = 2500ms;
constexpr std::size_t kTranscribeFrom = 4800;  // 0.3 s at 16 kHz
constexpr std::int64_t kLassoMin = 12;

// Unicode character classes, independent of the process's locale.
locale_t utf8_ctype() {
  // newlocale returns null where C.UTF-8 is not installed, and is_letter_or_digit then falls back
  // to its range check. The handle is made once and kept.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_letter_or_digit(char32_t cp) {
  if (cp < 0x80) return std::isalnum(static_cast<int>(cp)) != 0;
  if (locale_t loc = utf8_ctype()) return iswalnum_l(static_cast<wint_t>(cp), loc) != 0;
  // Without Unicode tables, count everything outside the punctuation blocks.
  return cp != 0xFFFD && !(cp >= 0x2000 && cp <= 0x206F) && !(cp >= 0x3000 && cp <= 0x303F);
}

}  // namespace

// Decides whether a transcript holds any words. It decodes one character at a time and stops at
// the first letter or digit, so "ok." passes while "..." and empty text do not.
bool has_letter_or_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    text::Char c = text::decode_at(text, i);
    if (is_letter_or_digit(c.code)) return true;
    i += c.length;
  }
  return false;
}

void Controller::talk_pressed() {
  if (paused->load()) return;
  if (!first_press_tracked) {
    first_press_tracked = true;
    track(protocol::analytics_event::talk_pressed, nlohmann::json::object());
  }
  if (!signed_in->load()) {
    track_problem("not_signed_in");
    if (nb.shell) nb.shell->open_dashboard();
    return;
  }
  // Without a desktop both read false and the press ends in the branch below, so the code after it
  // uses nb.desktop unchecked.
  bool screen = nb.desktop && nb.desktop->screen_capture_works();
  bool trusted = nb.desktop && nb.desktop->accessibility_trusted();
  if (!screen || !trusted) {
    const char* message = !screen
                              ? "I can't see your screen yet. I've opened what to switch on."
                              : "I need Accessibility switched on first. I've opened what to do.";
    track_problem("permission_missing");
    const char* alert = nullptr;
    // Accessibility comes first, then the microphone, then the screen, and only one alert is
    // shown. trusted also implies that nb.desktop is set.
    if (trusted) {
      MicAccess access = nb.desktop->microphone_access();
      if (access == MicAccess::Denied || access == MicAccess::Restricted) {
        alert = "microphone";
      } else if (!nb.desktop->screen_capture_works()) {
        alert = "screen";
      }
    } else {
      alert = "accessibility";
    }
    if (alert && nb.shell) nb.shell->show_permission_alert(alert);
    emit(protocol::event::error, nlohmann::json::object());
    caption(message, "notice");
    return;
  }
  if (auto app = nb.desktop->blocked_front_app()) {
    track_problem("blocked_app");
    interrupt();
    walk.reset();
    emit(protocol::event::error, nlohmann::json::object());
    caption("I can't look at " + *app + ". It's on the blocked list, so I'm not listening here.",
            "notice");
    return;
  }

  nb.desktop->order_overlays_front();
  // The old turn is cancelled before the counter moves on. interrupt does not touch the walk, so
  // that is dropped by itself.
  interrupt();
  walk.reset();
  std::uint32_t turn = ++turn_counter;

  // Every accepted press asks for a token: for this session when none is
  // cached, otherwise for the next one. A token is used by one session only.
  auto [cached, version] = stt_token.take();
  auto [cell_tx, cell_rx] = runtime::oneshot<std::string>();
  link.send_json({{"t", protocol::link_kind::stt_token}});
  // A cached token is delivered at once. Otherwise a background task waits for one, so the press
  // itself does not block.
  if (cached) {
    cell_tx.send(std::move(*cached));
  } else {
    // std::function needs a copyable callable, so the sender travels behind a shared_ptr.
    auto cell = std::make_shared<runtime::OneshotSender<std::string>>(std::move(cell_tx));
    runtime::Clock* c = &clock;
    SttTokenWatch watch = stt_token;
    link::Link l = link;
    spawn(
        [c, watch, version, cell, l] { await_stt_token(*c, watch, version, std::move(*cell), l); });
  }

  std::optional<SessionTask> task;
  std::uint64_t arming = 0;
  if (nb.mic) {
    // The returned number is handed back to finish after the release, so it names this recording.
    arming = nb.mic->arm();
    auto [finish_tx, finish_rx] = runtime::oneshot<std::monostate>();
    auto [result_tx, result_rx] = runtime::oneshot<std::optional<std::string>>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    if (nb.stt) {
      nb.stt->start(SttSession{std::move(cell_rx), std::move(finish_rx), cancelled,
                               std::move(result_tx), zero_retention});
    }
    // The controller keeps the other ends: finish tells the session that talking is over,
    // cancelled abandons it, and the result carries the transcript.
    task = SessionTask{std::move(finish_tx), cancelled, std::move(result_rx)};
  }
  link.send_json({{"t", protocol::link_kind::warm}});

  // A session still listening for an earlier press is abandoned, so it cannot
  // read the samples of this one.
  if (hearing && hearing->task) hearing->task->cancelled->store(true);
  hearing = HearingSession{std::move(task), clock.now(), std::nullopt, turn, false, arming};
  set_phase(kListening);
  // The look is requested at the press rather than the release, so it can be ready when the words
  // are. on_look accepts it while this turn is still listening.
  look_at(turn, std::nullopt);

  // The hearing stays open without a microphone, and its release then ends as mic_silent because
  // the recording is empty.
  if (!nb.mic) {
    track_problem("no_mic");
    caption("No microphone found. Check Settings.", "error");
    if (nb.shell) nb.shell->show_permission_alert("no-mic");
  }
}

void Controller::await_stt_token(runtime::Clock& clock, SttTokenWatch watch, std::uint64_t seen,
                                 runtime::OneshotSender<std::string> cell, link::Link link) {
  // After 3 s without a token the wait is given up and the cell is dropped unsent.
  std::optional<std::string> token = watch.claim_next(clock, seen, clock.now() + kTokenWait);
  if (!token) return;
  if (!cell.receiver_gone()) cell.send(std::move(*token));
  // The claimed token is used up either way, so another is requested for the next press.
  link.send_json({{"t", protocol::link_kind::stt_token}});
}

void Controller::release(std::uint8_t chord) {
  crashlog::mark_alive("release", clock.now());
  if (!hearing) return;
  HearingSession session = std::move(*hearing);
  hearing.reset();
  bool dictate = chord != 0 || session.dictate;
  std::uint64_t held = elapsed_ms(session.pressed, clock.now());
  set_phase(dictate ? kDictating : kThinking);
  // The number from the press is kept, so a look or transcript that belongs to it still matches.
  turn_state = new_turn(session.turn, dictate ? TurnKind::Dictate : TurnKind::Ask, held, clock);

  if (session.lasso && !dictate) {
    const Lasso& l = *session.lasso;
    // Widened before subtracting so distant corners cannot overflow. A drag from (300, 200) to
    // (100, 260) gives 200 by 60 and a region starting at (100, 200); ending at (100, 210) it is
    // only 10 high, under the minimum of 12, and is ignored.
    std::int64_t w = std::llabs(static_cast<std::int64_t>(l.x1) - l.x0);
    std::int64_t h = std::llabs(static_cast<std::int64_t>(l.y1) - l.y0);
    if (w >= kLassoMin && h >= kLassoMin) {
      PendingTurn& waiting = pending[session.turn];
      // Any full look already here is discarded, and relooked makes on_look drop one still on its
      // way, so the request goes out with the lassoed region.
      waiting.look.reset();
      waiting.relooked = true;
      look_at(session.turn, Region{static_cast<double>(std::min(l.x0, l.x1)),
                                   static_cast<double>(std::min(l.y0, l.y1)),
                                   static_cast<double>(w), static_cast<double>(h)});
    }
  }

  auto task = std::make_shared<std::optional<SessionTask>>(std::move(session.task));
  runtime::Clock* c = &clock;
  // The task copies what it needs instead of holding the controller, and answers through
  // internal_tx.
  spawn([c, task, mic = nb.mic, arming = session.arming, tx = internal_tx, turn = session.turn,
         dictate] { finish_hearing(*c, std::move(*task), mic, arming, tx, turn, dictate); });
}

void Controller::finish_hearing(runtime::Clock& clock, std::optional<SessionTask> task,
                                std::shared_ptr<Microphone> mic, std::uint64_t arming,
                                runtime::Sender<Internal> internal, std::uint32_t turn,
                                bool dictate) {
  std::optional<std::string> text;
  // What was said up to the release reaches the recording before the commit.
  if (mic) mic->catch_up();
  if (task) {
    task->finish.send(std::monostate{});
    // The microphone keeps recording until the transcript is in.
    auto got = task->result.wait_until(clock, clock.now() + kResultWait);
    // With no transcript within 2.5 s text stays empty, and on_heard falls back on the samples.
    if (got) text = std::move(*got);
  }
  std::vector<std::int16_t> pcm;
  if (mic) pcm = mic->finish(arming);
  internal.send(internal::Heard{std::move(text), std::move(pcm), turn, dictate});
}

void Controller::on_heard(internal::Heard heard) {
  if (!turn_state || turn_state->turn != heard.turn) return;
  if (heard.text && has_letter_or_digit(*heard.text)) {
    match_spoken_command(heard.turn, std::move(*heard.text), heard.dictate);
    return;
  }
  // Nothing usable was transcribed, so the sample count decides. None means a silent microphone,
  // 3200 (0.2 s) is too short, and 4800 or more goes to the server for transcription.
  std::size_t samples = heard.pcm.size();
  if (samples == 0) {
    turn_problem(heard.turn, "mic_silent",
                 "The microphone sent nothing. Pick your mic in Settings.", true);
  } else if (samples < kTranscribeFrom) {
    turn_problem(heard.turn, "too_short",
                 "That was too short to hear. Hold the keys while you talk.", false);
  } else if (link.send_json({{"id", heard.turn},
                             {"pcm", text::base64_pcm(heard.pcm)},
                             {"t", protocol::link_kind::transcribe}})) {
    PendingTurn& waiting = pending[heard.turn];
    waiting.transcribing = true;
    waiting.dictate = heard.dictate;
  } else {
    track_problem("server_unreachable");
    fail_turn(heard.turn, "Can't reach the ZOLT server. Is it running?");
  }
}

void Controller::on_blocked(internal::Blocked blocked) {
  // The report may come while the keys are held or after the release, so both states are checked.
  if (hearing && hearing->turn == blocked.turn) cancel_listening();
  if (turn_state && turn_state->turn == blocked.turn) interrupt();
  walk.reset();
  drop_look(blocked.turn);
  set_phase(kIdle);
  emit(protocol::event::error, nlohmann::json::object());
  caption(
      "I can't look at " + blocked.app + ". It's on the blocked list, so nothing was seen or sent.",
      "notice");
}

}  // namespace zolt::controller
