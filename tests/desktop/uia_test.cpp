/*
 * Tests how accessible elements are named, filtered, ordered and limited, and how the worker
 * thread runs and abandons jobs. Trees are written as Item literals, wrapped in FakeNode and
 * passed to walk() by Walker, which returns the element list under test. Time in those walks comes
 * from a manual clock that moves when a node's kind is read, so the time budget gives the same
 * result on each run. The worker test is the exception and uses real threads and the system clock.
 */
#include "desktop/uia.h"

#include <gtest/gtest.h>

#include <thread>

namespace zolt::uia::imp {
namespace {

using namespace std::chrono_literals;

// Literals below fill these fields by position: kind, title, description, value, frame, children.
struct Item {
  std::string kind, title, description, value;
  std::optional<Frame> frame;
  std::vector<Item> children;
};

// The frame is set in each case, so passing {} gives a frame of zero size and not a missing one.
Item button(std::string name, Frame f) {
  return {"button", std::move(name), "", "", f, {}};
}

// A tree in memory; reading a node's kind costs `cost` on the clock.
class FakeNode final : public Node {
 public:
  FakeNode(const Item& item, runtime::ManualClock& clock, runtime::Duration cost)
      : item_(item), clock_(clock), cost_(cost) {}
  // The one read that costs time, so elapsed time is the cost multiplied by the number of kinds
  // read.
  std::string kind() override {
    clock_.advance(cost_);
    return item_.kind;
  }
  std::string title() override { return item_.title; }
  std::string description() override { return item_.description; }
  std::string value() override { return item_.value; }
  std::optional<Frame> frame() override { return item_.frame; }
  std::vector<std::unique_ptr<Node>> children() override {
    std::vector<std::unique_ptr<Node>> list;
    for (const Item& c : item_.children)
      list.push_back(std::make_unique<FakeNode>(c, clock_, cost_));
    return list;
  }

 private:
  // Borrowed, not copied: the Item tree and the clock must outlive the walk, and child nodes refer
  // into the same tree.
  const Item& item_;
  runtime::ManualClock& clock_;
  runtime::Duration cost_;
};

// The clock and the cancel flag live on between calls. A raised flag therefore stops later walks
// too, and time used by one walk is still on the clock when the next begins. With the default cost
// of 0 ms the time budget cannot run out.
struct Walker {
  runtime::ManualClock clock;
  std::atomic<bool> cancel{false};
  std::vector<Element> operator()(const Item& root, std::int32_t x = 0, std::int32_t y = 0,
                                  std::size_t limit = 10000, runtime::Duration cost = 0ms) {
    return walk(std::make_unique<FakeNode>(root, clock, cost), x, y, limit, clock, cancel);
  }
};

// numbered("b", n), spelled so GCC 12 at -O3 raises no false -Wrestrict.
std::string numbered(const char* prefix, int n) {
  std::string name(prefix);
  name += std::to_string(n);
  return name;
}

std::vector<std::string> names(const std::vector<Element>& list) {
  std::vector<std::string> out;
  for (const auto& e : list)
    out.push_back(e.name);
  return out;
}

TEST(Uia, KindWords) {
  struct Case {
    std::string_view role;
    bool editable;
    std::string_view kind;
  };
  // Roles are compared exactly, so "Push Button" has no word. Plain "text" is the role whose word
  // depends on the editable flag.
  const Case cases[] = {
      {"push button", false, "button"},
      {"toggle button", false, "button"},
      {"link", false, "link"},
      {"entry", false, "edit"},
      {"password text", false, "edit"},
      {"text", true, "edit"},
      {"text", false, "text"},
      {"label", false, "text"},
      {"check box", false, "checkbox"},
      {"combo box", false, "combobox"},
      {"page tab", false, "tab item"},
      {"radio button", false, "radio"},
      {"page tab list", false, "tab"},
      {"slider", false, "slider"},
      {"menu item", false, "menu item"},
      {"menu", false, "menu item"},
      {"table cell", false, "list item"},
      {"list item", false, "list item"},
      {"tree item", false, "tree item"},
      {"tool bar", false, "pane"},
      {"split pane", false, "pane"},
      {"panel", false, ""},
      {"frame", false, ""},
      {"Push Button", false, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kind_word(c.role, c.editable), c.kind) << c.role;
}

TEST(Uia, FiltersBySizeNameAndKind) {
  std::string label100(100, 'x');
  // Trimmed, this is 80 characters but 81 bytes, since é takes two bytes in UTF-8. It must come
  // back whole, which shows that the length limit counts characters.
  std::string accents = std::string(" ") + "\u00e9" + std::string(79, 'a') + "  ";
  // A width of 3 is dropped and 4 is kept; 3001 wide and 2001 tall are dropped. The name comes
  // from the title, then the description, each trimmed of Unicode spaces; the value serves for
  // text but not for a button. A pane name of 40 characters stays and one of 41 goes. An element
  // without a kind is not listed, yet its children are still visited.
  Item root{"",
            "window",
            "",
            "",
            Frame{0, 0, 800, 600},
            {
                button("thin", {0, 0, 3, 10}),
                button("square", {0, 0, 4, 4}),
                {"text", "", "", "wide", Frame{0, 0, 3001, 10}, {}},
                {"text", "", "", "  value only  ", Frame{0, 0, 50, 10}, {}},
                {"button", "", "", "button value", Frame{0, 0, 50, 10}, {}},
                {"button", "  ", "described", "", Frame{0, 0, 50, 10}, {}},
                {"button", "\u00a0\u3000", "\u2003spaced\u00a0", "", Frame{0, 0, 50, 10}, {}},
                {"text", "", "", "\u3000valued\u2029", Frame{0, 0, 50, 10}, {}},
                {"pane", std::string(41, 'p'), "", "", Frame{0, 0, 500, 40}, {}},
                {"pane", std::string(40, 'q'), "", "", Frame{0, 0, 500, 40}, {}},
                button(label100, {0, 0, 50, 10}),
                {"link", accents, "", "", Frame{0, 0, 50, 10}, {}},
                {"", "no kind", "", "", Frame{0, 0, 50, 10}, {button("inside", {0, 0, 50, 10})}},
                button("no frame", {}),
                {"button", "tall", "", "", Frame{0, 0, 10, 2001}, {}},
            }};
  Walker w;
  auto list = w(root);
  auto got = names(list);
  // Both lists are sorted because this test is about which names survive, not about their order.
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = {"described",
                                       "inside",
                                       label100.substr(0, 80),
                                       "square",
                                       std::string(40, 'q'),
                                       "value only",
                                       "\u00e9" + std::string(79, 'a'),
                                       "spaced",
                                       "valued"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

TEST(Uia, NearestFirstTextAndPanesLast) {
  Item root{"",
            "",
            "",
            "",
            std::nullopt,
            {
                {"text", "caption", "", "", Frame{0, 0, 20, 20}, {}},  // on the point, but text
                button("far", {900, 900, 920, 920}),
                {"pane", "toolbar", "", "", Frame{0, 0, 40, 40}, {}},
                button("near", {100, 100, 120, 120}),
                {"text", "far text", "", "", Frame{500, 500, 520, 520}, {}},
                button("middle", {300, 300, 320, 320}),
            }};
  Walker w;
  // Controls come first by distance, then texts and panes together by distance. The limit cuts the
  // ordered list: with 2, "near" and "middle" remain although "far" stands before both in the
  // tree.
  EXPECT_EQ(names(w(root, 0, 0)),
            (std::vector<std::string>{"near", "middle", "far", "caption", "toolbar", "far text"}));
  EXPECT_EQ(names(w(root, 0, 0, 2)), (std::vector<std::string>{"near", "middle"}));

  // 300 listed, limit 160: the 160 nearest controls, no text.
  Item many{"", "", "", "", std::nullopt, {}};
  // Each pass adds one text at the point and two buttons 10 units further out than in the pass
  // before. The 300 buttons more than fill the 160 places, so any text in the result would mean
  // the cut was made before the grouping.
  for (int i = 0; i < 150; ++i) {
    many.children.push_back({"text", numbered("t", i), "", "", Frame{0, 0, 10, 10}, {}});
    double d = 10.0 * i;
    many.children.push_back(button(numbered("b", i), {d, 0, d + 10, 10}));
    many.children.push_back(button(numbered("c", i), {0, d + 5, 10, d + 15}));
  }
  auto list = w(many, 0, 0, 160);
  ASSERT_EQ(list.size(), 160u);
  for (const auto& e : list)
    EXPECT_EQ(e.role, "button");
  // b0 covers the point, while c0 starts 5 units below it.
  EXPECT_EQ(list.front().name, "b0");
}

TEST(Uia, WalkBudgets) {
  Walker w;
  // Nodes: the window is the first of 2500 visits.
  Item wide{"", "", "", "", std::nullopt, {}};
  for (int i = 0; i < 3000; ++i)
    wide.children.push_back(button("b", {0, 0, 10, 10}));
  // The root has no kind, so it uses up a visit without being listed: 2500 - 1 = 2499.
  EXPECT_EQ(w(wide).size(), 2499u);

  // Time: each read costs 1 ms; the walk stops once more than 350 ms passed.
  Item slow{"", "", "", "", std::nullopt, {}};
  for (int i = 0; i < 1000; ++i)
    slow.children.push_back(button("b", {0, 0, 10, 10}));
  // The root's read brings the clock to 1 ms. Button 350 is read when exactly 350 ms have passed,
  // which is still allowed; the clock then shows 351 and the walk ends.
  EXPECT_EQ(w(slow, 0, 0, 10000, 1ms).size(), 350u);

  // Depth: elements at depth 30 are read, their children are not.
  Item chain = button("d40", {0, 0, 10, 10});
  // Built from the inside out: each pass copies the chain so far into a new parent, so d0 ends up
  // as the root at depth 0.
  for (int d = 39; d >= 0; --d) {
    chain = Item{"button", numbered("d", d), "", "", Frame{0, 0, 10, 10}, {chain}};
  }
  auto deep = w(chain);
  // Depths 0 to 30 make 31 elements. The earlier walk has already used over 350 ms of the same
  // clock, so this also needs the budget to count from the start of each walk.
  ASSERT_EQ(deep.size(), 31u);
  // The frames are identical, so equal distances must keep the order of the walk for d30 to be
  // last.
  EXPECT_EQ(deep.back().name, "d30");

  // A raised cancel flag ends the walk before the first read.
  w.cancel = true;
  EXPECT_TRUE(w(wide).empty());
}

TEST(Uia, WorkerIsReusedAndCancelsLateJobs) {
  Worker worker("uia-test");
  auto& clock = runtime::SystemClock::instance();
  auto first = worker.ask<std::thread::id>(
      [](const std::atomic<bool>&) { return std::this_thread::get_id(); }, 5s, clock);
  ASSERT_TRUE(first);
  EXPECT_NE(*first, std::this_thread::get_id());

  // A job that runs until told to stop: the caller gives up, the flag rises.
  std::atomic<bool> saw_cancel{false};
  auto late = worker.ask<int>(
      [&](const std::atomic<bool>& cancel) {
        // Nothing but the flag ends this loop. If giving up did not raise it, the thread would
        // stay busy and the next job would time out.
        while (!cancel.load())
          std::this_thread::sleep_for(1ms);
        saw_cancel = true;
        return 1;
      },
      20ms, clock);
  // The job's later return value of 1 is dropped; the caller has already received an empty result.
  EXPECT_FALSE(late);

  // Jobs share one thread, so an answer here means the late job has finished. That is why
  // saw_cancel can be checked below without waiting, and why no job still refers to this local
  // variable.
  auto second = worker.ask<std::thread::id>(
      [](const std::atomic<bool>&) { return std::this_thread::get_id(); }, 5s, clock);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_TRUE(saw_cancel);
}

}  // namespace
}  // namespace zolt::uia::imp
