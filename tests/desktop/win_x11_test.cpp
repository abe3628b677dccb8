/*
 * Runs the window functions against a private X server with real client windows, and the screen
 * lock check against a private D-Bus session. Each test opens TestWindow clients with chosen
 * titles, names and process ids, then compares what the desktop functions report. The window
 * manager acts in its own time, so tests poll with wait_until() until a change has arrived before
 * they read it. One server serves the whole WinX11 suite, while the windows last as long as the
 * test that made them.
 */
#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "desktop/privacy.h"
#include "desktop/win.h"
#include "support/screen_saver.h"
#include "support/session_bus.h"
#include "support/x_server.h"

namespace zolt::win::imp {
namespace {

using testing::PrivateX;
using testing::TestWindow;
using testing::wait_until;
using testing::WindowOptions;

class WinX11 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateX(2880, 1800); }
  static void TearDownTestSuite() { delete server_; }
  // Checked here and not where the server is created, because a fatal failure in SetUp keeps the
  // test body from running.
  void SetUp() override { ASSERT_TRUE(server_->ready()) << "no private X server"; }

  // The index doubles as the stacking position: 0 is the window nearest the front.
  static std::optional<std::size_t> index_of(const std::vector<Row>& list, Window id) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].number == static_cast<std::int64_t>(id)) return i;
    }
    return std::nullopt;
  }
  // A window that is not listed gives an empty Row with number 0, which a test below uses to show
  // that a window is absent.
  static Row row_of(Window id) {
    auto list = rows();
    auto i = index_of(list, id);
    return i ? list[*i] : Row{};
  }

  static PrivateX* server_;
};
PrivateX* WinX11::server_ = nullptr;

TEST_F(WinX11, ListFollowsRaiseOrder) {
  TestWindow alpha({"Alpha notes", "Alphaapp", 4001, 100, 100, 600, 400, 0xff0000});
  TestWindow beta({"Beta sheet", "beta", 4002, 400, 300, 600, 400, 0x00ff00});
  ASSERT_TRUE(alpha.managed() && beta.managed());

  // Reads a new list on each call so that it can be polled. It is false while either window is
  // still missing.
  auto ahead = [&](Window front, Window back) {
    auto list = rows();
    auto f = index_of(list, front), b = index_of(list, back);
    return f && b && *f < *b;
  };
  // Beta has to be seen in front first; otherwise the next wait could succeed without activate()
  // having changed anything.
  ASSERT_TRUE(wait_until([&] { return ahead(beta.id(), alpha.id()); }));
  alpha.activate();
  ASSERT_TRUE(wait_until([&] { return ahead(alpha.id(), beta.id()); }));

  Row a = row_of(alpha.id());
  EXPECT_EQ(a.owner, "Alphaapp");
  EXPECT_EQ(a.title, "Alpha notes");
  EXPECT_EQ(a.pid, 4001);
  EXPECT_EQ(a.layer, 0);
  // Bounds take in the frame the window manager draws around the client.
  auto client = alpha.client_area();
  EXPECT_LE(a.left, client[0]);
  EXPECT_LE(a.top, client[1]);
  EXPECT_GE(a.right, client[0] + client[2]);
  EXPECT_GE(a.bottom, client[1] + client[3]);

  FrontWindow front = front_window();
  EXPECT_EQ(front.number, static_cast<std::int64_t>(alpha.id()));
  EXPECT_EQ(front.owner, "Alphaapp");
  EXPECT_EQ(front.bounds, (Bounds{a.left, a.top, a.right, a.bottom}));
  EXPECT_EQ(last_app_pid(), 4001);

  // Where the two overlap the raised one is hit; right and bottom edges miss.
  EXPECT_EQ(window_at(500, 350), static_cast<std::int64_t>(alpha.id()));
  EXPECT_EQ(window_at(a.right - 1, a.top + 5), static_cast<std::int64_t>(alpha.id()));
  EXPECT_NE(window_at(a.right, a.top + 5), static_cast<std::int64_t>(alpha.id()));
  // On the screen but over neither window: the bare desktop counts as no window.
  EXPECT_EQ(window_at(2800, 1700), 0);

  auto apps = open_apps();
  // Looks for name and title together, so an entry with the right name and the wrong title is not
  // found.
  auto pos = [&](const std::string& name) {
    return std::find(apps.begin(), apps.end(),
                     OpenApp{name, name == "beta" ? "Beta sheet" : "Alpha notes"});
  };
  ASSERT_NE(pos("Alphaapp"), apps.end());
  ASSERT_NE(pos("beta"), apps.end());
  EXPECT_LT(pos("Alphaapp"), pos("beta"));
}

TEST_F(WinX11, ActivateBringsTheProcesssTopWindowForward) {
  TestWindow older({"Editor one", "editor", 4101, 100, 100, 500, 400, 0xff0000});
  TestWindow newer({"Editor two", "editor", 4101, 150, 150, 500, 400, 0x00ff00});
  TestWindow other({"Assistant", "other", 4102, 200, 200, 500, 400, 0x0000ff});
  ASSERT_TRUE(older.managed() && newer.managed() && other.managed());
  // The other process must be in front before the call, or "newer" might be active already and the
  // check would prove nothing.
  ASSERT_TRUE(wait_until([&] { return other.active(); }));

  activate(4101);
  // The process's window nearest the front, not just any of its windows.
  EXPECT_TRUE(wait_until([&] { return newer.active(); }));
  EXPECT_EQ(front_window().number, static_cast<std::int64_t>(newer.id()));
  activate(4999);  // no such window: nothing moves
  activate(0);
  // This wait is expected to run out. Watching for a while catches a change that arrives late,
  // which a single read could miss.
  EXPECT_FALSE(wait_until([&] { return !newer.active(); }, 0.3));
}

TEST_F(WinX11, OwnAboveAndTransparentWindows) {
  TestWindow other({"Report", "Writer", 4100, 200, 200, 500, 400, 0x0000ff});
  // The real process id makes this the program's own window; its owner is then reported as "ZOLT",
  // not as the name given here.
  TestWindow own({"Zolt dashboard", "zolt", getpid(), 300, 300, 300, 200, 0xffffff});
  // The last argument asks for a window kept above others, which is listed on layer 3 and so is
  // not among the open apps.
  TestWindow above({"Sticky", "Sticky", 4101, 1500, 200, 300, 200, 0xffff00, true});
  ASSERT_TRUE(other.managed() && own.managed() && above.managed());
  own.activate();
  ASSERT_TRUE(wait_until([&] { return front_window().number == std::int64_t(own.id()); }));
  // The stored process id may come from an earlier test, so the check compares it before and after
  // instead of expecting a fixed number.
  std::int32_t before = last_app_pid();

  // The program's own window can be the front window; the pid is not kept.
  FrontWindow front = front_window();
  EXPECT_EQ(front.owner, "ZOLT");
  EXPECT_EQ(last_app_pid(), before);
  // A point over the own window hits the window of another process beneath.
  EXPECT_EQ(window_at(450, 400), static_cast<std::int64_t>(other.id()));

  Row sticky = row_of(above.id());
  EXPECT_EQ(sticky.layer, 3);
  auto apps = open_apps();
  EXPECT_EQ(std::count_if(apps.begin(), apps.end(),
                          [](const OpenApp& a) { return a.process == "Sticky"; }),
            0);

  // Fully transparent windows are not on the list.
  Display* d = XOpenDisplay(nullptr);
  // Xlib takes 32-bit property data as an array of long, even where long has 64 bits, so a
  // narrower type here would be read past its end.
  unsigned long zero = 0;
  XChangeProperty(d, other.id(), XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
  // Waits until the server has handled the change; without it the list could be read while the
  // window is still opaque.
  XSync(d, False);
  XCloseDisplay(d);
  EXPECT_EQ(row_of(other.id()).number, 0);
}

TEST_F(WinX11, DisplaysAndWorkArea) {
  auto list = read_screens();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].x, 0);
  EXPECT_EQ(list[0].w, 2880);
  EXPECT_EQ(list[0].h, 1800);
  // Without panels the work area is the whole display.
  EXPECT_EQ(list[0].visible_w, 2880);
  EXPECT_EQ(list[0].visible_h, 1800);
  EXPECT_TRUE(capture_preflight());
}

TEST_F(WinX11, UntitledWindowsDoNotStopCapture) {
  // X11 gives every program the other windows' titles or none at all; two
  // untitled windows say nothing about a grant.
  TestWindow a({"", "Terminal", 4210, 100, 100, 200, 200, 0x112233});
  TestWindow b({"", "Terminal", 4211, 400, 100, 200, 200, 0x332211});
  ASSERT_TRUE(a.managed() && b.managed());
  EXPECT_TRUE(screen_capture_works());
}

TEST_F(WinX11, SensitiveRowsFromTheRealList) {
  TestWindow vault({"Bitwarden - Vault", "Firefox", 4200, 100, 900, 400, 300, 0xff0000});
  TestWindow plain({"Recipes", "Firefox", 4201, 700, 900, 400, 300, 0x00ff00});
  ASSERT_TRUE(vault.managed() && plain.managed());
  // Empty settings bring no denylist, so a mask can come only from the built-in lists. Both
  // windows belong to "Firefox", which leaves the title to decide.
  auto masks = privacy::masked_windows(nlohmann::json::object());
  // Masks are compared by exact edges, so the window must not move between the two reads.
  Row v = row_of(vault.id());
  EXPECT_NE(std::find(masks.begin(), masks.end(), privacy::Box{v.left, v.top, v.right, v.bottom}),
            masks.end());
  Row p = row_of(plain.id());
  EXPECT_EQ(std::find(masks.begin(), masks.end(), privacy::Box{p.left, p.top, p.right, p.bottom}),
            masks.end());
}

// Uses no fixture, since the lock state comes from the session bus and needs no X server.
TEST(ScreenLock, ReadsTheScreenSaver) {
  testing::PrivateBus bus;
  ASSERT_TRUE(bus.ready()) << "no private D-Bus session";
  EXPECT_FALSE(screen_locked());  // nobody answers: not locked
  {
    // The inner scope ends this screen saver before the second one is created, so that the second
    // can own the name in its turn.
    testing::FakeScreenSaver saver(true);
    ASSERT_TRUE(saver.owned());
    EXPECT_TRUE(screen_locked());
  }
  testing::FakeScreenSaver saver(false);
  ASSERT_TRUE(saver.owned());
  // Unlike the first check, a screen saver now answers, and its answer is that the screen is not
  // locked.
  EXPECT_FALSE(screen_locked());
}

}  // namespace
}  // namespace zolt::win::imp
