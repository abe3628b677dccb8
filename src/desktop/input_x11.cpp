// Synthetic input through XTest. X11 has no field to tag an event with, so the
// program's own events are recognised by their device (XTest) and by the
// moment they are posted (input::imp::Posting).
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "desktop/input.h"
#include "desktop/input_x11.h"

namespace zolt::input {

namespace x11 {

// Counts on both Key and the X keysyms running without gaps through letters, digits and function
// keys: Key::C is two past Key::A, so it gives XK_a + 2, which is XK_c. Letters give the
// lower-case symbol, the one a letter key usually has in its unshifted column.
unsigned long keysym_of(Key key) {
  int k = static_cast<int>(key);
  if (key >= Key::A && key <= Key::Z) return XK_a + (k - static_cast<int>(Key::A));
  if (key >= Key::Digit0 && key <= Key::Digit9) return XK_0 + (k - static_cast<int>(Key::Digit0));
  if (key >= Key::F1 && key <= Key::F12) return XK_F1 + (k - static_cast<int>(Key::F1));
  switch (key) {
    case Key::Comma:
      return XK_comma;
    case Key::Period:
      return XK_period;
    case Key::Slash:
      return XK_slash;
    case Key::Return:
      return XK_Return;
    case Key::Tab:
      return XK_Tab;
    case Key::Space:
      return XK_space;
    case Key::Backspace:
      return XK_BackSpace;
    case Key::Escape:
      return XK_Escape;
    case Key::Left:
      return XK_Left;
    case Key::Right:
      return XK_Right;
    case Key::Down:
      return XK_Down;
    case Key::Up:
      return XK_Up;
    case Key::Home:
      return XK_Home;
    case Key::End:
      return XK_End;
    case Key::PageUp:
      return XK_Prior;
    case Key::PageDown:
      return XK_Next;
    default:
      return NoSymbol;
  }
}

namespace {

Mods modifier_of(KeySym ks) {
  switch (ks) {
    case XK_Shift_L:
    case XK_Shift_R:
      return kShift;
    case XK_Control_L:
    case XK_Control_R:
      return kControl;
    case XK_Alt_L:
    case XK_Alt_R:
    case XK_Meta_L:
    case XK_Meta_R:
      return kOption;
    case XK_Super_L:
    case XK_Super_R:
      return kCommand;
    default:
      return 0;
  }
}

}  // namespace

KeyboardMap KeyboardMap::read(Display* d) {
  KeyboardMap map;
  // -1 marks a code with no known key, since 0 is Key::A.
  map.key.fill(-1);
  int min = 0, max = 0, per = 0;
  XDisplayKeycodes(d, &min, &max);
  XPtr<KeySym> syms(XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per));
  if (!syms || per < 1) return map;
  std::array<KeySym, kKeyCount> wanted{};
  for (int k = 0; k < kKeyCount; ++k)
    wanted[k] = keysym_of(static_cast<Key>(k));
  for (int code = min; code <= max && code < 256; ++code) {
    // The table is one flat array with `per` symbols for each code, starting at `min`: with min 8
    // and per 7, code 10 begins at index 14.
    const KeySym* row = syms.get() + (code - min) * per;
    // Columns 0 and 1 are the plain and shifted symbols of the first group. The second matters on
    // layouts such as French AZERTY, where the digit 1 is a shifted symbol; the plain one wins
    // when both are known keys.
    for (int col = 0; col < std::min(per, 2); ++col) {
      KeySym ks = row[col];
      if (ks == NoSymbol) continue;
      map.mods[code] |= modifier_of(ks);
      if (IsModifierKey(ks) && map.role[code] == kOther) map.role[code] = kModifier;
      if (col == 0 && (ks == XK_Return || ks == XK_KP_Enter)) map.role[code] = kEnter;
      if (col == 0 && ks == XK_Escape) map.role[code] = kEscape;
      for (int k = 0; k < kKeyCount && map.key[code] < 0; ++k) {
        if (wanted[k] == ks) map.key[code] = static_cast<std::int16_t>(k);
      }
    }
  }
  return map;
}

// Scans from 8, the lowest keycode X allows. Codes in `own` are left out, so a Control key the
// program holds through XTest is not taken for the user's.
Mods KeyboardMap::held(const char (&keys)[32], const std::array<std::uint64_t, 4>& own) const {
  Mods held = 0;
  for (int code = 8; code < 256; ++code) {
    if (mods[code] && bit(keys, code) && !bit(own, code)) held |= mods[code];
  }
  return held;
}

bool KeyboardMap::key_down(const char (&keys)[32], const std::array<std::uint64_t, 4>& own,
                           Key k) const {
  for (int code = 8; code < 256; ++code) {
    if (key[code] == static_cast<int>(k) && bit(keys, code) && !bit(own, code)) return true;
  }
  return false;
}

}  // namespace x11

namespace {

using x11::DisplayPtr;

bool has_xtest(Display* d) {
  int ev = 0, err = 0, major = 0, minor = 0;
  return XTestQueryExtension(d, &ev, &err, &major, &minor);
}

// A key the program holds down through XTest; released when it goes.
class HeldKey {
 public:
  HeldKey(Display* d, KeyCode code) : d_(d), code_(code) {
    // The code is marked before its press is sent, so that a keyboard sample taken in between
    // cannot count it as the user's.
    imp::own_keys().set(code_, true);
    XTestFakeKeyEvent(d_, code_, True, CurrentTime);
  }
  ~HeldKey() {
    XTestFakeKeyEvent(d_, code_, False, CurrentTime);
    // Waits until the server has processed the release before the mark is cleared; otherwise a
    // sample could find the key still down but no longer marked.
    XSync(d_, False);
    imp::own_keys().set(code_, false);
  }
  HeldKey(const HeldKey&) = delete;
  HeldKey& operator=(const HeldKey&) = delete;

 private:
  Display* d_;
  KeyCode code_;
};

void tap_key(Display* d, KeyCode code) {
  HeldKey held(d, code);
}

// Keys the user holds that would turn typed letters into shortcuts.
bool shortcut_modifiers_held(Display* d, const x11::KeyboardMap& map) {
  char keys[32];
  XQueryKeymap(d, keys);
  return map.held(keys, imp::own_keys().bits()) & (kControl | kOption | kCommand);
}

bool wait_for_shortcut_modifiers(Display* d) {
  auto map = x11::KeyboardMap::read(d);
  auto deadline = std::chrono::steady_clock::now() + kModifierWait;
  while (shortcut_modifiers_held(d, map)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Printable Latin-1 characters are their own keysym, so U+00E9 gives 0xE9; above that, 0x01000000
// is added to the code point, so U+20AC gives 0x010020AC. Control characters other than line ends
// and tab give NoSymbol, which type() skips as done.
KeySym keysym_for(char32_t cp) {
  if (cp == U'\n' || cp == U'\r') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)) return NoSymbol;
  if (cp < 0x100) return cp;
  return 0x01000000 | cp;
}

// Key codes without symbols, lent to characters the keyboard map lacks for
// the length of one text. A code is given a new character only when every
// spare is taken, least recently used first, and every lent code is emptied
// again once the text is typed; both wait a moment first, so that the
// focused application has read its events before their symbol changes.
constexpr auto kSpareSettle = std::chrono::milliseconds(400);

// `used` is the Typist's tick at the last typing and orders the spares for reuse; 0 means never
// typed with. `sym` is what the code carries now, NoSymbol while it is free.
struct Spare {
  KeyCode code = 0;
  KeySym sym = NoSymbol;
  std::uint64_t used = 0;
  std::chrono::steady_clock::time_point used_at{};
};

class Typist {
 public:
  explicit Typist(Display* d) : d_(d) {}
  ~Typist() { return_spares(); }
  Typist(const Typist&) = delete;
  Typist& operator=(const Typist&) = delete;

  // Must succeed before read_state and type: it sets the code range and row width they work with
  // and collects the spares. It succeeds even when no spare is found; then only characters already
  // on the keyboard can be typed.
  bool begin() {
    XDisplayKeycodes(d_, &min_, &max_);
    x11::XPtr<KeySym> syms(
        XGetKeyboardMapping(d_, static_cast<KeyCode>(min_), max_ - min_ + 1, &per_));
    if (!syms || per_ < 1) return false;
    shift_ = XKeysymToKeycode(d_, XK_Shift_L);
    // From the top of the range, where keyboards send least.
    for (int code = max_; code >= min_ && code > 8; --code) {
      const KeySym* row = syms.get() + (code - min_) * per_;
      if (std::all_of(row, row + per_, [](KeySym s) { return s == NoSymbol; }))
        spares_.push_back({static_cast<KeyCode>(code), NoSymbol, 0, {}});
    }
    return true;
  }

  // Reads which key (and whether Shift) gives each symbol in the keyboard's
  // current state: group, locks and modifiers the user holds.
  void read_state() {
    found_.clear();
    XkbStateRec state{};
    XkbGetState(d_, XkbUseCoreKbd, &state);
    XkbDescPtr xkb = XkbGetMap(d_, XkbAllClientInfoMask, XkbUseCoreKbd);
    if (!xkb) return;
    // Packs the state as the core protocol does: eight modifier bits, with the group from bit 13
    // up.
    unsigned base = (state.mods & 0xFF) | (static_cast<unsigned>(state.group) << 13);
    for (int code = min_; code <= max_; ++code) {
      // Lent codes stay out of found_, so their characters keep going through lend, which keeps
      // `used` and `used_at` current, and a code remapped later leaves no stale entry.
      if (spare_at(static_cast<KeyCode>(code))) continue;
      for (bool shift : {false, true}) {
        if (shift && !shift_) continue;
        unsigned mods_rtrn = 0;
        KeySym ks = NoSymbol;
        if (XkbTranslateKeyCode(xkb, static_cast<KeyCode>(code), base | (shift ? ShiftMask : 0),
                                &mods_rtrn, &ks) &&
            ks != NoSymbol) {
          // The first entry stays: a lower code wins, and within one code the state without added
          // Shift wins.
          found_.try_emplace(ks, static_cast<KeyCode>(code), shift);
        }
      }
    }
    XkbFreeKeyboard(xkb, 0, True);
  }

  bool type(char32_t cp) {
    // A Windows line end is one Return.
    bool line_end = cp == U'\n' && previous_ == U'\r';
    // Kept as a member, so a CR that ends one chunk still pairs with an LF that opens the next.
    // "\r\n\n" gives two Returns: the first LF is skipped, and the second then follows an LF.
    previous_ = cp;
    if (line_end) return true;
    KeySym ks = keysym_for(cp);
    if (ks == NoSymbol) return true;  // control characters have no key
    if (auto it = found_.find(ks); it != found_.end()) {
      auto [code, shift] = it->second;
      if (shift) {
        HeldKey held(d_, shift_);
        tap_key(d_, code);
      } else {
        tap_key(d_, code);
      }
      return true;
    }
    Spare* spare = lend(ks);
    if (!spare) return false;
    tap_key(d_, spare->code);
    spare->used = ++tick_;
    spare->used_at = std::chrono::steady_clock::now();
    return true;
  }

 private:
  Spare* spare_at(KeyCode code) {
    for (auto& s : spares_) {
      if (s.code == code) return &s;
    }
    return nullptr;
  }

  bool map_code(KeyCode code, KeySym ks) {
    // Each column gets the same symbol, so a Shift or another group the user has active does not
    // select a different one.
    std::vector<KeySym> row(static_cast<std::size_t>(per_), ks);
    XChangeKeyboardMapping(d_, code, per_, row.data(), 1);
    XSync(d_, False);
    return x11::take_errors(d_) == 0;
  }

  Spare* lend(KeySym ks) {
    for (auto& s : spares_) {
      if (s.sym == ks) return &s;
    }
    if (spares_.empty()) return nullptr;
    // Spares never typed with have `used` 0 and go first: with ticks 5, 0 and 2 the second is
    // picked, and with 5, 3 and 2 the third.
    Spare* pick =
        &*std::min_element(spares_.begin(), spares_.end(),
                           [](const Spare& a, const Spare& b) { return a.used < b.used; });
    if (pick->sym != NoSymbol) std::this_thread::sleep_until(pick->used_at + kSpareSettle);
    if (!map_code(pick->code, ks)) return nullptr;
    pick->sym = ks;
    return pick;
  }

  void return_spares() {
    auto last = std::chrono::steady_clock::time_point{};
    for (const auto& s : spares_) {
      if (s.sym != NoSymbol) last = std::max(last, s.used_at);
    }
    // No code was lent, so a text the keyboard could type by itself ends without the wait.
    if (last == std::chrono::steady_clock::time_point{}) return;
    std::this_thread::sleep_until(last + kSpareSettle);
    for (const auto& s : spares_) {
      if (s.sym != NoSymbol) map_code(s.code, NoSymbol);
    }
  }

  Display* d_;
  int min_ = 8, max_ = 255, per_ = 0;
  KeyCode shift_ = 0;
  std::vector<Spare> spares_;
  std::unordered_map<KeySym, std::pair<KeyCode, bool>> found_;
  std::uint64_t tick_ = 0;
  char32_t previous_ = 0;
};

}  // namespace

void press_keys(std::string_view text) {
  auto press = parse_shortcut(text);
  if (!press) return;
  DisplayPtr d = x11::open_display();
  if (!d || !has_xtest(d.get())) return;
  KeyCode key = XKeysymToKeycode(d.get(), x11::keysym_of(press->key));
  if (!key) return;
  // Command in a shortcut (copy, paste) is Control here.
  std::vector<KeyCode> mods;
  // False only when a wanted modifier has no key on this keyboard; press_keys then posts nothing,
  // since a chord short of a modifier would mean something else. Control and Command share one
  // call, so "cmd+control+a" presses Control once.
  auto add = [&](Mods flag, KeySym ks) {
    if (!(press->mods & flag)) return true;
    KeyCode code = XKeysymToKeycode(d.get(), ks);
    if (code && std::find(mods.begin(), mods.end(), code) == mods.end()) mods.push_back(code);
    return code != 0;
  };
  if (!add(kControl | kCommand, XK_Control_L) || !add(kOption, XK_Alt_L) ||
      !add(kShift, XK_Shift_L))
    return;
  imp::Posting posting;
  std::vector<std::unique_ptr<HeldKey>> held;
  for (KeyCode code : mods)
    held.push_back(std::make_unique<HeldKey>(d.get(), code));
  {
    HeldKey down(d.get(), key);
    // Sends the queued presses now, so that the pause falls between press and release.
    XSync(d.get(), False);
    std::this_thread::sleep_for(kKeyPause);
  }
  // Modifiers go up after the key, last pressed first, and while `posting` is still alive.
  while (!held.empty())
    held.pop_back();
  std::this_thread::sleep_for(kKeyPause);
}

void click_at(std::int32_t x, std::int32_t y) {
  DisplayPtr d = x11::open_display();
  if (!d || !has_xtest(d.get())) return;
  Window root = DefaultRootWindow(d.get());
  Window root_rtrn = 0, child = 0;
  int ox = 0, oy = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(d.get(), root, &root_rtrn, &child, &ox, &oy, &wx, &wy, &mask)) ox = oy = 0;
  imp::Posting posting;
  XTestFakeMotionEvent(d.get(), -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d.get(), 1, True, CurrentTime);
  // Without this the press could stay queued during the pause and reach the server together with
  // the release.
  XSync(d.get(), False);
  std::this_thread::sleep_for(kClickPause);
  XTestFakeButtonEvent(d.get(), 1, False, CurrentTime);
  XSync(d.get(), False);
  std::this_thread::sleep_for(kClickPause);
  XWarpPointer(d.get(), None, root, 0, 0, 0, 0, ox, oy);
  XSync(d.get(), False);
}

bool type_text(std::string_view text) {
  auto chunks = typing_chunks(text);
  if (chunks.empty()) return true;
  // One text at a time: the spare key codes are shared, and two texts typed
  // at once would interleave anyway.
  static std::mutex typing;
  std::lock_guard lock(typing);
  DisplayPtr d = x11::open_display();
  if (!d || !has_xtest(d.get())) return false;
  if (!wait_for_shortcut_modifiers(d.get())) return false;
  // Locals are destroyed in reverse order: the posting ends first, then the typist waits and
  // empties its spares while the connection is open and the lock is held. Declared above either of
  // those, it would touch a closed display or codes another text is using.
  Typist typist(d.get());
  if (!typist.begin()) return false;
  imp::Posting posting;
  for (const auto& chunk : chunks) {
    // Read anew for each chunk, as the user may switch layout or press a modifier while the typing
    // goes on.
    typist.read_state();
    for (char32_t cp : chunk) {
      if (!typist.type(cp)) return false;
    }
    XSync(d.get(), False);
    std::this_thread::sleep_for(kChunkPause);
  }
  return true;
}

}  // namespace zolt::input
