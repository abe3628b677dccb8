#pragma once
// A small focused window on the test's X server that records the keys (as
// text, decoded by Xlib's own input method) and the button events it gets,
// and a few xdotool helpers for input that looks like the user's.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/x_server.h"

namespace zolt::testing {

struct ButtonSeen {
  int type;  // ButtonPress or ButtonRelease
  int x, y;  // relative to the window
  unsigned button;
};

struct KeySeen {
  KeySym sym;
  unsigned state;
};

class FixtureWindow {
 public:
  FixtureWindow(int x, int y, int w, int h) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    XSetLocaleModifiers("@im=none");
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    // A window manager that starts after the window would take its focus.
    wait_for_window_manager(d_, 5);
    // Managed, as the applications Zolt types into are: the window manager
    // takes the focus back to itself now and then (on keyboard-map changes)
    // while it rests on a window it does not manage.
    XSetWindowAttributes attrs{};
    attrs.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
    w_ = XCreateWindow(d_, DefaultRootWindow(d_), x, y, static_cast<unsigned>(w),
                       static_cast<unsigned>(h), 0, CopyFromParent, InputOutput, CopyFromParent,
                       CWEventMask, &attrs);
    im_ = XOpenIM(d_, nullptr, nullptr, nullptr);
    if (im_) {
      ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w_,
                      XNFocusWindow, w_, nullptr);
    }
    for (int i = 0; i < 500 && !viewable(); ++i) {
      if (i % 100 == 0) XMapRaised(d_, w_);
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    focus();
  }
  ~FixtureWindow() {
    if (!d_) return;
    if (ic_) XDestroyIC(ic_);
    if (im_) XCloseIM(im_);
    XDestroyWindow(d_, w_);
    XCloseDisplay(d_);
  }
  FixtureWindow(const FixtureWindow&) = delete;
  FixtureWindow& operator=(const FixtureWindow&) = delete;

  bool ok() const { return d_ && ic_; }

  // Takes the focus and waits until it has stayed for a while: a window of
  // an earlier test that just closed can make the window manager move it.
  void focus() {
    int stable = 0;
    for (int i = 0; i < 300 && stable < 10; ++i) {
      if (focused()) {
        ++stable;
      } else {
        stable = 0;
        if (viewable()) {
          XRaiseWindow(d_, w_);
          XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        }
      }
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Where the window's top-left corner is on the screen now.
  std::pair<int, int> origin() const {
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d_, w_, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y};
  }

  bool viewable() const {
    XWindowAttributes a{};
    return XGetWindowAttributes(d_, w_, &a) && a.map_state == IsViewable;
  }

  bool focused() const {
    Window f = 0;
    int revert = 0;
    XGetInputFocus(d_, &f, &revert);
    return f == w_;
  }

  // Reads what has arrived.
  void pump() {
    while (XPending(d_)) {
      XEvent ev;
      XNextEvent(d_, &ev);
      if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
      if (XFilterEvent(&ev, None)) continue;
      if (ev.type == KeyPress) {
        keys.push_back({XLookupKeysym(&ev.xkey, 0), ev.xkey.state});
        char buf[64];
        KeySym sym = 0;
        Status status = 0;
        int n = Xutf8LookupString(ic_, &ev.xkey, buf, sizeof buf, &sym, &status);
        if (n > 0 && (status == XLookupChars || status == XLookupBoth)) text.append(buf, n);
      } else if (ev.type == ButtonPress || ev.type == ButtonRelease) {
        buttons.push_back({ev.type, ev.xbutton.x, ev.xbutton.y, ev.xbutton.button});
      }
    }
  }

  // Pumps until `done` holds or a generous time has passed.
  bool wait_for(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      XSync(d_, False);
      pump();
      if (done()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void clear() {
    pump();
    text.clear();
    keys.clear();
    buttons.clear();
  }

  std::string text;
  std::vector<KeySeen> keys;
  std::vector<ButtonSeen> buttons;

 private:
  Display* d_ = nullptr;
  Window w_ = 0;
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
};

// A suite whose tests share one fixture window: a window manager refocusing
// after a window closes would race the next test's window.
class FixtureWindowSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { shared = new FixtureWindow(100, 100, 600, 400); }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  static inline FixtureWindow* shared = nullptr;
  FixtureWindow& window = *shared;
};

inline void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct PointerAt {
  int x = 0, y = 0;
};
inline PointerAt pointer_position() {
  PointerAt p;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return p;
  Window r = 0, c = 0;
  int wx = 0, wy = 0;
  unsigned m = 0;
  XQueryPointer(d, DefaultRootWindow(d), &r, &c, &p.x, &p.y, &wx, &wy, &m);
  XCloseDisplay(d);
  return p;
}

}  // namespace zolt::testing
