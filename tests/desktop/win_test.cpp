/*
 * Tests the window logic without a display. The first tests pass hand-written rows, listed front
 * to back, to the functions that pick the front window, the window at a point and the open apps,
 * and do the same for screens and notches. The last one follows the program's own windows from
 * their records through a queued main thread to a recorder of shell calls. Those records and the
 * stored shell belong to the whole process, so its steps depend on their order.
 */
#include "desktop/win.h"

#include <gtest/gtest.h>

#include <thread>

namespace zolt::win::imp {
namespace {

// Process id that marks a row as the program's own; row() defaults to 10, another process.
constexpr std::int32_t kSelf = 77;

// Layer 0 is a normal window, so a test names the layer only when a row should count as raised.
Row row(std::string owner, std::string title, std::int64_t number, Bounds b, std::int64_t layer = 0,
        std::int32_t pid = 10) {
  return {std::move(owner), std::move(title), number, b.left, b.top, b.right, b.bottom, layer, pid};
}

TEST(Win, FrontWindowIsTheFirstNormalRow) {
  std::vector<Row> rows = {
      row("ZOLT", "overlay-0", 1, {0, 0, 1440, 900}, 25, kSelf),
      row("Dock", "", 2, {0, 860, 1440, 900}, 20),
      row("ZOLT", "dashboard", 3, {10, 10, 500, 500}, 0, kSelf),
      row("Editor", "main.cpp", 4, {0, 0, 800, 600}),
  };
  // The rows on layers 25 and 20 are passed over. The program's own dashboard does count here,
  // unlike in window_at().
  FrontWindow front = front_of(rows);
  EXPECT_EQ(front.owner, "ZOLT");
  EXPECT_EQ(front.number, 3);
  EXPECT_EQ(front.bounds, (Bounds{10, 10, 500, 500}));
  FrontWindow none = front_of({rows[0], rows[1]});
  EXPECT_EQ(none.number, 0);
  EXPECT_EQ(none.owner, "");
  EXPECT_EQ(none.bounds, Bounds{});
}

TEST(Win, WindowAtSkipsOwnWindowsAndFarEdges) {
  std::vector<Row> rows = {
      row("ZOLT", "card", 1, {0, 0, 100, 100}, 0, kSelf),
      row("Editor", "a", 2, {50, 50, 200, 200}),
      row("Browser", "b", 3, {0, 0, 400, 400}),
  };
  // All three windows cover (60, 60). The card is skipped by its process id and the Editor is the
  // next one down.
  EXPECT_EQ(window_at(rows, 60, 60, kSelf), 2);
  EXPECT_EQ(window_at(rows, 10, 10, kSelf), 3);    // under the program's card
  EXPECT_EQ(window_at(rows, 200, 100, kSelf), 3);  // right edge of 2 is outside it
  EXPECT_EQ(window_at(rows, 100, 200, kSelf), 3);  // bottom edge likewise
  EXPECT_EQ(window_at(rows, 400, 10, kSelf), 0);
  // A point over nothing but the program's own window gives 0, the same as a point over no window.
  EXPECT_EQ(window_at({rows[0]}, 10, 10, kSelf), 0);
}

TEST(Win, OpenAppsOnePerOwnerSorted) {
  std::vector<Row> rows = {
      row("firefox", "Docs", 1, {0, 0, 10, 10}),
      row("Slack", "general", 2, {0, 0, 10, 10}),
      row("Firefox", "Mail", 3, {0, 0, 10, 10}),
      row("Slack", "random", 4, {0, 0, 10, 10}),
      row("ZOLT", "dashboard", 5, {0, 0, 10, 10}, 0, kSelf),
      row("", "untitled", 6, {0, 0, 10, 10}),
      row("Panel", "clock", 7, {0, 0, 10, 10}, 20),
      row("Alacritty", "~", 8, {0, 0, 10, 10}),
  };
  // The frontmost title of each owner is kept, so Slack shows "general". Sorting ignores case, but
  // "firefox" and "Firefox" remain two owners. The program's own row, the one without an owner and
  // the one on layer 20 are left out.
  std::vector<OpenApp> expected = {
      {"Alacritty", "~"}, {"firefox", "Docs"}, {"Firefox", "Mail"}, {"Slack", "general"}};
  EXPECT_EQ(open_apps(rows), expected);
}

TEST(Win, ScreenAndNotchLookups) {
  std::vector<Screen> screens = {{0, 0, 1440, 900, 0, 25, 1440, 875},
                                 {1440, 0, 1920, 1080, 1440, 0, 1920, 1040}};
  EXPECT_EQ(screen_at(screens, 1439, 899), screens[0]);
  EXPECT_EQ(screen_at(screens, 1440, 0), screens[1]);
  // A point outside all screens falls back to the first; an empty list is what gives no result.
  EXPECT_EQ(screen_at(screens, -5, 5000), screens[0]);
  EXPECT_FALSE(screen_at(std::vector<Screen>{}, 0, 0));

  std::vector<Notch> notches = {{0, 0, 200, 32}};
  // The lookup compares positions with a tolerance of one unit and does not test whether the point
  // lies inside: (2, 0) is within the 200 by 32 area and still fails.
  EXPECT_EQ(notch_at(notches, 1, -1), std::pair(200, 32));
  EXPECT_FALSE(notch_at(notches, 2, 0));
}

// Records the shell calls, as the main thread runs them.
struct RecordingOps : WindowOps {
  std::vector<std::string> calls;
  // Writes each call as text with the handle's number, so "front@1" is a raise of the card and a
  // whole sequence can be compared at once.
  void note(std::string what, NativeWindow w) {
    calls.push_back(what + "@" + std::to_string(reinterpret_cast<std::uintptr_t>(w)));
  }
  void make_passive_overlay(NativeWindow w) override { note("passive", w); }
  void make_interactive_overlay(NativeWindow w) override { note("interactive", w); }
  void order_front_regardless(NativeWindow w) override { note("front", w); }
  void order_out(NativeWindow w) override { note("out", w); }
  void set_capture_hidden(NativeWindow w, bool hidden) override {
    note(hidden ? "hide-capture" : "show-capture", w);
  }
  void apply_frame(NativeWindow w, std::int32_t x, std::int32_t y, std::int32_t width,
                   std::int32_t height) override {
    note("frame " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(width) +
             "," + std::to_string(height),
         w);
  }
  void clear_page_background(NativeWindow w) override { note("clear", w); }
};

// One test, since the shell is stored once per process.
TEST(Win, ProgramWindowsRunOnTheMainThread) {
  // Small integers stand in for handles. The recorder prints them and does not follow them as
  // pointers.
  auto* card = reinterpret_cast<NativeWindow>(std::uintptr_t{1});
  auto* chip = reinterpret_cast<NativeWindow>(std::uintptr_t{2});

  // Before the shell is stored, records change but nothing is posted.
  EXPECT_EQ(register_window(card), card);
  set_frame(card, 5, 6, 7, 8);
  EXPECT_FALSE(own_frame(card));  // not visible yet

  // Holds posted work until run_pending(), which lets the test see that the worker thread itself
  // calls nothing in the shell.
  runtime::QueuedMainThread main;
  RecordingOps ops;
  set_app(main, ops);
  RecordingOps other;
  set_app(main, other);  // the first shell stays

  std::thread worker([&] {
    register_window(card);  // again: one fresh record
    register_window(chip);
    set_frame(card, 10, 20, 0, 0);
    show(card);
    set_capture_hidden(chip, true);
    hide(chip);
    set_passive_overlay(chip);
    order_front(card);
    // Calls with a null window are accepted and leave no trace in the expected list.
    set_frame(nullptr, 1, 1, 1, 1);
    show(nullptr);
  });
  worker.join();
  EXPECT_TRUE(ops.calls.empty());  // queued, not run
  main.run_pending();
  // Calls run in the order they were posted. The empty size 0 by 0 reaches the shell as 1 by 1,
  // and the registration made before set_app() adds no "clear" of its own.
  std::vector<std::string> expected = {"clear@1",        "clear@2", "frame 10,20,1,1@1", "front@1",
                                       "hide-capture@2", "out@2",   "passive@2",         "front@1"};
  EXPECT_EQ(ops.calls, expected);
  EXPECT_TRUE(other.calls.empty());

  auto frame = own_frame(card);
  ASSERT_TRUE(frame);
  // The record keeps the size as it was given, 0 by 0, not the 1 by 1 that was applied.
  EXPECT_EQ(std::tuple(frame->x, frame->y, frame->w, frame->h), std::tuple(10, 20, 0, 0));
  // The chip was hidden, and a hidden window reports no frame.
  EXPECT_FALSE(own_frame(chip));
  EXPECT_EQ(own_windows().size(), 2u);

  // On the main thread the frame is applied at once.
  ops.calls.clear();
  // No run_pending() follows, so the recorded call shows that this path skips the queue.
  set_frame_now(chip, 3, 4, 50, 60);
  EXPECT_EQ(ops.calls, std::vector<std::string>{"frame 3,4,50,60@2"});

  // Registering again leaves one hidden record with an empty frame.
  register_window(card);
  main.run_pending();
  auto list = own_windows();
  ASSERT_EQ(list.size(), 2u);
  // The fresh record goes to the end of the list, behind the chip, and is hidden although the card
  // had been shown.
  EXPECT_EQ(list.back().window, card);
  EXPECT_FALSE(list.back().visible);
  EXPECT_EQ(list.back().w, 0);
}

}  // namespace
}  // namespace zolt::win::imp
