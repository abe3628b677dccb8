/*
 * Collects the named controls of a window from its accessibility tree and orders them by closeness
 * to a point, and supplies a thread on which such slow queries can run with a time limit. walk
 * goes through the tree breadth first within a budget of nodes, depth and time, then sorts and
 * trims what it found. Worker queues jobs for one thread and gives each a cancel flag, of the type
 * walk polls, so a caller that stops waiting can also stop the job.
 */
#include "desktop/uia.h"
#include "foundation/text.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

#include "runtime/thread.h"

namespace zolt::uia::imp {

namespace {

struct RoleKind {
  std::string_view role;
  std::string_view kind;
};

// Accessibility role names and the kind words the backend knows.
constexpr RoleKind kRoles[] = {
    {"push button", "button"},
    {"toggle button", "button"},
    {"push button menu", "button"},
    {"link", "link"},
    {"entry", "edit"},
    {"password text", "edit"},
    {"editbar", "edit"},
    {"check box", "checkbox"},
    {"combo box", "combobox"},
    {"page tab", "tab item"},
    {"radio button", "radio"},
    {"page tab list", "tab"},
    {"slider", "slider"},
    {"menu item", "menu item"},
    {"check menu item", "menu item"},
    {"radio menu item", "menu item"},
    {"menu", "menu item"},
    {"list item", "list item"},
    {"table cell", "list item"},
    {"table row", "list item"},
    {"tree item", "tree item"},
    {"label", "text"},
    {"static", "text"},
    {"tool bar", "pane"},
    {"split pane", "pane"},
};

// Kinds that walk sorts behind all others, however near they are.
bool last_group(const std::string& kind) {
  return kind == "text" || kind == "pane";
}

// Measured to the centre of the frame: for a frame from (10, 40) to (30, 60) the centre is (20,
// 50), and the point (23, 54) is 5 away.
double distance(const Element& e, std::int32_t x, std::int32_t y) {
  double cx = (e.left + e.right) / 2, cy = (e.top + e.bottom) / 2;
  return std::hypot(cx - x, cy - y);
}

}  // namespace

// An empty result means the role has no kind word. The view points at string literals, so it stays
// valid after the call.
std::string_view kind_word(std::string_view role, bool editable) {
  // Plain text and paragraphs are input fields when editable, else text.
  if (role == "text" || role == "paragraph") return editable ? "edit" : "text";
  for (const RoleKind& r : kRoles) {
    if (r.role == role) return r.kind;
  }
  return {};
}

// Breadth first, so when the budget runs out the controls nearest the root have been seen. Running
// out or being cancelled is not an error: what was found so far is still sorted and returned.
std::vector<Element> walk(std::unique_ptr<Node> window, std::int32_t x, std::int32_t y,
                          std::size_t limit, runtime::Clock& clock, const std::atomic<bool>& cancel,
                          const Budget& budget) {
  std::vector<Element> found;
  if (!window) return found;
  std::deque<std::pair<std::unique_ptr<Node>, int>> queue;
  queue.emplace_back(std::move(window), 0);
  const runtime::Instant start = clock.now();
  std::size_t visited = 0;
  while (!queue.empty()) {
    // The node is moved out before pop_front destroys its slot in the queue.
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    if (visited == budget.nodes) break;
    ++visited;
    // Checked once per node, so a single slow query on a node can overrun the time budget.
    if (clock.now() - start > budget.time || cancel.load()) break;

    std::string kind = node->kind();
    if (!kind.empty()) {
      std::string name = text::trim_unicode(node->title());
      if (name.empty()) name = text::trim_unicode(node->description());
      if (name.empty() && kind == "text") name = text::trim_unicode(node->value());
      // Unnamed controls are never listed, so their frame is not asked for.
      std::optional<Frame> frame = name.empty() ? std::nullopt : node->frame();
      if (frame) {
        double w = frame->right - frame->left, h = frame->bottom - frame->top;
        // Drops specks and oversized frames. A NaN size fails these comparisons and is dropped
        // too.
        bool sized = w >= 4 && h >= 4 && w <= 3000 && h <= 2000;
        // The length is in bytes, not characters. A pane left out here still has its children
        // visited.
        bool long_pane = kind == "pane" && name.size() > 40;
        if (sized && !long_pane) {
          found.push_back({std::string(text::cut_chars(name, 80)), std::move(kind), frame->left,
                           frame->top, frame->right, frame->bottom});
        }
      }
    }
    // The window has depth 0, so a depth budget of 2 reaches its grandchildren and no further.
    if (depth < budget.depth) {
      for (auto& child : node->children()) {
        if (child) queue.emplace_back(std::move(child), depth + 1);
      }
    }
  }

  std::stable_sort(found.begin(), found.end(), [&](const Element& a, const Element& b) {
    bool la = last_group(a.role), lb = last_group(b.role);
    // When just one of the two is text or a pane, the other goes first. Equal elements keep the
    // order in which the tree was walked.
    if (la != lb) return lb;
    return distance(a, x, y) < distance(b, x, y);  // false for NaN: counts as equal
  });
  // Trimmed after sorting, so the limit keeps the nearest controls, and text and panes only fill
  // the places left over.
  if (found.size() > limit) found.resize(limit);
  return found;
}

Worker::Worker(std::string name) {
  auto [sender, receiver] = runtime::channel<Task>();
  tasks_.emplace(std::move(sender));
  auto inbox = std::make_shared<runtime::Receiver<Task>>(std::move(receiver));
  // The thread ends when the queue closes, after the job in hand.
  thread_ = runtime::OwnedThread(std::move(name), [inbox](std::stop_token) {
    while (auto task = inbox->recv()) {
      // A task cancelled while still queued is skipped, but done is sent either way.
      if (!task->cancel->load()) task->job(*task->cancel);
      task->done.send(true);
    }
  });
}

// The thread's loop ignores its stop token and ends only when recv finds the queue closed, so the
// sender must go before stop is called.
Worker::~Worker() {
  tasks_.reset();  // closes the queue; the thread ends after its current job
  thread_.stop();
}

// The wait includes time spent queued behind earlier jobs. After false the job may still be
// running, so it must not refer to anything that ends with the caller; the cancel flag is shared
// for the same reason.
bool Worker::run(Job job, runtime::Duration wait, runtime::Clock& clock) {
  auto [done, finished] = runtime::oneshot<bool>();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  tasks_->send(Task{std::move(job), cancel, std::move(done)});
  if (finished.wait_until(clock, clock.now() + wait)) return true;
  cancel->store(true);
  return false;
}

// One worker for the whole process, started on first use, so jobs sent here run one at a time.
Worker& Worker::accessibility() {
  static Worker worker("zolt-uia");
  return worker;
}

}  // namespace zolt::uia::imp
