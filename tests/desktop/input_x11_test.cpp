// Synthetic input against a real X server: the text, keys and clicks arrive
// at a focused window as another application would see them.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "desktop/input.h"
#include "desktop/x11_fixture.h"

namespace zolt::input {
namespace {

using zolt::testing::xdotool;

class InputX11Test : public zolt::testing::FixtureWindowSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window.ok()) << "no X server or input method";
    window.focus();
    window.clear();
  }
  // Types on another thread while the window reads its events, as a live
  // application would.
  bool type_live(const std::string& text) {
    auto done = std::async(std::launch::async, [&] { return type_text(text); });
    window.wait_for(
        [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return done.get();
  }
  bool typed(const std::string& text) {
    return window.wait_for([&] { return window.text.size() >= text.size(); }) &&
           window.text == text;
  }
};

TEST_F(InputX11Test, TypesAnyUnicodeTextIntact) {
  const std::string cases[] = {
      "h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80 \xC3\xB1",
      "Hello, World! 123 ~ {x} <y>",
      // More distinct characters than the keyboard map has spare keys.
      "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4\xCE\xB5\xCE\xB6\xCE\xB7\xCE\xB8\xCE\xB9\xCE\xBA\xCE\xBB"
      "\xCE\xBC\xCE\xBD\xCE\xBE\xCE\xBF\xCF\x80\xCF\x81\xCF\x83\xCF\x84\xCF\x85\xCF\x86\xCF\x87"
      "\xCF\x88\xCF\x89 \xD0\xB6\xD0\xB8\xD1\x82\xD1\x8C",
  };
  for (const auto& text : cases) {
    window.clear();
    EXPECT_TRUE(type_live(text));
    EXPECT_TRUE(typed(text)) << window.focused() << " focus " << window.keys.size()
                             << " keys, got \"" << window.text << "\" for \"" << text << "\"";
  }
  EXPECT_TRUE(type_text(""));
}

TEST_F(InputX11Test, LineEndsAreOneReturnEach) {
  EXPECT_TRUE(type_live("a\r\nb\nc\td"));
  // Xlib gives Return as a carriage return.
  EXPECT_TRUE(typed("a\rb\rc\td")) << window.text;
}

TEST_F(InputX11Test, ShiftHeldByTheUserDoesNotChangeTheText) {
  xdotool("keydown Shift_L");
  EXPECT_TRUE(type_live("abc A1"));
  xdotool("keyup Shift_L");
  EXPECT_TRUE(typed("abc A1")) << window.focused() << " focus, got " << window.text;
}

TEST_F(InputX11Test, ControlHeldByTheUserTypesNothing) {
  xdotool("keydown Control_L");
  EXPECT_FALSE(type_text("wq"));
  xdotool("keyup Control_L");
  // The window manager may have moved the focus meanwhile.
  window.focus();
  // The next text arrives alone: nothing of the refused one was typed.
  EXPECT_TRUE(type_live("ok"));
  EXPECT_TRUE(typed("ok")) << window.text;
}

TEST_F(InputX11Test, PressKeysPostsTheShortcutWithItsModifiers) {
  struct Case {
    const char* text;
    KeySym sym;
    unsigned state;
  } cases[] = {
      {"cmd+shift+z", XK_z, ControlMask | ShiftMask},
      {"ctrl+tab", XK_Tab, ControlMask},
      {"alt+f5", XK_F5, Mod1Mask},
      {"escape", XK_Escape, 0},
  };
  for (const auto& c : cases) {
    window.clear();
    press_keys(c.text);
    ASSERT_TRUE(window.wait_for([&] { return !window.keys.empty(); })) << c.text;
    // Modifier keys come first; the key itself carries them in its state.
    const auto& last = window.keys.back();
    EXPECT_EQ(last.sym, c.sym) << c.text;
    EXPECT_EQ(last.state & (ControlMask | ShiftMask | Mod1Mask), c.state) << c.text;
  }
}

TEST_F(InputX11Test, UnreadableShortcutsPostNothing) {
  press_keys("fn+k");
  press_keys("cmd+;");
  press_keys("");
  press_keys("space");
  ASSERT_TRUE(window.wait_for([&] { return !window.keys.empty(); }));
  EXPECT_EQ(window.keys.front().sym, XK_space);
}

TEST_F(InputX11Test, ClickLandsAndThePointerGoesBack) {
  xdotool("mousemove 40 30");
  auto [ox, oy] = window.origin();
  click_at(ox + 250, oy + 150);
  ASSERT_TRUE(window.wait_for([&] { return window.buttons.size() >= 2; }));
  ASSERT_EQ(window.buttons.size(), 2u);
  EXPECT_EQ(window.buttons[0].type, ButtonPress);
  EXPECT_EQ(window.buttons[1].type, ButtonRelease);
  EXPECT_EQ(window.buttons[0].button, 1u);
  EXPECT_EQ(window.buttons[0].x, 250);
  EXPECT_EQ(window.buttons[0].y, 150);
  auto p = zolt::testing::pointer_position();
  EXPECT_EQ(p.x, 40);
  EXPECT_EQ(p.y, 30);
}

}  // namespace
}  // namespace zolt::input
