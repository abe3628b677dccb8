// The X11 CLIPBOARD selection. What the program offers is served by a thread
// of its own ("zolt-clipboard") with its own connection and an unmapped
// window, for as long as the program owns the selection; reads open a
// connection on the calling thread, so the program can read what it serves.
// Data is kept as bytes with lengths throughout: the marker holds NULs.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "desktop/edit.h"
#include "desktop/win_x11.h"
#include "runtime/thread.h"

namespace zolt::edit {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReadLimit{1000};
// Saving every target stops starting new reads after this, so an owner that
// answers slowly cannot hold a fix up for long.
constexpr milliseconds kSaveBudget{3000};
// A transfer in pieces that its requestor stopped taking is dropped.
constexpr milliseconds kTransferIdle{5000};
constexpr std::size_t kMaxChunk = 256 * 1024;

const char* const kTextTargets[] = {"UTF8_STRING", "STRING", "text/plain;charset=utf-8"};
// Targets that are requests about the selection rather than its data.
const std::set<std::string> kMetaTargets = {"TARGETS",         "MULTIPLE", "TIMESTAMP",
                                            "SAVE_TARGETS",    "DELETE",   "INSERT_SELECTION",
                                            "INSERT_PROPERTY", "LENGTH"};

Atom atom(Display* d, const char* name) {
  return XInternAtom(d, name, False);
}

std::string atom_name(Display* d, Atom a) {
  char* name = a != None ? XGetAtomName(d, a) : nullptr;
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

std::size_t chunk_size(Display* d) {
  long units = XExtendedMaxRequestSize(d);
  if (units == 0) units = XMaxRequestSize(d);
  auto bytes = static_cast<std::size_t>(units) * 4;
  return std::min(kMaxChunk, bytes > 1024 ? bytes - 1024 : bytes);
}

// Waits for the next event on `d` that `match` accepts, until `deadline`.
template <class Match>
bool next_event(Display* d, XEvent& event, Clock::time_point deadline, Match match) {
  for (;;) {
    while (XPending(d) > 0) {
      XNextEvent(d, &event);
      if (match(event)) return true;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd fd{ConnectionNumber(d), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<long>(left, 50)));
  }
}

// ---- Reading -------------------------------------------------------------

struct Reply {
  Atom type = None;
  int format = 0;
  std::string bytes;
};

// Reads and deletes the property, in pieces; none when it is missing.
std::optional<Reply> take_property(Display* d, Window w, Atom property, std::size_t limit) {
  Reply reply;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, offset, 1 << 16, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success) {
      return std::nullopt;
    }
    std::unique_ptr<unsigned char, int (*)(void*)> hold(data, XFree);
    if (type == None) return std::nullopt;
    reply.type = type;
    reply.format = format;
    // Xlib hands 32-bit items as longs.
    std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    if (data != nullptr) reply.bytes.append(reinterpret_cast<char*>(data), items * unit);
    if (reply.bytes.size() > limit) return std::nullopt;
    if (after == 0) break;
    offset += static_cast<long>(items * static_cast<unsigned long>(format) / 32);
  }
  XDeleteProperty(d, w, property);
  XFlush(d);
  return reply;
}

// A connection and an unmapped window to receive the selection on.
class Reader {
 public:
  Reader() : display_(win::x11::open_display()) {
    if (!display_) return;
    Display* d = display_.get();
    XSetWindowAttributes attrs{};
    attrs.event_mask = PropertyChangeMask;
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, CWEventMask, &attrs);
    clipboard_ = atom(d, "CLIPBOARD");
    property_ = atom(d, "ZOLT_CLIPBOARD");
    incr_ = atom(d, "INCR");
  }
  ~Reader() {
    if (display_ && window_ != 0) XDestroyWindow(display_.get(), window_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  bool ok() const { return display_ && window_ != 0; }
  Display* display() const { return display_.get(); }
  bool owned() const { return XGetSelectionOwner(display_.get(), clipboard_) != None; }

  // The owner's conversion to `target`, within kReadLimit and `limit` bytes.
  std::optional<Reply> convert(Atom target, std::size_t limit) {
    Display* d = display_.get();
    const auto deadline = Clock::now() + kReadLimit;
    XDeleteProperty(d, window_, property_);
    XConvertSelection(d, clipboard_, target, property_, window_, CurrentTime);
    XFlush(d);
    XEvent event;
    bool notified = next_event(d, event, deadline, [&](const XEvent& e) {
      // A late answer to an earlier read names another target.
      return e.type == SelectionNotify && e.xselection.requestor == window_ &&
             e.xselection.selection == clipboard_ && e.xselection.target == target;
    });
    if (!notified || event.xselection.property == None) return std::nullopt;
    std::optional<Reply> reply = take_property(d, window_, property_, limit);
    if (!reply || reply->type != incr_) return reply;

    // In pieces: each new value of the property is the next one, an empty
    // one ends it. Deleting the INCR property (above) asked for the first.
    Reply whole;
    for (;;) {
      bool arrived = next_event(d, event, deadline, [&](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ &&
               e.xproperty.atom == property_ && e.xproperty.state == PropertyNewValue;
      });
      if (!arrived) return std::nullopt;
      std::optional<Reply> piece = take_property(d, window_, property_, limit);
      if (!piece) return std::nullopt;
      if (piece->bytes.empty()) return whole;
      whole.type = piece->type;
      whole.format = piece->format;
      whole.bytes += piece->bytes;
      if (whole.bytes.size() > limit) return std::nullopt;
    }
  }

 private:
  win::x11::DisplayPtr display_;
  Window window_ = 0;
  Atom clipboard_ = None, property_ = None, incr_ = None;
};

// ---- Serving -------------------------------------------------------------

using Bytes = std::shared_ptr<const std::string>;

// A transfer in pieces to one requestor.
struct Transfer {
  Window requestor;
  Atom property, type;
  Bytes data;
  std::size_t sent = 0;
  bool done = false;
  Clock::time_point last;
};

XIOErrorHandler g_previous_io = nullptr;
std::atomic<Display*> serving_ = nullptr;

int on_io_error(Display* d) {
  if (d == serving_.load()) return 0;
  return g_previous_io != nullptr ? g_previous_io(d) : 0;
}

class Server {
 public:
  // Never destroyed: its thread may be serving while the process ends.
  static Server& instance() {
    static auto* server = new Server;
    return *server;
  }

  // Offers the targets as the program's (none gives the clipboard up);
  // false when that failed.
  bool offer(const std::vector<ClipItem>& targets) {
    auto command = std::make_shared<Command>();
    command->release = targets.empty();
    for (const ClipItem& item : targets) {
      command->targets.push_back(
          {item.target, item.type, std::make_shared<const std::string>(item.bytes)});
    }
    std::future<bool> answer = command->done.get_future();
    {
      std::lock_guard start(start_mutex_);
      if (!ensure_running()) return false;
      std::lock_guard lock(mutex_);
      commands_.push_back(command);
    }
    char byte = 1;
    if (write(wake_[1], &byte, 1) != 1) return false;
    if (answer.wait_for(kReadLimit) != std::future_status::ready) return false;
    return answer.get();
  }

  bool wait_for_fetch(std::int32_t pid, milliseconds limit) {
    if (pid <= 0) return false;
    std::unique_lock lock(mutex_);
    return fetched_cv_.wait_for(lock, limit, [&] { return fetched_.contains(pid); });
  }

 private:
  struct Command {
    struct Target {
      std::string name, type;
      Bytes bytes;
    };
    std::vector<Target> targets;
    bool release = false;
    std::promise<bool> done;
  };

  Server() {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  }

  // Starts the thread with a new connection, also after the X server went
  // away under an earlier one. Under start_mutex_.
  bool ensure_running() {
    {
      std::lock_guard lock(mutex_);
      if (running_) return true;
    }
    if (wake_[0] < 0) return false;
    thread_.stop();
    offered_.clear();
    transfers_.clear();
    if (display_ && window_ != 0) XDestroyWindow(display_.get(), window_);
    display_ = win::x11::open_display();
    if (!display_) return false;
    Display* d = display_.get();
    broken_ = false;
    // A lost connection ends the thread rather than the process: the
    // process-wide handler passes other connections on to the one before it.
    static std::once_flag chained;
    std::call_once(chained, [] { g_previous_io = XSetIOErrorHandler(on_io_error); });
    serving_ = d;
    XSetIOErrorExitHandler(
        d, [](Display*, void* self) { static_cast<Server*>(self)->broken_ = true; }, this);
    window_ = XCreateWindow(d, DefaultRootWindow(d), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, 0, nullptr);
    clipboard_ = atom(d, "CLIPBOARD");
    targets_ = atom(d, "TARGETS");
    incr_ = atom(d, "INCR");
    chunk_ = chunk_size(d);
    XFlush(d);
    {
      std::lock_guard lock(mutex_);
      running_ = true;
    }
    thread_ = runtime::OwnedThread("zolt-clipboard", [this](std::stop_token stop) { run(stop); });
    return true;
  }

  void run(std::stop_token stop) {
    Display* d = display_.get();
    while (!stop.stop_requested() && !broken_) {
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (XPending(d) == 0) poll(fds, 2, 100);
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
      take_commands();
      while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle(event);
      }
      expire_transfers();
      XFlush(d);
    }
    std::lock_guard lock(mutex_);
    running_ = false;
    for (auto& command : commands_)
      command->done.set_value(false);
    commands_.clear();
  }

  void take_commands() {
    std::deque<std::shared_ptr<Command>> pending;
    {
      std::lock_guard lock(mutex_);
      pending.swap(commands_);
    }
    Display* d = display_.get();
    for (auto& command : pending) {
      if (command->release) {
        offered_.clear();
        XSetSelectionOwner(d, clipboard_, None, CurrentTime);
        XSync(d, False);
        command->done.set_value(true);
        continue;
      }
      offered_.clear();
      for (auto& target : command->targets) {
        Atom type = atom(d, (target.type.empty() ? target.name : target.type).c_str());
        offered_[atom(d, target.name.c_str())] = {type, target.bytes};
      }
      {
        // A new offer: only fetches from now on count.
        std::lock_guard lock(mutex_);
        fetched_.clear();
      }
      XSetSelectionOwner(d, clipboard_, window_, CurrentTime);
      bool owned = XGetSelectionOwner(d, clipboard_) == window_;
      if (!owned) offered_.clear();
      command->done.set_value(owned);
    }
  }

  void handle(const XEvent& event) {
    Display* d = display_.get();
    if (event.type == SelectionClear && event.xselectionclear.window == window_) {
      offered_.clear();
    } else if (event.type == SelectionRequest && event.xselectionrequest.owner == window_) {
      answer(event.xselectionrequest);
    } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
      for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
        if (it->requestor != event.xproperty.window || it->property != event.xproperty.atom)
          continue;
        if (it->done) {
          XSelectInput(d, it->requestor, NoEventMask);
          transfers_.erase(it);
        } else {
          send_piece(*it);
        }
        break;
      }
    }
  }

  void answer(const XSelectionRequestEvent& request) {
    Display* d = display_.get();
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    // Old clients may leave the property to the owner.
    Atom property = request.property != None ? request.property : request.target;
    reply.property = None;
    if (request.selection == clipboard_ && !offered_.empty()) {
      if (request.target == targets_) {
        std::vector<Atom> list{targets_};
        for (auto& [target, bytes] : offered_)
          list.push_back(target);
        XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()),
                        static_cast<int>(list.size()));
        reply.property = property;
      } else if (auto found = offered_.find(request.target); found != offered_.end()) {
        note_fetch(request.requestor);
        const Bytes& data = found->second.bytes;
        const Atom type = found->second.type;
        if (data->size() <= chunk_) {
          XChangeProperty(d, request.requestor, property, type, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(data->data()),
                          static_cast<int>(data->size()));
        } else {
          // Too big for one request: announce the size, then hand it over a
          // piece each time the requestor deletes the property.
          XSelectInput(d, request.requestor, PropertyChangeMask);
          long size = static_cast<long>(data->size());
          XChangeProperty(d, request.requestor, property, incr_, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(&size), 1);
          transfers_.push_back({request.requestor, property, type, data, 0, false, Clock::now()});
        }
        reply.property = property;
      }
    }
    XSendEvent(d, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void send_piece(Transfer& transfer) {
    std::size_t n = std::min(chunk_, transfer.data->size() - transfer.sent);
    XChangeProperty(display_.get(), transfer.requestor, transfer.property, transfer.type, 8,
                    PropModeReplace,
                    reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.sent),
                    static_cast<int>(n));
    transfer.sent += n;
    // The empty piece that ends the transfer goes out like any other.
    transfer.done = n == 0;
    transfer.last = Clock::now();
  }

  void expire_transfers() {
    const auto now = Clock::now();
    std::erase_if(transfers_, [&](const Transfer& t) {
      if (now - t.last < kTransferIdle) return false;
      XSelectInput(display_.get(), t.requestor, NoEventMask);
      return true;
    });
    win::x11::take_errors(display_.get());
  }

  // Which process fetched: the client that created the requestor window.
  void note_fetch(Window requestor) {
    XResClientIdSpec client{requestor, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(display_.get(), 1, &client, &count, &values) != Success) return;
    std::int32_t pid = 0;
    for (long i = 0; i < count; ++i) {
      if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_PID)
        pid = static_cast<std::int32_t>(XResGetClientPid(&values[i]));
    }
    XResClientIdsDestroy(count, values);
    if (pid <= 0) return;
    {
      std::lock_guard lock(mutex_);
      fetched_.insert(pid);
    }
    fetched_cv_.notify_all();
  }

  int wake_[2] = {-1, -1};
  std::mutex start_mutex_;
  std::atomic<bool> broken_ = false;
  win::x11::DisplayPtr display_;
  Window window_ = 0;
  Atom clipboard_ = None, targets_ = None, incr_ = None;
  std::size_t chunk_ = kMaxChunk;
  // The serving thread's own.
  struct Offered {
    Atom type;
    Bytes bytes;
  };
  std::map<Atom, Offered> offered_;
  std::vector<Transfer> transfers_;
  // Shared with callers.
  std::mutex mutex_;
  std::condition_variable fetched_cv_;
  std::set<std::int32_t> fetched_;
  std::deque<std::shared_ptr<Command>> commands_;
  bool running_ = false;
  runtime::OwnedThread thread_;
};

}  // namespace

std::optional<std::string> read_clipboard() {
  Reader reader;
  if (!reader.ok() || !reader.owned()) return std::nullopt;
  std::optional<Reply> reply = reader.convert(atom(reader.display(), "UTF8_STRING"), kSavedLimit);
  if (!reply || reply->format != 8) return std::nullopt;
  return std::move(reply->bytes);
}

bool write_clipboard(std::string_view text) {
  std::vector<ClipItem> targets;
  for (const char* name : kTextTargets)
    targets.push_back({name, name, std::string(text)});
  return Server::instance().offer(targets);
}

SavedClipboard save_clipboard() {
  SavedClipboard saved;
  Reader reader;
  if (!reader.ok() || !reader.owned()) return saved;
  Display* d = reader.display();
  std::optional<Reply> list = reader.convert(atom(d, "TARGETS"), 1 << 20);
  if (!list || list->format != 32) return saved;
  const auto until = Clock::now() + kSaveBudget;
  std::size_t left = kSavedLimit;
  const auto* atoms = reinterpret_cast<const long*>(list->bytes.data());
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->bytes.size() / sizeof(long) && Clock::now() < until; ++i) {
    std::string name = atom_name(d, static_cast<Atom>(atoms[i]));
    if (name.empty() || kMetaTargets.contains(name) || !seen.insert(name).second) continue;
    std::optional<Reply> data = reader.convert(static_cast<Atom>(atoms[i]), left);
    if (!data || data->format != 8) continue;
    left -= data->bytes.size();
    saved.targets.push_back({std::move(name), atom_name(d, data->type), std::move(data->bytes)});
  }
  return saved;
}

bool restore_clipboard(const SavedClipboard& saved) {
  return Server::instance().offer(saved.targets);
}

bool wait_for_fetch(std::int32_t pid, milliseconds limit) {
  return Server::instance().wait_for_fetch(pid, limit);
}

}  // namespace zolt::edit
