// The setup step's small decisions: which argument is the launch link, which
// URL the deep-link intake keeps, a launch at login, whether the dashboard
// starts visible, the delayed what's-new message, and the install id the
// first greeting makes meeting the first-launch save.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "app/setup.h"
#include "app/setup_hooks.h"
#include "engine/link.h"
#include "foundation/settings.h"
#include "runtime/executor.h"
#include "support/devserver.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace zolt::app {
namespace {

TEST(SetupArguments, LaunchLinkAndLogin) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(launch_link({"/usr/bin/zolt", "--autostart", "zolt://auth/callback?code=1"}),
            "zolt://auth/callback?code=1");
  EXPECT_EQ(launch_link({"/usr/bin/zolt", "zolt://", "zolt://b"}), "zolt://");  // 7 bytes
  EXPECT_EQ(launch_link({"zolt:/", "ZOLT://auth", "x zolt://a"}), std::nullopt);
  EXPECT_EQ(launch_link({"zolt://x"}), "zolt://x");  // the program path counts

  EXPECT_TRUE(launched_at_login(Args{"/usr/bin/zolt", "zolt://a", "--autostart"}));
  EXPECT_FALSE(launched_at_login(Args{"/usr/bin/zolt", "--autostart=1", "--Autostart"}));
  EXPECT_FALSE(launched_at_login(Args{}));

  // A URL parser reads the scheme case-insensitively.
  EXPECT_EQ(find_app_link({"https://zolt.app", "ZOLT://auth/callback", "zolt://later"}),
            "ZOLT://auth/callback");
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
    bool early = c.first || c.link || (c.at_login && tray_false);
    EXPECT_EQ(session_reads, early ? 0 : 1) << c.name;
  }
}

TEST(WhatsNewTask, SendsOnceAfterItsDelay) {
  runtime::Executor executor(1, 1);
  std::promise<std::pair<std::string, std::string>> got;
  std::atomic<int> sends{0};
  auto start = std::chrono::steady_clock::now();
  whats_new_task(
      executor, "1.0.13", "Faster answers",
      [&](std::string version, std::string notes) {
        if (sends++ == 0) got.set_value({version, notes});
      },
      std::chrono::milliseconds(50));
  auto value = got.get_future().get();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(value, (std::pair<std::string, std::string>{"1.0.13", "Faster answers"}));
  executor.shutdown();
  EXPECT_EQ(sends, 1);
}

// The greeting's new install id is saved while the first-launch save holds the
// settings in memory: the id the dev server was greeted with must still be in
// settings.json afterwards, and in the copy in memory.
TEST(InstallId, FirstLaunchSaveKeepsTheIdTheServerWasGreetedWith) {
  using nlohmann::json;
  testing::TempDir dir;
  testing::ScopedAppDir app(dir.path());
  testing::use_file_data_key();
  testing::DevServer dev;
  ASSERT_TRUE(settings::is_first_launch());
  settings::Cell memory(settings::Settings::defaults());

  // The link waits at the door until the first-launch save has begun.
  dev.post("/control/live/config", {{"refuse", true}});
  runtime::Executor executor(2, 2);
  auto [server_tx, server_rx] = runtime::channel<json>();
  link::Greeting greeting;
  greeting.load_ui = settings::read_ui;
  greeting.save_install_id = install_id_saver(memory);
  link::Routes routes{std::move(server_tx),
                      [](std::uint32_t, std::uint16_t, std::span<const std::uint8_t>) {},
                      [](const json&) { return json::object(); }, std::move(greeting)};
  link::Link live = link::start(executor, {dev.url(), "token", {}}, std::move(routes));

  auto file_id = [] { return settings::read_ui().value("installId", json()); };
  memory.update([&](const settings::Settings& s) {
    dev.post("/control/live/config", {{"refuse", false}});
    ASSERT_EQ(dev.wait("live", "connect", "", 1, 30000).size(), 1u);
    // Room for a greeting that does not wait for this save to write the file.
    for (int i = 0; i < 40 && file_id().is_null(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(settings::Settings::save(s));
  });

  auto hello = dev.wait("live", "text", "hello", 1, 30000);
  ASSERT_EQ(hello.size(), 1u);
  json sent = hello[0]["data"]["install"];
  ASSERT_TRUE(sent.is_string());
  EXPECT_EQ(file_id(), sent);
  EXPECT_EQ(memory.get().ui.value("installId", json()), sent);
  executor.shutdown();
}

}  // namespace
}  // namespace zolt::app
