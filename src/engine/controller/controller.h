#pragma once
// The assistant's one state machine. One thread owns the Controller record and
// feeds it from six queues and two intervals; every handler runs to the end,
// one at a time, under the step guard, so the record needs no lock. Other
// threads reach it only through its queues.
//
// The handlers are split by concern: controller.cpp (start, run loop, step
// guard, chord dispatch, phase, timers), controller_events.cpp (captions,
// analytics, ending and clearing turns), controller_ptt.cpp (press, release,
// Heard and Blocked), controller_cards.cpp (the card, code fixes, drawings,
// taps and dictation),
// controller_look.cpp, controller_request.cpp, controller_server.cpp,
// controller_playback.cpp and controller_spoken.cpp (the turn pipeline),
// controller_walk.cpp (walkthroughs, pointer and key input) and
// controller_housekeeping.cpp (idle clearing, the tick, the page watch).
#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop/edit.h"
#include "desktop/hotkey_events.h"
#include "engine/audio/played.h"
#include "engine/controller/controller_handle.h"
#include "engine/controller/controller_messages.h"
#include "engine/controller/controller_seams.h"
#include "engine/controller/controller_token.h"
#include "engine/controller/controller_turn.h"
#include "engine/link_handle.h"
#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "runtime/selector.h"
#include "runtime/thread.h"
#include "runtime/timer_heap.h"

namespace zolt::controller {

// The running speech-to-text session, seen from the controller.
struct SessionTask {
  runtime::OneshotSender<std::monostate> finish;
  std::shared_ptr<std::atomic<bool>> cancelled;
  runtime::OneshotReceiver<std::optional<std::string>> result;
};

// Start and current corner of a lasso drawn while listening, in points.
struct Lasso {
  std::int32_t x0 = 0;
  std::int32_t y0 = 0;
  std::int32_t x1 = 0;
  std::int32_t y1 = 0;
};

// Listening in progress, from a press until its release or a cancel.
struct HearingSession {
  std::optional<SessionTask> task;  // none without a microphone
  runtime::Instant pressed;
  std::optional<Lasso> lasso;
  std::uint32_t turn = 0;
  bool dictate = false;
  std::uint64_t arming = 0;  // the microphone's arming for this press
};

// The walkthrough in progress (controller_walk.cpp).
struct Walk {
  std::vector<std::string> steps;  // captions of the steps started so far
  bool waiting = false;            // the step still waits for something
  // What the next step's turn request reports of the walkthrough.
  std::string goal{};       // the user's first request: every step's transcript
  std::string step_goal{};  // the current step's own goal
  std::string expect{};     // "click", "type", "done" or another word
  std::string last_action{};
  bool clicked_on_target = false;
  bool doing = false;
  bool handed_over = false;
  std::optional<capture::Rect> target{};  // global points
  std::vector<std::string> opened{};      // links opened so far, as compared
  std::optional<Action> action{};         // still to perform for this step
  runtime::Instant last_activity{};       // step start or the last hand-over
  std::int64_t window = 0;                // the window it runs in; 0 when none
  bool stray_click_seen = false;
  std::uint8_t misses = 0;  // far clicks in a row, carried across steps
};

// One proposed edit of the fixes card.
struct Fix {
  std::uint32_t line = 0;      // first line, 1-based
  std::uint32_t line_end = 0;  // last line
  std::string why;
  std::string before;              // the lines as the backend saw them
  std::string after;               // the replacement
  std::string status = "pending";  // "pending", "applying", "applied", "skipped", "failed"
  std::string note;                // the failure, "Undone." after an undo, else empty
  std::string applied_text;        // what the last apply pasted; an undo restores from it
  bool operator==(const Fix&) const = default;
};

// The code-fix card (controller_cards.cpp).
struct FixCard {
  std::uint64_t id = 0;          // tells this card's task results from an older card's
  std::optional<Region> anchor;  // the proposal's code on screen
  std::string file;
  std::vector<Fix> fixes;
  std::vector<std::size_t> applied;  // indices in the order applied, for undo
  bool busy = false;                 // a fix task is running
};

// One replacement for the fix task: `before` is what the lines should read now.
struct FixJob {
  std::string before;
  std::size_t index = 0;
  std::uint32_t start = 0;
  std::uint32_t count = 0;
  std::string after;
  bool operator==(const FixJob&) const = default;
};

// Reads one edit of a proposal; none when a required key is missing or wrong.
std::optional<Fix> parse_fix(const nlohmann::json& edit);
// The fix as the card shows it; `n` is its 1-based position.
nlohmann::json fix_json(const Fix& fix, std::size_t n);
// The job that applies the fix, or with `undo` puts its before text back.
FixJob fix_lines(const Fix& fix, std::size_t index, bool undo);
// Indices of the fixes whose status is one of `statuses`.
std::vector<std::size_t> fix_indices_by_status(const std::vector<Fix>& fixes,
                                               std::initializer_list<std::string_view> statuses);
// Height of the fixes card: 96 + 19 a line + 112 a fix, at most 620.
std::int32_t fixes_card_height(const std::vector<Fix>& fixes);
// The release notes as the card lists them: bullets and blank lines gone, at most 8.
std::vector<std::string> whats_new_lines(std::string_view notes);

// Where a card of the size goes beside `anchor` on `display`; a card bigger
// than its display sits 8 points in from the display's left and top edges.
struct CardPlace {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const CardPlace&) const = default;
};
CardPlace place_beside(Region anchor, const win::imp::Screen& display, std::int32_t w,
                       std::int32_t h);

// Runs the jobs in order through `apply` (the editor-fix module): one
// FixResult each, 200 ms between successes, none after a failure; then
// FixesDone. A closed queue drops the messages.
void apply_fixes_task(std::vector<FixJob> jobs, bool undo, std::uint64_t card,
                      runtime::Sender<Internal> tx,
                      const std::function<edit::FixOutcome(const FixJob&)>& apply,
                      const std::function<void(runtime::Duration)>& pause);
// Types a dictated text through `dictate` and reports its result code.
void dictate_task(std::string text, runtime::Sender<Internal> tx,
                  const std::function<std::uint8_t(std::string_view)>& dictate);

// The card window on screen.
struct CardWindow {
  bool visible = false;
  Region rect;       // global points
  std::string mode;  // the "mode" of the payload placed; empty when hidden
};

// The drawing panel on screen, moved by drags: what the overlay reports.
using Drawing = ui::DrawingShown;

// The drawing on screen and what the controller keeps around it.
struct DrawingState {
  std::optional<Drawing> panel;  // as the overlay last reported it
  runtime::Instant since;        // the last drawing activity; the auto-clear counts from it
  bool shown = false;
  bool pinned = false;
  bool save_requested = false;  // a spoken save waits for the rendered drawing
};

// The page watch that keeps marks on their window while it is on screen
// (controller_housekeeping.cpp).
struct PageWatch {
  std::string title;  // cleaned
  std::int64_t window = 0;
  std::int32_t origin_x = 0;
  std::int32_t origin_y = 0;
  runtime::Instant started;
  runtime::Duration visible_idle{};  // visible while the assistant was at rest
  runtime::Instant last_tick;
  std::int32_t last_dx = 0;
  std::int32_t last_dy = 0;
  bool last_visible = true;
  std::optional<bool> pending;  // a change seen once, waiting for a second tick
};

// A job notice waiting for an idle moment.
struct TapItem {
  std::string job;
  std::string line;  // spoken
  std::string summary;
};

// The receiving ends that start-up creates and hands over.
struct Queues {
  runtime::Receiver<hotkey::Chord> chord;
  runtime::Receiver<hotkey::Input> input;
  runtime::Receiver<nlohmann::json> server;
  runtime::Receiver<Played> played;
};

struct Options {
  runtime::Clock* clock = nullptr;  // the system clock when null
  // Uniform index below n for the selection's start; a seeded generator when empty.
  std::function<std::size_t(std::size_t)> pick_start;
  bool start_watchdog = true;
};

// Whether text holds at least one letter or digit in Unicode's sense.
bool has_letter_or_digit(std::string_view text);

// Walkthrough rules (controller_walk.cpp).
// A control whose click the user makes: buying, sending, deleting, signing in.
bool is_consequential(std::string_view label);
// Web links and the app links the walkthrough may open.
bool is_openable_url(std::string_view url);
// Within 14 points of the rectangle's edges, edges included.
bool near_rect_tight(double x, double y, const capture::Rect& rect);
// Within 60 points; every point is near a missing rectangle.
bool near_rect_wide(double x, double y, const std::optional<capture::Rect>& rect);
// Wall-clock milliseconds since the Unix epoch; 0 before it.
std::uint64_t now_ms();

class Controller;

// The thread running the controller. Its body owns the controller, which goes
// once the loop has stopped; stop() asks for that and joins.
using ControllerTask = runtime::OwnedThread;

struct Started {
  ControllerHandle handle;
  ControllerTask task;
};

class Controller {
 public:
  Controller(Neighbours neighbours, link::Link link, Queues queues, Options options = {});
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Builds the record and runs it on a thread of its own.
  static Started start(Neighbours neighbours, link::Link link, Queues queues, Options options = {});

  ControllerHandle handle() const { return handle_; }

  // The run loop, until `stop` is requested.
  void run(std::stop_token stop);
  // One selection without waiting; the label of the branch that ran, if any.
  std::optional<std::string_view> poll_once();
  // Runs one handler under the watchdog label and the panic guard.
  void run_step(const char* label, const std::function<void()>& handler);

  // Branch handlers.
  void on_chord(hotkey::Chord chord);
  void on_input(hotkey::Input input);
  void on_server(nlohmann::json message);
  void on_played(Played played);
  void on_ui(Ui message);
  void on_internal(Internal message);
  void on_tick();
  void watch_page();
  // Keeps the marks on `front` while it stays on screen.
  void start_page_watch(const win::imp::FrontWindow& front);

  // Stores the phase and emits "zolt://phase", on every call.
  void set_phase(std::uint8_t phase);

  // Timer tasks: each sends its message once its delay has passed.
  void act_timer(std::uint32_t turn);
  void idle_timer(std::uint32_t turn);
  void step_timer(std::uint32_t turn, std::uint64_t ms);
  void clear_timer(std::uint32_t turn, std::uint64_t ms);
  void card_timeout_timer(std::string job);

  // Events and turn endings.
  void emit(std::string_view event, const nlohmann::json& payload);
  void caption(std::string_view text, std::string_view kind);
  void track(std::string_view event, nlohmann::json props);
  void track_problem(std::string_view reason);
  void clear_marks(bool keep_drawing, bool keep_marks);
  void cancel_listening();
  void finish_metrics(TurnState state, std::string_view outcome);
  void say(std::string text);
  void fail_turn(std::uint32_t turn, std::string_view message);
  void turn_problem(std::uint32_t turn, std::string_view reason, std::string_view message,
                    bool is_error);
  void interrupt();
  void go_home(std::optional<std::string> message);
  void schedule_step(std::uint64_t delay_ms);

  // The card (controller_cards.cpp).
  void hide_card();
  void show_card(const nlohmann::json& payload, std::int32_t w, std::int32_t h,
                 std::optional<Region> anchor);
  void place_card(const nlohmann::json& payload, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h);
  void show_fixes_card(bool place);
  void show_drawing_card(const nlohmann::json& payload);
  void fix_action(std::optional<std::size_t> index, std::string_view action);
  void mark_shown(std::uint32_t turn);
  void whats_new(const ui::WhatsNew& notes);

  // The push-to-talk turn.
  void talk_pressed();
  void release(std::uint8_t chord);
  void look_at(std::uint32_t turn, std::optional<Region> region);
  void on_heard(internal::Heard heard);
  void on_blocked(internal::Blocked blocked);
  void match_spoken_command(std::uint32_t turn, std::string text, bool dictate);

  // The turn request and its answer.
  void ask(std::uint32_t turn);
  void send_turn(std::uint32_t turn, std::string transcript, Look look,
                 std::optional<nlohmann::json> walk_state);
  void on_turn_message(std::uint32_t turn, std::string_view kind, const nlohmann::json& message);
  // Walkthrough steps, fix cards and waiting taps, reached when a unit plays.
  void start_walk_step(WalkUnit unit, std::string caption);
  void open_fix_card(Proposal proposal);
  void deliver_taps();
  // Types a dictated text into the focused field, on the blocking pool.
  void start_dictation(std::string text);

  // Internal arms whose modules come later.
  void on_look(internal::Look look);
  void on_step(internal::Step step);
  void on_act(internal::Act act);
  void on_dictated(internal::Dictated dictated);
  void on_idle(internal::Idle idle);
  void on_fix_result(internal::FixResult result);
  void on_fixes_done(internal::FixesDone done);

  // Waits at most 3 s for the backend's answer to a token request and hands the
  // token to the session that asked, when that press is still the latest.
  static void await_stt_token(runtime::Clock& clock, SttTokenWatch watch, std::uint64_t seen,
                              runtime::OneshotSender<std::string> cell, link::Link link);
  // Ends a turn's listening: the session's transcript (at most 2.5 s) and the
  // microphone's samples, reported as Internal::Heard.
  static void finish_hearing(runtime::Clock& clock, std::optional<SessionTask> task,
                             std::shared_ptr<Microphone> mic, std::uint64_t arming,
                             runtime::Sender<Internal> internal, std::uint32_t turn, bool dictate);

  // The record. Only the owning thread touches it.
  Neighbours nb;
  link::Link link;
  runtime::Clock& clock;
  std::optional<TurnState> turn_state;
  std::optional<Walk> walk;
  std::optional<FixCard> fix_card;
  std::optional<HearingSession> hearing;
  std::vector<TapItem> taps;
  CardWindow card;
  DrawingState drawing;
  std::optional<PageWatch> page_watch;
  runtime::Instant started_at;
  SttTokenWatch stt_token;
  // The backend's zero-retention flag for speech-to-text, from its stt_token
  // messages; every session is handed the cell and reads it for its address.
  std::shared_ptr<std::atomic<bool>> zero_retention;
  std::shared_ptr<std::atomic<std::uint8_t>> phase;
  std::shared_ptr<runtime::Waker> phase_changed;
  std::shared_ptr<Metrics> metrics;
  std::shared_ptr<std::atomic<bool>> signed_in;
  std::shared_ptr<std::atomic<bool>> paused;
  std::shared_ptr<std::atomic<bool>> show_in_recordings;
  runtime::Sender<Internal> internal_tx;
  std::map<std::uint32_t, PendingTurn> pending;  // by turn number
  std::uint32_t turn_counter = 1;
  bool first_press_tracked = false;
  bool dictating_by_tap = false;
  std::uint64_t fix_cards = 0;  // fix cards opened so far: the next card's id

 private:
  Controller(Neighbours neighbours, link::Link link, Queues queues, Options options,
             std::pair<runtime::Sender<Ui>, runtime::Receiver<Ui>> ui,
             std::pair<runtime::Sender<Internal>, runtime::Receiver<Internal>> internal);
  void recover(const char* label);
  // Hands a waiting task to the neighbours' spawner (a thread of its own without one).
  void spawn(std::function<void()> task);
  // Drops the listening session so it can send nothing more, and stops the
  // microphone, throwing its samples away. Answers the session's turn.
  std::optional<std::uint32_t> abandon_hearing();
  // Drops the look kept for a turn, and the turn's record once nothing is left.
  void drop_look(std::uint32_t turn);
  // Parts of the answer's handling (controller_server.cpp).
  void on_transcript(std::uint32_t turn, const nlohmann::json& message);
  // Stops waiting for a turn's server-side transcript; answers its dictate
  // flag when the turn was waiting for one.
  std::optional<bool> end_transcribing(std::uint32_t turn);
  void on_unit(TurnState& state, const nlohmann::json& message);
  void on_link(const nlohmann::json& message);
  void send_off(const TurnState& state);

  Queues queues_;
  runtime::Receiver<Ui> ui_rx_;
  runtime::Receiver<Internal> internal_rx_;
  ControllerHandle handle_;
  runtime::TimerHeap timers_;
  std::unique_ptr<runtime::Selector> selector_;
  bool start_watchdog_ = true;
};

}  // namespace zolt::controller
