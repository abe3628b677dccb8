#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>

#include "desktop/uia.h"
#include "desktop/win.h"
#include "support/process.h"
#include "support/session_bus.h"
#include "support/x_server.h"

namespace zolt::uia::imp {
namespace {

using testing::PrivateX;
using testing::wait_until;

constexpr const char* kTitle = "Zolt accessibility fixture";

// The GTK fixture program, run under the private X server and the session's
// accessibility bus.
class Fixture {
 public:
  Fixture()
      : process_(testing::spawn(
            {std::string(ZOLT_BINARY_DIR) + "/zolt_a11y_fixture", std::string(kTitle)},
            {.env = testing::environment_with({{"NO_AT_BRIDGE", "0"}}),
             .output = true,
             .quiet = true,
             .parent_death_signal = SIGTERM})) {
    ready_ = process_ && testing::read_line(process_.output(), std::chrono::seconds(20)) == "ready";
    process_.close_output();
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return process_.pid(); }

 private:
  testing::Process process_;
  bool ready_ = false;
};

class UiaX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The bus after the X server: the accessibility bus it starts is named
    // after the display it inherits.
    server_ = new PrivateX(2880, 1800);
    bus_ = new testing::PrivateBus();
    request_permissions();
    fixture_ = new Fixture();
  }
  static void TearDownTestSuite() {
    delete fixture_;
    delete bus_;
    delete server_;
  }
  void SetUp() override {
    ASSERT_TRUE(server_->ready()) << "no private X server";
    ASSERT_TRUE(bus_->ready()) << "no private D-Bus session";
    ASSERT_TRUE(fixture_->ready()) << "the fixture did not start";
    ASSERT_TRUE(wait_until([&] { return window_row().number != 0; }));
  }

  static win::imp::Row window_row() {
    for (auto& row : win::imp::rows()) {
      if (row.pid == fixture_->pid()) return row;
    }
    return {};
  }

  // The element list, once the fixture has registered with the bus.
  static std::vector<Element> look(std::int32_t x, std::int32_t y) {
    std::vector<Element> list;
    wait_until([&] {
      list = elements(window_row().number, x, y, kLookLimit);
      return list.size() >= 6;
    });
    return list;
  }

  static const Element* find(const std::vector<Element>& list, const std::string& name) {
    auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.name == name; });
    return it == list.end() ? nullptr : &*it;
  }

  static testing::PrivateBus* bus_;
  static PrivateX* server_;
  static Fixture* fixture_;
};
testing::PrivateBus* UiaX11::bus_ = nullptr;
PrivateX* UiaX11::server_ = nullptr;
Fixture* UiaX11::fixture_ = nullptr;

TEST_F(UiaX11, ElementsNameTheControls) {
  win::imp::Row row = window_row();
  auto list = look(row.left, row.top);
  struct Want {
    std::string name, kind;
  };
  for (const Want& want :
       {Want{"Save", "button"}, Want{"Cancel", "button"}, Want{"Remember me", "checkbox"},
        Want{"User name", "edit"}, Want{"Password", "edit"}, Want{"Status: ready", "text"}}) {
    const Element* e = find(list, want.name);
    ASSERT_NE(e, nullptr) << want.name;
    EXPECT_EQ(e->role, want.kind) << want.name;
    // Frames are on screen, inside the window, and big enough to point at.
    EXPECT_GE(e->left, row.left) << want.name;
    EXPECT_LE(e->right, row.right) << want.name;
    EXPECT_GE(e->top, row.top) << want.name;
    EXPECT_LE(e->bottom, row.bottom) << want.name;
    EXPECT_GE(e->right - e->left, 4) << want.name;
    EXPECT_GE(e->bottom - e->top, 4) << want.name;
  }
  // Text comes after every control.
  EXPECT_EQ(list.back().role, "text");

  // Asked at the Cancel button, it comes first.
  const Element* cancel = find(list, "Cancel");
  auto cx = static_cast<std::int32_t>((cancel->left + cancel->right) / 2);
  auto cy = static_cast<std::int32_t>((cancel->top + cancel->bottom) / 2);
  auto near = look(cx, cy);
  ASSERT_FALSE(near.empty());
  EXPECT_EQ(near.front().name, "Cancel");

  EXPECT_TRUE(elements(0, 0, 0, kLookLimit).empty());
  EXPECT_TRUE(elements(12345, 0, 0, kLookLimit).empty());
}

TEST_F(UiaX11, PasswordFocusLabelAndFingerprint) {
  EXPECT_TRUE(is_trusted());  // switched on by request_permissions in the set-up
  EXPECT_TRUE(wait_until([] { return focus_is_secure(); }));
  auto signature = focus_signature();
  ASSERT_TRUE(signature);
  EXPECT_EQ(signature->rfind("password text|Password|", 0), 0u) << *signature;

  auto list = look(0, 0);
  const Element* save = find(list, "Save");
  ASSERT_NE(save, nullptr);
  auto sx = static_cast<std::int32_t>((save->left + save->right) / 2);
  auto sy = static_cast<std::int32_t>((save->top + save->bottom) / 2);
  // The button, its untitled box (nothing), the window.
  EXPECT_EQ(label_at(sx, sy), std::string("Save / ") + kTitle);
  EXPECT_EQ(label_at(2870, 1790), "");
}

}  // namespace
}  // namespace zolt::uia::imp
