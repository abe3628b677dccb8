// Latency from a chord key going down (posted with XTest, as a keyboard would)
// to Chord::Press on the chord queue. Needs an X server ($DISPLAY).
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "desktop/hotkey.h"
#include "runtime/channel.h"

namespace {

using namespace zolt;

// Times how long faked Control and Alt presses take to come back as Chord::Press. The first call
// to chords() starts the listener and keeps one receiver for the whole process, so every
// repetition reads the same queue. A repetition drains that queue, posts both keys, waits for
// Press, releases the keys and then waits for Tap.
runtime::Receiver<hotkey::Chord>& chords() {
  static auto* receiver = [] {
    auto [csend, crecv] = runtime::channel<hotkey::Chord>();
    auto [isend, irecv] = runtime::channel<hotkey::Input>();
    // Static, so what start() returns outlives this lambda.
    static auto threads = hotkey::imp::start(std::move(csend), std::move(isend));
    static auto inputs = std::move(irecv);
    return new runtime::Receiver<hotkey::Chord>(std::move(crecv));
  }();
  return *receiver;
}

bool wait_for(hotkey::Chord wanted) {
  auto& clock = runtime::SystemClock::instance();
  // Set once, so other chords arriving meanwhile do not extend the two seconds.
  auto deadline = clock.now() + std::chrono::seconds(2);
  for (;;) {
    auto got = chords().recv_until(clock, deadline);
    if (!got) return false;
    if (*got == wanted) return true;
  }
}

void BM_ChordPressLatency(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    state.SkipWithError("no X display");
    return;
  }
  // Starts the listener before anything is timed.
  chords();
  KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  KeyCode alt = XKeysymToKeycode(d, XK_Alt_L);
  for (auto _ : state) {
    // Apart from the previous press by more than a double tap's gap.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    while (chords().try_recv()) {
    }
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    XTestFakeKeyEvent(d, alt, True, CurrentTime);
    // Returns once the server has processed both key events, so the clock excludes that round
    // trip.
    XSync(d, False);
    auto start = std::chrono::steady_clock::now();
    bool pressed = wait_for(hotkey::Chord::Press);
    auto took = std::chrono::steady_clock::now() - start;
    // Released even after a timeout, or the keys would stay down on the display.
    XTestFakeKeyEvent(d, alt, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    XSync(d, False);
    if (!pressed) {
      state.SkipWithError("no Chord::Press");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    wait_for(hotkey::Chord::Tap);
  }
  XCloseDisplay(d);
}
BENCHMARK(BM_ChordPressLatency)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(40)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace
