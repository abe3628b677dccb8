#pragma once
// What the controller needs from its neighbours, each behind a narrow
// interface so the controller can be driven by a manual clock and fakes.
// Start-up plugs the real modules in.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/edit.h"
#include "desktop/win.h"
#include "engine/controller/controller_messages.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"

namespace zolt::controller {

class TurnContext;

// "zolt://" events to the web views. Emitting only queues the event; a failure
// is the sink's to swallow.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event,
                       const nlohmann::json& payload) = 0;
};

// The voice output's per-turn queue.
class Voice {
 public:
  virtual ~Voice() = default;
  // Accepts audio for this turn only.
  virtual void begin_turn(std::uint32_t turn) = 0;
  // Empties the queue and silences the output at once.
  virtual void stop() = 0;
  // Marks a unit ended; one that got no speech plays `ms` of silence.
  virtual void hold_unit(std::uint32_t turn, std::uint16_t unit, std::uint32_t ms) = 0;
  // The backend has said how many units the turn has.
  virtual void set_total(std::uint32_t turn, std::uint16_t units) = 0;
};

// The microphone. Shared with the task that finishes a turn's listening, so
// both calls must be safe from any thread.
class Microphone {
 public:
  virtual ~Microphone() = default;
  // Clears the recording and starts keeping new samples; answers the
  // arming's number.
  virtual std::uint64_t arm() = 0;
  // Waits a short bounded while until what was captured up to now is in the
  // recording.
  virtual void catch_up() {}
  // Stops keeping samples and hands over the whole recording (16 kHz mono),
  // only while `arming` is the latest arming; otherwise nothing changes and
  // nothing is handed over.
  virtual std::vector<std::int16_t> finish(std::uint64_t arming) = 0;
};

// What one speech-to-text session is given. The session owns these ends; the
// controller keeps the other ones.
struct SttSession {
  // Single-use token cell: holds the token, receives it later, or closes empty.
  runtime::OneshotReceiver<std::string> token;
  // Arrives (or its sender goes away) when the chord was released.
  runtime::OneshotReceiver<std::monostate> finish;
  // Set by the controller to abandon the session.
  std::shared_ptr<std::atomic<bool>> cancelled;
  // The committed transcript, or none.
  runtime::OneshotSender<std::optional<std::string>> result;
  // The backend's zero-retention flag, which a token arriving later may still
  // change; the session reads it when it builds its address.
  std::shared_ptr<const std::atomic<bool>> zero_retention;
};

class SpeechToText {
 public:
  virtual ~SpeechToText() = default;
  // Starts one session as a task of its own and returns at once.
  virtual void start(SttSession session) = 0;
};

struct LookOrder {
  std::uint32_t turn = 0;
  std::optional<Region> region;  // a lassoed region, or the whole display
  bool show_in_recordings = false;
  runtime::Instant started_at;  // the controller's start, for capture times
};

// The screen look. Never waits: the look runs elsewhere and answers with
// Internal::Look or Internal::Blocked on `reply`.
class LookStarter {
 public:
  virtual ~LookStarter() = default;
  virtual void look_at(LookOrder order, runtime::Sender<Internal> reply) = 0;
};

enum class MicAccess { Authorized, NotDetermined, Denied, Restricted };

// Questions about the desktop asked at a press, and window ordering.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual bool screen_capture_works() = 0;
  virtual bool accessibility_trusted() = 0;
  virtual MicAccess microphone_access() = 0;
  // The sensitive-window rules' description of the front window when it is on
  // the blocked list.
  virtual std::optional<std::string> blocked_front_app() = 0;
  // The pointer in global points; none when it cannot be read.
  virtual std::optional<std::pair<double, double>> pointer() = 0;
  // Every overlay window to the front without taking focus.
  virtual void order_overlays_front() = 0;

  // Window questions of the walkthrough and the page watch.
  virtual win::imp::FrontWindow front_window() = 0;
  // The number of the window under the point; 0 when none.
  virtual std::int64_t window_at(std::int32_t x, std::int32_t y) = 0;
  // The accessibility name of the control under the point; empty when none.
  virtual std::string label_at(std::int32_t x, std::int32_t y) = 0;
  virtual bool focus_is_secure() = 0;
  // Synthetic input for the walkthrough's own actions. Short, and run on the
  // controller's thread; failures are not reported.
  virtual void click_at(std::int32_t x, std::int32_t y) = 0;
  virtual void type_text(std::string_view text) = 0;
  // One chord text such as "ctrl+shift+t".
  virtual void press_keys(std::string_view keys) = 0;
  // Hands a link to the desktop's default handler, never to a shell.
  virtual void open_url(std::string_view url) = 0;
  // The display holding the point; none when no display is known.
  virtual std::optional<win::imp::Screen> screen_at(std::int32_t x, std::int32_t y) = 0;

  // Long work, for the blocking pool only.
  // Replaces lines in the editor in front (the editor-fix module).
  virtual edit::FixOutcome apply_fix(unsigned start, unsigned count, std::string_view before,
                                     std::string_view after) = 0;
  // Types a dictated transcript into the focused field; the dictation's
  // result code.
  virtual std::uint8_t dictate(std::string_view text) = 0;
};

// The program's windows.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void open_dashboard() = 0;
  // "accessibility", "microphone", "screen" or "no-mic".
  virtual void show_permission_alert(std::string_view kind) = 0;
  // Empties the current-card slot and hides the "card" window.
  virtual void hide_card_window() = 0;
  // The "card" window to the front without taking focus.
  virtual void order_card_front() = 0;
  // Whether the "card" window exists; nothing is placed without it.
  virtual bool has_card_window() = 0;
  // Frames the "card" window (global points) and shows it without focus.
  virtual void show_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) = 0;
  // Moves the "card" window, shown or not.
  virtual void move_card_window(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) = 0;
  // Fills the current-card slot the card view reads when it loads.
  virtual void store_card(const nlohmann::json& card) = 0;
  // The jobs window to the front, focused on the job.
  virtual void open_jobs(const std::string& job) = 0;
};

// Stored preferences and the sign-in session, read once at start.
class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  // The preference's value; null when missing or unreadable.
  virtual nlohmann::json ui_preference(std::string_view key) = 0;
  // Entries in the stored sign-in session; 0 when unreadable.
  virtual std::size_t session_entries() = 0;
};

struct Neighbours {
  std::shared_ptr<EventSink> events;
  std::shared_ptr<Voice> voice;
  std::shared_ptr<Microphone> mic;  // none when the microphone did not open
  std::shared_ptr<SpeechToText> stt;
  std::shared_ptr<LookStarter> looks;
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Shell> shell;
  std::shared_ptr<SettingsReader> settings;
  std::shared_ptr<TurnContext> context;
  // The configured push-to-talk chord in words ("Ctrl + Alt").
  std::function<std::string()> describe_chord;
  // Runs a short-lived task that may wait (token hand-over, finishing a turn's
  // listening) away from the controller's thread.
  std::function<void(std::function<void()>)> spawn_task;
};

}  // namespace zolt::controller
