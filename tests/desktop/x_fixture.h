#pragma once
// A private X server (Xvfb at a chosen size, with openbox managing windows),
// a private D-Bus session, and plain X windows whose titles, classes, pids and colours a test sets.
// Header-only so the capture benchmark can use it too.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zolt::testing {

// Polls `done` every 10 ms until it holds or `seconds` pass.
inline bool wait_until(const std::function<bool()>& done, double seconds = 10) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct WindowOptions {
  std::string title;
  std::string app;  // the WM_CLASS class
  long pid = 0;     // 0 leaves _NET_WM_PID unset
  int x = 0, y = 0, w = 200, h = 150;
  unsigned long rgb = 0x808080;
  bool above = false;
};

// A managed top-level window on its own connection, painted one colour.
class TestWindow {
 public:
  explicit TestWindow(const WindowOptions& options, double wait_seconds = 10)
      : display_(XOpenDisplay(nullptr)) {
    Display* d = display_;
    id_ = XCreateSimpleWindow(d, DefaultRootWindow(d), options.x, options.y, options.w, options.h,
                              0, 0, options.rgb);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = options.x, hints.y = options.y, hints.width = options.w, hints.height = options.h;
    XSetWMNormalHints(d, id_, &hints);
    XStoreName(d, id_, options.title.c_str());
    set_utf8(d, id_, "_NET_WM_NAME", options.title);
    std::string cls = options.app + '\0' + options.app + '\0';
    XChangeProperty(d, id_, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cls.data()),
                    static_cast<int>(cls.size()));
    if (options.pid != 0) {
      XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(&options.pid), 1);
    }
    if (options.above) {
      Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
      XChangeProperty(d, id_, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&above), 1);
    }
    XMapWindow(d, id_);
    XSync(d, False);
    managed_ = wait_until([&] { return listed() && viewable(); }, wait_seconds);
    // The manager focuses and raises a new window a little later; let that
    // settle so it cannot undo what a test does next.
    if (managed_) wait_until([&] { return active(); }, 1);
  }
  ~TestWindow() {
    XDestroyWindow(display_, id_);
    XSync(display_, False);
    // The server hands a closed connection's window ids to the next client;
    // wait until the manager has dropped this window, or it may take the next
    // window with the same id for this one.
    wait_until([&] { return !listed(); }, 5);
    XCloseDisplay(display_);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  Window id() const { return id_; }
  bool managed() const { return managed_; }

  // Asks the window manager to raise and focus the window, as a pager would.
  void activate() {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = id_;
    e.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XSync(display_, False);
    wait_until([&] { return active(); }, 5);
  }

  bool active() {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_),
                       XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                       &type, &format, &n, &after, &data);
    bool is = data != nullptr && n == 1 && reinterpret_cast<unsigned long*>(data)[0] == id_;
    if (data) XFree(data);
    return is;
  }

  // The client area in root coordinates (x, y, w, h).
  std::vector<int> client_area() {
    XWindowAttributes a;
    XGetWindowAttributes(display_, id_, &a);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, id_, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }

 private:
  static void set_utf8(Display* d, Window w, const char* name, const std::string& text) {
    XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, "UTF8_STRING", False), 8,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }
  bool viewable() {
    XWindowAttributes a;
    return XGetWindowAttributes(display_, id_, &a) && a.map_state == IsViewable;
  }
  bool listed() {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_),
                       XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False), 0, 4096, False,
                       XA_WINDOW, &type, &format, &n, &after, &data);
    bool found = false;
    for (unsigned long i = 0; data && i < n; ++i) {
      found = found || reinterpret_cast<unsigned long*>(data)[i] == id_;
    }
    if (data) XFree(data);
    return found;
  }

  Display* display_;
  Window id_ = 0;
  bool managed_ = false;
};

// Starts a program that dies with the test, even when the test is killed;
// `out` (if not -1) becomes its standard output, anything else is silenced.
inline pid_t spawn_child(std::vector<std::string> args, int out = -1) {
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid != 0) return pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(out != -1 ? out : null, 1);
  dup2(null, 2);
  execvp(argv[0], argv.data());
  _exit(127);
}

// One line from `fd` without its newline; empty after `seconds` or at the end.
inline std::string read_line(int fd, double seconds = 20) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    char c = 0;
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
    if (read(fd, &c, 1) != 1) return {};
    if (c == '\n') return line;
    line += c;
  }
}

class PrivateX {
 public:
  explicit PrivateX(int width = 2880, int height = 1800) {
    if (const char* old = std::getenv("DISPLAY")) old_display_ = old;
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string size = std::to_string(width) + "x" + std::to_string(height) + "x24";
    xvfb_ = spawn_child(
        {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp"});
    close(fds[1]);
    std::string number = read_line(fds[0]);
    close(fds[0]);
    if (xvfb_ <= 0 || number.empty()) return;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    wm_ = spawn_child({"openbox", "--sm-disable"});
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return;
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    bool wm = wait_until([&] {
      Atom type;
      int format;
      unsigned long n = 0, after;
      unsigned char* data = nullptr;
      XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                         &after, &data);
      if (data) XFree(data);
      return n == 1;
    });
    XCloseDisplay(d);
    // The manager announces itself before it takes over mapping; a window
    // mapped in between stays unmanaged. Probe until one is managed.
    for (int attempt = 0; wm && attempt < 20 && !ready_; ++attempt) {
      ready_ = TestWindow({"probe", "probe", 0, 0, 0, 10, 10, 0, false}, 0.5).managed();
    }
  }
  ~PrivateX() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    if (old_display_) {
      setenv("DISPLAY", old_display_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;
  bool ready() const { return ready_; }

 private:
  std::optional<std::string> old_display_;
  pid_t xvfb_ = -1, wm_ = -1;
  bool ready_ = false;
};

// A D-Bus session of the test's own; accessibility and screen-saver services
// are started on it by activation and go away with it.
class PrivateBus {
 public:
  PrivateBus() {
    if (const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS")) old_address_ = old;
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = spawn_child(
        {"dbus-daemon", "--session", "--nofork", "--print-address=" + std::to_string(fds[1])});
    close(fds[1]);
    std::string address = read_line(fds[0]);
    close(fds[0]);
    if (pid_ > 0 && !address.empty()) {
      setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
      ready_ = true;
    }
  }
  ~PrivateBus() {
    // The accessibility bus launcher, started on this bus by activation,
    // outlives it unless told to go.
    if (pid_t launcher = owner_pid("org.a11y.Bus"); launcher > 0) kill(launcher, SIGTERM);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (old_address_) {
      setenv("DBUS_SESSION_BUS_ADDRESS", old_address_->c_str(), 1);
    } else {
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  bool ready() const { return ready_; }

 private:
  static pid_t owner_pid(const char* name) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr) return 0;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return 0;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    guint pid = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return static_cast<pid_t>(pid);
  }

  std::optional<std::string> old_address_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace zolt::testing
