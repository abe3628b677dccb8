// The install id the link's first greeting makes, against the dev server,
// meeting the first-launch save of the settings in memory.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/setup_hooks.h"
#include "engine/link.h"
#include "foundation/settings.h"
#include "runtime/executor.h"
#include "support/devserver.h"
#include "support/keyring.h"
#include "support/temp_dir.h"

namespace zolt::app {
namespace {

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
