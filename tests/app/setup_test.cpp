// The setup step's small decisions: which argument is the launch link, which
// URL the deep-link intake keeps, a launch at login, whether the dashboard
// starts visible, and the delayed what's-new message.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "app/setup.h"
#include "runtime/executor.h"

namespace zolt::app {
namespace {

TEST(SetupArguments, LaunchLinkAndLogin) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(launch_link({"/usr/bin/zolt", "--autostart", "zolt://auth/callback?code=1"}),
            "zolt://auth/callback?code=1");
  EXPECT_EQ(launch_link({"/usr/bin/zolt", "zolt://", "zolt://b"}), "zolt://");  // 7 bytes
  // Three near misses: one byte short, the scheme in capitals, and the scheme not at the start of
  // the argument.
  EXPECT_EQ(launch_link({"zolt:/", "ZOLT://auth", "x zolt://a"}), std::nullopt);
  EXPECT_EQ(launch_link({"zolt://x"}), "zolt://x");  // the program path counts

  // The flag may stand anywhere, but the whole argument must match, case included.
  EXPECT_TRUE(launched_at_login(Args{"/usr/bin/zolt", "zolt://a", "--autostart"}));
  EXPECT_FALSE(launched_at_login(Args{"/usr/bin/zolt", "--autostart=1", "--Autostart"}));
  EXPECT_FALSE(launched_at_login(Args{}));

  // A URL parser reads the scheme case-insensitively.
  EXPECT_EQ(find_app_link({"https://zolt.app", "ZOLT://auth/callback", "zolt://later"}),
            "ZOLT://auth/callback");
  // A longer scheme, a shorter one, a flag, and a path that merely contains the scheme.
  EXPECT_EQ(find_app_link({"zoltx://a", "zol://b", "--autostart", "/home/u/zolt://c"}),
            std::nullopt);
}

TEST(SetupDashboard, VisibleWhenTheFirstConditionHolds) {
  using Json = nlohmann::json;
  const Json done = {{"onboardingComplete", true}};
  struct Case {
    const char* name;
    bool at_login;
    Json ui;
    bool first, link, session_empty;
    bool visible;
  } cases[] = {
      {"signed in, onboarded", false, done, false, false, false, false},
      {"login, start in tray unset", true, done, false, false, false, false},
      {"login, start in tray false",
       true,
       {{"onboardingComplete", true}, {"startInTray", false}},
       false,
       false,
       false,
       true},
      {"login, start in tray text",
       true,
       {{"onboardingComplete", true}, {"startInTray", "no"}},
       false,
       false,
       false,
       false},
      {"first launch", false, done, true, false, false, true},
      {"launch link", false, done, false, true, false, true},
      {"no session", false, done, false, false, true, true},
      {"onboarding not finished", false, {{"onboardingComplete", 1}}, false, false, false, true},
  };
  // Each row is checked twice: for the answer, and for how often the session callback ran on the
  // way to it.
  for (const auto& c : cases) {
    int session_reads = 0;
    DashboardInputs in;
    in.at_login = c.at_login;
    in.ui = &c.ui;
    in.first_launch = c.first;
    in.launch_link = c.link;
    in.session_empty = [&] {
      ++session_reads;
      return c.session_empty;
    };
    EXPECT_EQ(dashboard_visible(in), c.visible) << c.name;
    // The session store is read only when the first three conditions fail.
    bool tray_false = c.ui.contains("startInTray") && c.ui["startInTray"] == false;
    // With "startInTray" set to "no", comparing text with false gives false, so `early` is false
    // and one session read is expected. With the value false at login, `early` is true and none is
    // expected.
    bool early = c.first || c.link || (c.at_login && tray_false);
    EXPECT_EQ(session_reads, early ? 0 : 1) << c.name;
  }
}

TEST(WhatsNewTask, SendsOnceAfterItsDelay) {
  runtime::Executor executor(1, 1);
  std::promise<std::pair<std::string, std::string>> got;
  std::atomic<int> sends{0};
  // Taken before the task is queued, so the measured time cannot come out shorter than the real
  // delay.
  auto start = std::chrono::steady_clock::now();
  whats_new_task(
      executor, "1.0.13", "Faster answers",
      [&](std::string version, std::string notes) {
        // Setting a promise twice throws. Only the first send sets it, and a repeated one merely
        // raises the count, which the last check then reports.
        if (sends++ == 0) got.set_value({version, notes});
      },
      std::chrono::milliseconds(50));
  auto value = got.get_future().get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(value, (std::pair<std::string, std::string>{"1.0.13", "Faster answers"}));
  // The count is read after the shutdown rather than right after the first send, which leaves a
  // repeated send more time to show up.
  executor.shutdown();
  EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace zolt::app
