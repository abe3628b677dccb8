// Accessibility through AT-SPI2. Every call here runs on the shared worker
// thread: the client library keeps caches without locks, so it is set up on
// that thread with a private main context that only the worker iterates.
#include <atspi/atspi.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <deque>

#include "desktop/uia.h"
#include "desktop/win.h"
#include "foundation/text.h"

namespace zolt::uia::imp {

namespace {

// How long the other calls wait for the worker: one walk that is already
// running (its own budget) plus a few bus calls.
constexpr runtime::Duration kCallWait = std::chrono::milliseconds(1500);

// Deleter that gives back one GObject reference, so a Ref must be built from a reference its
// holder owns. Borrowed pointers need a g_object_ref first, as element_at does.
struct Unref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;
using Accessible = Ref<AtspiAccessible>;

// Deleter for memory that GLib allocated: strings and the rectangle that frame_of receives.
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};

// Takes a GLib string and the error of the call that made it; a failed call
// counts as an empty text.
std::string take(gchar* text, GError* error) {
  // Takes ownership before the error is looked at, so the text is freed on both ways out.
  std::unique_ptr<gchar, GFree> hold(text);
  if (error != nullptr) {
    g_error_free(error);
    return {};
  }
  return text != nullptr ? std::string(text) : std::string();
}

// Sets the library up once, on the worker, and lets it handle the bus
// messages that arrived since the last call (cache updates).
void ready() {
  // The static runs this setup on the first call only. The context is handed to the library before
  // atspi_init and is kept for the life of the process, since later calls go on iterating it.
  static GMainContext* context = [] {
    GMainContext* c = g_main_context_new();
    atspi_set_main_context(c);
    atspi_init();
    atspi_set_timeout(kMessageTimeoutMs, kMessageTimeoutMs);
    return c;
  }();
  // FALSE keeps the iteration from blocking: the loop ends once nothing is pending. The cap of
  // 1000 rounds stops a steady stream of messages from holding the worker here.
  for (int i = 0; i < 1000 && g_main_context_iteration(context, FALSE); ++i) {
  }
}

// An unnamed object and a failed call look alike to the caller: both give an empty string.
std::string name_of(AtspiAccessible* a) {
  GError* e = nullptr;
  gchar* t = atspi_accessible_get_name(a, &e);
  return take(t, e);
}

std::string description_of(AtspiAccessible* a) {
  GError* e = nullptr;
  gchar* t = atspi_accessible_get_description(a, &e);
  return take(t, e);
}

// The error is tested before the role is used, because a failed call has no meaningful role. The
// empty string it gives then matches none of the role names compared in this file.
std::string role_name_of(AtspiAccessible* a) {
  GError* e = nullptr;
  AtspiRole role = atspi_accessible_get_role(a, &e);
  if (e != nullptr) {
    g_error_free(e);
    return {};
  }
  std::unique_ptr<gchar, GFree> name(atspi_role_get_name(role));
  return name ? std::string(name.get()) : std::string();
}

// False also when the state set cannot be had, so a caller cannot tell "not set" from "unknown".
bool has_state(AtspiAccessible* a, AtspiStateType state) {
  Ref<AtspiStateSet> set(atspi_accessible_get_state_set(a));
  return set && atspi_state_set_contains(set.get(), state);
}

// Screen rectangle turned from position and size into edges: x 100, y 50, width 80, height 20
// becomes 100, 50, 180, 70. Negative sizes count as no frame, zero sizes are kept. The sums are
// made in double, so large coordinates cannot overflow an int.
std::optional<Frame> frame_of(AtspiAccessible* a) {
  Ref<AtspiComponent> component(atspi_accessible_get_component_iface(a));
  if (!component) return std::nullopt;
  GError* e = nullptr;
  AtspiRect* r = atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &e);
  std::unique_ptr<AtspiRect, GFree> hold(r);
  if (e != nullptr) {
    g_error_free(e);
    return std::nullopt;
  }
  if (r == nullptr || r->width < 0 || r->height < 0) return std::nullopt;
  return Frame{double(r->x), double(r->y), double(r->x) + r->width, double(r->y) + r->height};
}

// Null at the top of the tree and also when the call fails; climbing loops stop on either.
Accessible parent_of(AtspiAccessible* a) {
  GError* e = nullptr;
  Accessible parent(atspi_accessible_get_parent(a, &e));
  if (e != nullptr) g_error_free(e);
  return parent;
}

// Children in index order. A failed count gives an empty list and a child that cannot be read is
// left out, so a position in the list need not equal the child's index in the application.
std::vector<Accessible> children_of(AtspiAccessible* a) {
  std::vector<Accessible> list;
  GError* e = nullptr;
  gint count = atspi_accessible_get_child_count(a, &e);
  if (e != nullptr) {
    g_error_free(e);
    return list;
  }
  for (gint i = 0; i < count; ++i) {
    Accessible child(atspi_accessible_get_child_at_index(a, i, &e));
    if (e != nullptr) {
      // The same error pointer goes into the next round, and GLib requires it to be null on entry.
      g_clear_error(&e);
      continue;
    }
    if (child) list.push_back(std::move(child));
  }
  return list;
}

// Lets walk() read a live AT-SPI object through the Node interface. Nothing is fetched up front:
// each getter queries the library when called, so nodes belong on the worker thread, after
// ready().
class AtspiNode final : public Node {
 public:
  explicit AtspiNode(Accessible a) : a_(std::move(a)) {}
  std::string kind() override {
    role_ = role_name_of(a_.get());
    // The editable state costs a further query, so it is asked only for the two roles where it
    // decides the kind word.
    bool maybe_edit = role_ == "text" || role_ == "paragraph";
    return std::string(kind_word(role_, maybe_edit && has_state(a_.get(), ATSPI_STATE_EDITABLE)));
  }
  std::string title() override { return name_of(a_.get()); }
  std::string description() override { return description_of(a_.get()); }
  // The whole text, from offset 0 to the end (-1). Objects without a text interface and failed
  // calls both give an empty value.
  std::string value() override {
    Ref<AtspiText> text(atspi_accessible_get_text_iface(a_.get()));
    if (!text) return {};
    GError* e = nullptr;
    gchar* t = atspi_text_get_text(text.get(), 0, -1, &e);
    return take(t, e);
  }
  std::optional<Frame> frame() override { return frame_of(a_.get()); }
  std::vector<std::unique_ptr<Node>> children() override {
    std::vector<std::unique_ptr<Node>> list;
    for (auto& child : children_of(a_.get())) {
      list.push_back(std::make_unique<AtspiNode>(std::move(child)));
    }
    return list;
  }

 private:
  Accessible a_;
  std::string role_;
};

// Finds the application by process id among the children of desktop 0. An application whose id
// cannot be read is skipped rather than ending the search.
Accessible application_of(std::int32_t pid) {
  // A row's pid is 0 unless it was filled in, so such a window matches no application.
  if (pid <= 0) return nullptr;
  Accessible desktop(atspi_get_desktop(0));
  if (!desktop) return nullptr;
  for (auto& app : children_of(desktop.get())) {
    GError* e = nullptr;
    guint app_pid = atspi_accessible_get_process_id(app.get(), &e);
    if (e != nullptr) {
      g_error_free(e);
      continue;
    }
    // `app` refers to an element of the list, so the reference has to be moved out explicitly; a
    // unique_ptr cannot be copied.
    if (static_cast<std::int32_t>(app_pid) == pid) return std::move(app);
  }
  return nullptr;
}

// The application's active window, else the one with the row's title, else
// its first.
Accessible window_of(AtspiAccessible* app, const std::string& title) {
  // Activity outranks the title: with windows "A" and an active "B", a row titled "A" still gets
  // "B". The second pass runs only when no window is active.
  std::vector<Accessible> windows = children_of(app);
  for (auto& w : windows) {
    if (has_state(w.get(), ATSPI_STATE_ACTIVE)) return std::move(w);
  }
  for (auto& w : windows) {
    // An empty title is no evidence: without this test it would match the first unnamed window.
    if (!title.empty() && name_of(w.get()) == title) return std::move(w);
  }
  return windows.empty() ? nullptr : std::move(windows.front());
}

// Looks the number up in a fresh window list; nothing when the window has gone since the caller
// learned its number.
std::optional<win::imp::Row> row_with(std::int64_t number) {
  for (auto& row : win::imp::rows()) {
    if (row.number == number) return row;
  }
  return std::nullopt;
}

// The focused control of the front application: there is no system-wide
// focus query, so the active window is searched within the walk's budget.
Accessible focused_element(runtime::Clock& clock, const std::atomic<bool>& cancel) {
  std::optional<win::imp::Row> front;
  // Rows come front to back, so the first one on layer 0 is the front application window; panels
  // and other layers are passed over.
  for (auto& row : win::imp::rows()) {
    if (row.layer == 0) {
      front = row;
      break;
    }
  }
  if (!front) return nullptr;
  Accessible app = application_of(front->pid);
  if (!app) return nullptr;
  Accessible window = window_of(app.get(), front->title);
  if (!window) return nullptr;
  const Budget budget;
  // Time is counted from here, after the application and window were found, so those lookups are
  // not charged to the budget.
  const runtime::Instant start = clock.now();
  std::deque<std::pair<Accessible, int>> queue;
  queue.emplace_back(std::move(window), 0);
  // Breadth-first, at most 2500 nodes. If both a container and something inside it report focus,
  // the container is reached first and is the answer.
  for (std::size_t visited = 0; !queue.empty() && visited < budget.nodes; ++visited) {
    // Moved out before pop_front, which destroys the queue's entry.
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    // Checked once per node. Running out of time or being cancelled ends in the same null answer
    // as a window without focus.
    if (clock.now() - start > budget.time || cancel.load()) break;
    if (has_state(node.get(), ATSPI_STATE_FOCUSED)) return std::move(node);
    // A node at depth 30 is still tested for focus itself, but its children are not queued.
    if (depth >= budget.depth) continue;
    for (auto& child : children_of(node.get()))
      queue.emplace_back(std::move(child), depth + 1);
  }
  return nullptr;
}

// Trimming comes before the emptiness test, so a name made only of blanks falls back to the
// description.
std::string label(AtspiAccessible* a) {
  std::string name = text::trim_ascii(name_of(a));
  if (name.empty()) name = text::trim_ascii(description_of(a));
  return name;
}

// The deepest element under the point, starting from the window.
Accessible element_at(AtspiAccessible* window, std::int32_t x, std::int32_t y) {
  // Takes a reference of its own, because `current` is replaced on the way down while the caller
  // keeps its window.
  Accessible current(static_cast<AtspiAccessible*>(g_object_ref(window)));
  for (int depth = 0; depth < Budget{}.depth; ++depth) {
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(current.get()));
    if (!component) break;
    GError* e = nullptr;
    Accessible inner(atspi_component_get_accessible_at_point(component.get(), x, y,
                                                             ATSPI_COORD_TYPE_SCREEN, &e));
    if (e != nullptr) g_error_free(e);
    // An object that answers with itself has nothing deeper at this point; going on would only
    // repeat the question up to the depth limit. A failed call leaves `inner` null and keeps the
    // last element reached.
    if (!inner || inner.get() == current.get()) break;
    current = std::move(inner);
  }
  return current;
}

// Whole numbers without a decimal point, so the signature does not depend on the locale's decimal
// sign: 180.0 becomes "180".
std::string format_number(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.0f", v);
  return buffer;
}

// Calls the properties interface of the session's accessibility bus service, blocking the calling
// thread for up to 1000 ms rather than using the worker. Null on any failure, including a reply
// that is not of type `reply`; otherwise the caller owns the reply and must unref it.
GVariant* a11y_status_call(const char* method, GVariant* args, const GVariantType* reply) {
  std::unique_ptr<GDBusConnection, Unref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return nullptr;
  return g_dbus_connection_call_sync(bus.get(), "org.a11y.Bus", "/org/a11y/bus",
                                     "org.freedesktop.DBus.Properties", method, args, reply,
                                     G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
}

}  // namespace

// The window list is read on the caller's thread; only the accessibility part goes to the worker.
// The row is captured by value because a job that overruns may still be running after this
// function has returned.
std::vector<Element> elements(std::int64_t window, std::int32_t x, std::int32_t y,
                              std::size_t limit) {
  // 0 is what window_at answers when no window lies under the point.
  if (window == 0) return {};
  std::optional<win::imp::Row> row = row_with(window);
  if (!row || row->pid <= 0) return {};
  auto& clock = runtime::SystemClock::instance();
  auto found = Worker::accessibility().ask<std::vector<Element>>(
      [row = *row, x, y, limit](const std::atomic<bool>& cancel) {
        ready();
        Accessible app = application_of(row.pid);
        if (!app) return std::vector<Element>{};
        Accessible top = window_of(app.get(), row.title);
        if (!top) return std::vector<Element>{};
        // The walk's own time budget of 350 ms lies within the 700 ms wait, which leaves the rest
        // for finding the application and its window.
        return walk(std::make_unique<AtspiNode>(std::move(top)), x, y, limit,
                    runtime::SystemClock::instance(), cancel);
      },
      kSnapshotWait, clock);
  return found.value_or(std::vector<Element>{});
}

// False also stands for a timeout, no focused control found and a role that could not be read, so
// it means "not seen to be a password field".
bool focus_is_secure() {
  auto& clock = runtime::SystemClock::instance();
  auto secure = Worker::accessibility().ask<bool>(
      [](const std::atomic<bool>& cancel) {
        ready();
        Accessible focus = focused_element(runtime::SystemClock::instance(), cancel);
        return focus && role_name_of(focus.get()) == "password text";
      },
      kCallWait, clock);
  return secure.value_or(false);
}

// Joins the labels of the element under the point and of its two nearest ancestors, innermost
// first.
std::string label_at(std::int32_t x, std::int32_t y) {
  // The topmost window of another process under the point: the program's own
  // overlays cover every display and are never what the user points at.
  std::optional<win::imp::Row> under;
  const auto self = static_cast<std::int32_t>(getpid());
  for (auto& row : win::imp::rows()) {
    if (row.pid == self) continue;
    if (row.left <= x && x < row.right && row.top <= y && y < row.bottom) {
      under = row;
      break;
    }
  }
  if (!under) return {};
  auto& clock = runtime::SystemClock::instance();
  auto text = Worker::accessibility().ask<std::string>(
      [row = *under, x, y](const std::atomic<bool>&) {
        ready();
        Accessible app = application_of(row.pid);
        if (!app) return std::string();
        Accessible top = window_of(app.get(), row.title);
        if (!top) return std::string();
        Accessible at = element_at(top.get(), x, y);
        std::string joined;
        // Unlabelled levels use up a round too: a "Save" button in an unnamed panel in a window
        // "Editor" gives "Save / Editor", and nothing above the window is asked.
        for (int i = 0; i < 3 && at; ++i) {
          if (std::string l = label(at.get()); !l.empty()) {
            joined += joined.empty() ? "" : " / ";
            joined += text::cut_chars(l, 80);
          }
          at = parent_of(at.get());
        }
        return joined;
      },
      kCallWait, clock);
  return text.value_or(std::string());
}

// Role, name, id and frame joined by bars, such as "text|Search||100,50,180,70" for a field
// without an id. Moving or resizing the control changes the signature, and a control without a
// frame is given zeros.
std::optional<std::string> focus_signature() {
  auto& clock = runtime::SystemClock::instance();
  auto text = Worker::accessibility().ask<std::optional<std::string>>(
      [](const std::atomic<bool>& cancel) -> std::optional<std::string> {
        ready();
        Accessible focus = focused_element(runtime::SystemClock::instance(), cancel);
        if (!focus) return std::nullopt;
        Frame f = frame_of(focus.get()).value_or(Frame{});
        GError* e = nullptr;
        gchar* id = atspi_accessible_get_accessible_id(focus.get(), &e);
        return role_name_of(focus.get()) + "|" +
               std::string(text::cut_chars(name_of(focus.get()), 60)) + "|" + take(id, e) + "|" +
               format_number(f.left) + "," + format_number(f.top) + "," + format_number(f.right) +
               "," + format_number(f.bottom);
      },
      kCallWait, clock);
  // Two layers of optional are flattened: a timeout and a missing focus both answer nothing.
  return text.value_or(std::nullopt);
}

std::optional<std::string> focused_text() {
  auto& clock = runtime::SystemClock::instance();
  auto text = Worker::accessibility().ask<std::optional<std::string>>(
      [](const std::atomic<bool>& cancel) -> std::optional<std::string> {
        ready();
        Accessible focus = focused_element(runtime::SystemClock::instance(), cancel);
        if (!focus) return std::nullopt;
        Ref<AtspiText> iface(atspi_accessible_get_text_iface(focus.get()));
        if (!iface) return std::nullopt;
        GError* e = nullptr;
        gchar* t = atspi_text_get_text(iface.get(), 0, -1, &e);
        // take() is not used here: it would turn a failed call into an empty text, and callers
        // must be able to tell that from a field that is really empty.
        std::unique_ptr<gchar, GFree> hold(t);
        if (e != nullptr) {
          g_error_free(e);
          return std::nullopt;
        }
        return t != nullptr ? std::string(t) : std::string();
      },
      kCallWait, clock);
  return text.value_or(std::nullopt);
}

bool select_focused(std::size_t start, std::size_t length) {
  auto& clock = runtime::SystemClock::instance();
  auto done = Worker::accessibility().ask<bool>(
      [start, length](const std::atomic<bool>& cancel) {
        ready();
        Accessible focus = focused_element(runtime::SystemClock::instance(), cancel);
        if (!focus) return false;
        Ref<AtspiText> iface(atspi_accessible_get_text_iface(focus.get()));
        if (!iface) return false;
        // The end offset is exclusive: start 3 and length 4 select offsets 3 up to 7.
        auto from = static_cast<gint>(start), to = static_cast<gint>(start + length);
        GError* e = nullptr;
        // Replaces selection number 0, the first one, when the field already has it.
        gboolean set = atspi_text_set_selection(iface.get(), 0, from, to, &e);
        // Only clears the error for the second attempt; the outcome of this first one is judged by
        // `set`.
        if (e != nullptr) g_clear_error(&e);
        // A field without any selection yet may only take a new one.
        if (!set) set = atspi_text_add_selection(iface.get(), from, to, &e);
        if (e != nullptr) {
          g_error_free(e);
          return false;
        }
        return set != FALSE;
      },
      kCallWait, clock);
  return done.value_or(false);
}

bool is_trusted() {
  GVariant* reply = a11y_status_call("Get", g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                                     G_VARIANT_TYPE("(v)"));
  if (reply == nullptr) return false;
  GVariant* value = nullptr;
  // Unpacking "(v)" hands out a new reference, so both the value and the reply are released below.
  g_variant_get(reply, "(v)", &value);
  // The type is tested first because g_variant_get_boolean accepts nothing but a boolean.
  bool enabled = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                 g_variant_get_boolean(value);
  if (value != nullptr) g_variant_unref(value);
  g_variant_unref(reply);
  return enabled;
}

// The outcome is not reported; is_trusted() reads the same property back.
void request_permissions() {
  GVariant* reply = a11y_status_call(
      "Set", g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
      nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  // Screen capture needs no grant on X11.
}

}  // namespace zolt::uia::imp
