// The chord and tap threads on X11. The chord thread reads the keyboard state
// (XQueryKeymap) on a connection of its own. The tap reads XInput2 raw events
// on another; it cannot swallow a raw event, so while the chord is held it
// keeps a synchronous passive grab of the left button on the root window and,
// at each press, either keeps the press (a lasso) or replays it to the
// application under the pointer.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "desktop/hotkey.h"
#include "desktop/input_x11.h"
#include "runtime/thread.h"

namespace zolt::hotkey::imp {

namespace {

namespace x11 = input::x11;

Point query_pointer(Display* d) {
  Window root_rtrn = 0, child = 0;
  int x = 0, y = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d, DefaultRootWindow(d), &root_rtrn, &child, &x, &y, &wx, &wy, &mask))
    return {};
  return {x, y};
}

// The keyboard as the chord thread sees it. Without a display every sample
// is "nothing held"; the connection is retried now and then.
class X11Probe final : public ChordProbe {
 public:
  Sample sample(const Combo& combo) override {
    if (!connected()) return {};
    refresh_on_mapping_change();
    char keys[32];
    XQueryKeymap(d_.get(), keys);
    auto own = input::imp::own_keys().bits();
    bool key_down = combo.key && map_.key_down(keys, own, *combo.key);
    return sample_chord(combo, map_.held(keys, own), key_down);
  }

  Point pointer() override { return d_ ? query_pointer(d_.get()) : Point{}; }

 private:
  bool connected() {
    if (d_) return true;
    auto now = std::chrono::steady_clock::now();
    if (now < next_try_) return false;
    next_try_ = now + kTapRetry;
    d_ = x11::open_display();
    if (d_) map_ = x11::KeyboardMap::read(d_.get());
    return d_ != nullptr;
  }

  void refresh_on_mapping_change() {
    bool changed = false;
    while (XPending(d_.get())) {
      XEvent ev;
      XNextEvent(d_.get(), &ev);
      if (ev.type == MappingNotify) {
        XRefreshKeyboardMapping(&ev.xmapping);
        changed = true;
      }
    }
    if (changed) map_ = x11::KeyboardMap::read(d_.get());
  }

  x11::DisplayPtr d_;
  x11::KeyboardMap map_;
  std::chrono::steady_clock::time_point next_try_{};
};

// After a key event the keyboard is sampled at the full rate for a while
// (the key state may trail the raw event a little); then, with nothing held,
// the thread sleeps until the tap reports a key or an input. Without a tap it
// samples at the full rate all the time.
constexpr auto kLinger = std::chrono::milliseconds(100);
constexpr int kQuietWakeMs = 250;

void chord_thread(runtime::Sender<Chord> chords, std::stop_token stop) {
  // Never destroyed: the tap may poke it to the end of the process.
  static const auto* waker = new runtime::Waker;
  Cells& c = cells();
  c.chord_waker.store(waker);
  // A stop wakes the quiet sleep.
  std::stop_callback on_stop(stop, [] { waker->poke(); });
  X11Probe probe;
  ChordLoop loop(c, std::move(chords));
  auto start = std::chrono::steady_clock::now();
  auto busy_until = start;
  while (!stop.stop_requested()) {
    auto now = std::chrono::steady_clock::now();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (!loop.tick(probe, static_cast<std::uint64_t>(ms))) return;
    if (!loop.quiet() || waker->fd() < 0 || !c.tap_waker.load()) busy_until = now + kLinger;
    if (now < busy_until) {
      std::this_thread::sleep_for(kChordPeriod);
      continue;
    }
    pollfd fd{waker->fd(), POLLIN, 0};
    if (::poll(&fd, 1, kQuietWakeMs) > 0) {
      waker->drain();
      busy_until = std::chrono::steady_clock::now() + kLinger;
    }
  }
}

void set_bit(unsigned char* mask, int event) {
  mask[event >> 3] |= 1 << (event & 7);
}

class Tap {
 public:
  Tap(Display* d, int opcode) : d_(d), opcode_(opcode), root_(DefaultRootWindow(d)) {}

  bool select() {
    unsigned char raw[XIMaskLen(XI_LASTEVENT)] = {};
    set_bit(raw, XI_RawKeyPress);
    set_bit(raw, XI_RawKeyRelease);
    set_bit(raw, XI_RawButtonPress);
    set_bit(raw, XI_RawButtonRelease);
    set_bit(raw, XI_RawMotion);
    unsigned char hierarchy[XIMaskLen(XI_LASTEVENT)] = {};
    set_bit(hierarchy, XI_HierarchyChanged);
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof raw, raw},
                            {XIAllDevices, sizeof hierarchy, hierarchy}};
    XISelectEvents(d_, root_, masks, 2);
    XSync(d_, False);
    if (x11::take_errors(d_)) return false;
    map_ = x11::KeyboardMap::read(d_);
    read_devices();
    return true;
  }

  // Until the connection fails or a stop is requested (which pokes `waker`).
  void run(const runtime::Waker& waker, std::stop_token stop) {
    pollfd fds[2] = {{ConnectionNumber(d_), POLLIN, 0}, {waker.fd(), POLLIN, 0}};
    Cells& c = cells();
    while (!stop.stop_requested()) {
      std::size_t pushed = c.ring.pushed();
      key_seen_ = false;
      while (XPending(d_)) {
        XEvent ev;
        XNextEvent(d_, &ev);
        handle(ev);
      }
      if (key_seen_ || c.ring.pushed() != pushed) wake(c.chord_waker);
      sync_grab();
      XFlush(d_);
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents & POLLIN) waker.drain();
    }
  }

 private:
  bool own(int source) const {
    for (int id : xtest_) {
      if (id == source) return input::imp::own_moment();
    }
    return false;
  }

  // The synthetic-input devices, and the valuators by which smooth-scrolling
  // devices report the wheel (they send no wheel buttons as raw events).
  void read_devices() {
    xtest_.fill(-1);
    scrollers_.fill({-1, 0});
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
    std::size_t tests = 0, scrollers = 0;
    for (int i = 0; i < n; ++i) {
      const XIDeviceInfo& dev = info[i];
      bool slave = dev.use == XISlavePointer || dev.use == XISlaveKeyboard;
      if (slave && dev.name && std::strstr(dev.name, "XTEST") && tests < xtest_.size()) {
        xtest_[tests++] = dev.deviceid;
      }
      std::uint64_t mask = 0;
      for (int c = 0; c < dev.num_classes; ++c) {
        if (dev.classes[c]->type != XIScrollClass) continue;
        int number = reinterpret_cast<const XIScrollClassInfo*>(dev.classes[c])->number;
        if (number >= 0 && number < 64) mask |= std::uint64_t{1} << number;
      }
      if (mask && scrollers < scrollers_.size()) scrollers_[scrollers++] = {dev.deviceid, mask};
    }
    if (info) XIFreeDeviceInfo(info);
    XIGetClientPointer(d_, None, &pointer_);
  }

  bool scrolled(const XIRawEvent& e) const {
    std::uint64_t moved = 0;
    for (int i = 0; i < e.valuators.mask_len && i < 8; ++i)
      moved |= static_cast<std::uint64_t>(e.valuators.mask[i]) << (8 * i);
    for (const auto& s : scrollers_) {
      if (s.device == e.sourceid) return moved & s.valuators;
    }
    return false;
  }

  // Holds the left button's passive grab exactly while the chord is held (an
  // active lasso grab ends by itself with the button).
  void sync_grab() {
    bool want = cells().chord_held.load();
    if (!want) grab_refused_ = false;
    if (want == grabbed_ || (want && grab_refused_)) return;
    XIGrabModifiers any{static_cast<int>(XIAnyModifier), 0};
    if (want) {
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      set_bit(bits, XI_ButtonPress);
      set_bit(bits, XI_ButtonRelease);
      set_bit(bits, XI_Motion);
      XIEventMask mask{pointer_, sizeof bits, bits};
      int failed = XIGrabButton(d_, pointer_, 1, root_, None, XIGrabModeSync, XIGrabModeAsync,
                                False, &mask, 1, &any);
      grabbed_ = failed == 0 && x11::take_errors(d_) == 0;
      // Without the grab, presses are seen but not kept: lassos still work.
      // It is tried again at the next hold.
      grab_refused_ = !grabbed_;
      if (!grabbed_) XIUngrabButton(d_, pointer_, 1, root_, 1, &any);
    } else {
      XIUngrabButton(d_, pointer_, 1, root_, 1, &any);
      grabbed_ = false;
    }
  }

  void handle(XEvent& ev) {
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      map_ = x11::KeyboardMap::read(d_);
      return;
    }
    if (ev.type != GenericEvent || ev.xcookie.extension != opcode_) return;
    if (!XGetEventData(d_, &ev.xcookie)) return;
    switch (ev.xcookie.evtype) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease:
      case XI_RawButtonPress:
      case XI_RawButtonRelease:
      case XI_RawMotion:
        on_raw(ev.xcookie.evtype, *static_cast<XIRawEvent*>(ev.xcookie.data));
        break;
      case XI_ButtonPress:
      case XI_ButtonRelease:
      case XI_Motion:
        on_grabbed(ev.xcookie.evtype, *static_cast<XIDeviceEvent*>(ev.xcookie.data));
        break;
      case XI_HierarchyChanged:
        read_devices();
        break;
      default:
        break;
    }
    XFreeEventData(d_, &ev.xcookie);
  }

  void on_raw(int type, const XIRawEvent& e) {
    bool mine = own(e.sourceid);
    Cells& c = cells();
    switch (type) {
      case XI_RawKeyPress:
      case XI_RawKeyRelease: {
        if (mine || e.detail < 0 || e.detail > 255) return;
        key_seen_ = true;
        bool press = type == XI_RawKeyPress;
        if (map_.mods[e.detail]) {
          std::uint64_t bit = std::uint64_t{1} << (e.detail % 64);
          if (press) {
            modifiers_down_[e.detail / 64] |= bit;
          } else {
            modifiers_down_[e.detail / 64] &= ~bit;
          }
        }
        if (press || map_.mods[e.detail]) on_flags(c, held_flags(), mine);
        if (!press) return;
        KeyRole role = KeyRole::Other;
        switch (map_.role[e.detail]) {
          case x11::KeyboardMap::kModifier:
            role = KeyRole::Modifier;
            break;
          case x11::KeyboardMap::kEnter:
            role = KeyRole::Enter;
            break;
          case x11::KeyboardMap::kEscape:
            role = KeyRole::Escape;
            break;
          default:
            break;
        }
        on_key_down(c, role, map_.key[e.detail], mine);
        return;
      }
      case XI_RawButtonPress:
        if (e.detail >= 4 && e.detail <= 7) on_scroll(c, query_pointer(d_), mine);
        // With the grab in place the press arrives as a grabbed event.
        if (e.detail == 1 && !grabbed_) {
          left_down_ = true;
          on_left_down(c, query_pointer(d_), mine);
        }
        return;
      case XI_RawButtonRelease:
        if (e.detail != 1) return;
        left_down_ = false;
        if (!lasso_grab_) on_left_up(c, query_pointer(d_), mine);
        return;
      case XI_RawMotion:
        if (scrolled(e)) on_scroll(c, query_pointer(d_), mine);
        if (left_down_ && !lasso_grab_ && c.lasso_open.load())
          on_left_dragged(c, query_pointer(d_), mine);
        return;
      default:
        return;
    }
  }

  void on_grabbed(int type, const XIDeviceEvent& e) {
    bool mine = own(e.sourceid);
    Cells& c = cells();
    Point at = to_point(e.root_x, e.root_y);
    switch (type) {
      case XI_ButtonPress: {
        if (e.detail != 1) return;
        bool keep = on_left_down(c, at, mine) == Verdict::Swallow;
        lasso_grab_ = keep;
        XIAllowEvents(d_, e.deviceid, keep ? XIAsyncDevice : XIReplayDevice, CurrentTime);
        return;
      }
      case XI_Motion:
        if (lasso_grab_) on_left_dragged(c, at, mine);
        return;
      case XI_ButtonRelease:
        if (e.detail != 1 || !lasso_grab_) return;
        lasso_grab_ = false;
        on_left_up(c, at, mine);
        return;
      default:
        return;
    }
  }

  input::Mods held_flags() const {
    input::Mods flags = 0;
    for (int code = 0; code < 256; ++code) {
      if (x11::bit(modifiers_down_, code)) flags |= map_.mods[code];
    }
    return flags;
  }

  Display* d_;
  int opcode_;
  Window root_;
  int pointer_ = XIAllMasterDevices;
  x11::KeyboardMap map_;
  std::array<int, 8> xtest_{};
  struct Scroller {
    int device;
    std::uint64_t valuators;
  };
  std::array<Scroller, 16> scrollers_{};
  std::array<std::uint64_t, 4> modifiers_down_{};
  bool grabbed_ = false;
  bool grab_refused_ = false;
  bool lasso_grab_ = false;
  bool left_down_ = false;
  bool key_seen_ = false;
};

// Runs the tap until its connection ends or a stop is requested; false when
// it cannot be set up.
bool install_tap(std::stop_token stop) {
  x11::DisplayPtr d = x11::open_display();
  if (!d) return false;
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(d.get(), "XInputExtension", &opcode, &event, &error)) return false;
  // 2.2: raw events reach the tap even while another client grabs the device.
  int major = 2, minor = 2;
  if (XIQueryVersion(d.get(), &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
    return false;
  // Never destroyed: the chord thread may poke it at any moment.
  static const auto* waker = new runtime::Waker;
  if (waker->fd() < 0) return false;
  Tap tap(d.get(), opcode);
  if (!tap.select()) return false;
  cells().tap_waker.store(waker);
  {
    std::stop_callback on_stop(stop, [] { waker->poke(); });
    tap.run(*waker, stop);
  }
  cells().tap_waker.store(nullptr);
  return true;
}

}  // namespace

runtime::ThreadGroup start(runtime::Sender<Chord> chords, runtime::Sender<Input> inputs) {
  Cells& c = cells();
  std::call_once(c.sender_once, [&] { c.input_sender = std::move(inputs); });
  runtime::ThreadGroup threads;
  threads.add(runtime::OwnedThread("zolt-tap", [](std::stop_token stop) {
    auto& clock = runtime::SystemClock::instance();
    while (!install_tap(stop)) {
      if (!runtime::sleep_until(clock, clock.now() + kTapRetry, stop)) return;
    }
  }));
  threads.add(runtime::OwnedThread("zolt-chord",
                                   [chords = std::move(chords)](std::stop_token stop) mutable {
                                     chord_thread(std::move(chords), stop);
                                   }));
  return threads;
}

input::Mods modifier_flags() {
  input::Mods flags = static_cast<input::Mods>(cells().last_flags.load());
  x11::DisplayPtr d = x11::open_display();
  if (!d) return flags;
  char keys[32];
  XQueryKeymap(d.get(), keys);
  return flags | x11::KeyboardMap::read(d.get()).held(keys, input::imp::own_keys().bits());
}

}  // namespace zolt::hotkey::imp
