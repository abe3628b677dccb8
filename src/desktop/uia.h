#pragma once
// What the accessibility interface says about the user's applications: the
// labelled controls of a window, nearest to the pointer first; whether the
// focused control is a password field; the control under a point; a
// fingerprint of the focused control. Read-only.
//
// Every accessibility call runs on one reused worker thread ("zolt-uia"):
// the client library is not thread-safe, and a slow application must never
// leave a pile of threads behind. Callers wait a bounded time; a look that
// overruns is cancelled through its flag and the worker moves on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/channel.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "runtime/thread.h"

namespace zolt::uia::imp {

struct Element {
  std::string name;  // at most 80 characters
  std::string role;  // the kind word
  double left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const Element&) const = default;
};

struct Frame {
  double left = 0, top = 0, right = 0, bottom = 0;
};

// One node of an accessibility tree, as the walk reads it.
class Node {
 public:
  virtual ~Node() = default;
  // The kind word of the node's role, empty when the role gives none.
  virtual std::string kind() = 0;
  virtual std::string title() = 0;
  virtual std::string description() = 0;
  virtual std::string value() = 0;
  virtual std::optional<Frame> frame() = 0;
  virtual std::vector<std::unique_ptr<Node>> children() = 0;
};

struct Budget {
  std::size_t nodes = 2500;
  runtime::Duration time = std::chrono::milliseconds(350);
  int depth = 30;
};

inline constexpr std::size_t kLookLimit = 160;
// How long a screen look waits for the element list.
inline constexpr runtime::Duration kSnapshotWait = std::chrono::milliseconds(700);
// The per-call messaging timeout of the accessibility bus.
inline constexpr int kMessageTimeoutMs = 300;

// The kind word for an accessibility role name ("push button" → "button");
// `editable` tells text areas that take input from static text.
std::string_view kind_word(std::string_view role, bool editable);

// Breadth-first walk from `window` (depth 0) within the budget; the listed
// elements sorted nearest to (x, y) first, text and panes last, cut to
// `limit`. A raised `cancel` ends the walk like an exhausted budget.
std::vector<Element> walk(std::unique_ptr<Node> window, std::int32_t x, std::int32_t y,
                          std::size_t limit, runtime::Clock& clock, const std::atomic<bool>& cancel,
                          const Budget& budget = {});

// A thread that runs jobs one at a time, for as long as it exists.
class Worker {
 public:
  using Job = std::function<void(const std::atomic<bool>& cancel)>;
  explicit Worker(std::string name);
  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

  // Runs `job` on the worker and waits for it until `wait` has passed on
  // `clock`; false when it did not finish in time (its flag is then raised).
  bool run(Job job, runtime::Duration wait, runtime::Clock& clock);

  // Runs `fn` on the worker and hands back its result, or nothing when it did
  // not finish in time. The result slot is shared with the job, so a late job
  // never writes into a caller that has gone.
  template <class T>
  std::optional<T> ask(std::function<T(const std::atomic<bool>&)> fn, runtime::Duration wait,
                       runtime::Clock& clock) {
    auto slot = std::make_shared<std::optional<T>>();
    bool finished =
        run([slot, fn = std::move(fn)](const std::atomic<bool>& cancel) { *slot = fn(cancel); },
            wait, clock);
    if (!finished) return std::nullopt;
    return std::move(*slot);
  }

  // The one worker all accessibility calls share.
  static Worker& accessibility();

 private:
  struct Task {
    Job job;
    std::shared_ptr<std::atomic<bool>> cancel;
    runtime::OneshotSender<bool> done;
  };
  std::optional<runtime::Sender<Task>> tasks_;
  runtime::OwnedThread thread_;
};

// ---- The accessibility interface (uia_atspi.cpp) ------------------------

// The labelled controls of the window with that number (an X window id),
// waiting at most kSnapshotWait.
std::vector<Element> elements(std::int64_t window, std::int32_t x, std::int32_t y,
                              std::size_t limit);
bool focus_is_secure();
std::string label_at(std::int32_t x, std::int32_t y);
std::optional<std::string> focus_signature();
// The focused control's whole text, when it exposes one.
std::optional<std::string> focused_text();
// Selects `length` characters (code points) from `start` in the focused
// control's text; false on any error.
bool select_focused(std::size_t start, std::size_t length);
// Whether assistive technologies are switched on for the session.
bool is_trusted();
// Switches them on (the counterpart of the system's permission prompt).
void request_permissions();

}  // namespace zolt::uia::imp
