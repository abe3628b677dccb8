// All six queues fed from several threads at once while command threads read
// and write the handle's cells. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "engine/controller/controller_fakes.h"

namespace zolt::controller::testing {
namespace {

using namespace std::chrono_literals;

// Runs every task on a thread of its own; joins them all at the end.
class TaskThreads {
 public:
  ~TaskThreads() { join(); }
  void spawn(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads)
      t.join();
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

TEST(ControllerThreads, AllQueuesFedAtOnce) {
  zolt::testing::TempDir tmp;
  zolt::testing::ScopedAppDir app_dir(tmp.path());
  std::filesystem::create_directories(app_dir.app_dir());

  Fakes fakes;
  fakes.stt->answer = "what is on my screen";
  fakes.mic->samples = std::vector<std::int16_t>(5000, 3);
  auto tasks = std::make_shared<TaskThreads>();
  Neighbours nb = fakes.neighbours();
  nb.spawn_task = [tasks](std::function<void()> task) { tasks->spawn(std::move(task)); };

  Wires wires;
  wires.link.set_connected(true);
  Options options;
  options.pick_start = seeded_pick(11);
  options.start_watchdog = false;
  Controller controller(nb, wires.link, wires.queues(), std::move(options));
  ControllerHandle handle = controller.handle();
  SttTokenWatch tokens = controller.stt_token;

  std::jthread loop([&controller](std::stop_token stop) { controller.run(stop); });

  constexpr int kRounds = 300;
  std::vector<std::thread> feeders;
  feeders.emplace_back([&] {
    const hotkey::Chord chords[] = {
        hotkey::Chord::Press, hotkey::Chord::ShiftAdded, hotkey::Chord::Release,
        hotkey::Chord::Press, hotkey::Chord::Release,    hotkey::Chord::DoubleTap,
        hotkey::Chord::Tap,   hotkey::Chord::Press,      hotkey::Chord::ReleaseShifted};
    for (int i = 0; i < kRounds; ++i)
      wires.chord.first.send(chords[i % std::size(chords)]);
  });
  feeders.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      wires.input.first.send(hotkey::Input{hotkey::InputKind::LassoMove, i, -i});
    }
  });
  feeders.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i)
      wires.server.first.send(json{{"t", "metric"}, {"i", i}});
  });
  feeders.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      wires.played.first.send(Played::started(static_cast<std::uint32_t>(i), 0, true));
    }
  });
  feeders.emplace_back([&, ui = handle.ui] {
    for (int i = 0; i < kRounds; ++i)
      ui.send(ui::Say{"note " + std::to_string(i)});
  });
  feeders.emplace_back([&] {
    // Internal messages come from the controller's own background work: the
    // look task answers on the sender it was given at the first press.
    std::optional<runtime::Sender<Internal>> reply;
    for (auto give_up = std::chrono::steady_clock::now() + 10s;
         std::chrono::steady_clock::now() < give_up; std::this_thread::sleep_for(1ms)) {
      std::lock_guard lock(fakes.looks->mutex);
      if ((reply = fakes.looks->reply)) break;
    }
    ASSERT_TRUE(reply.has_value()) << "no press was accepted";
    for (int i = 0; i < kRounds; ++i) {
      auto turn = static_cast<std::uint32_t>(i % 40);
      if (i % 3 == 0) {
        reply->send(internal::Blocked{"Vault", turn});
      } else {
        reply->send(internal::Heard{std::nullopt, std::vector<std::int16_t>(i * 20), turn, false});
      }
    }
  });
  // Command bodies and the pulse thread read and write the shared cells.
  feeders.emplace_back([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_LE(handle.current_phase(), kDictating);
      EXPECT_LE(handle.turn_metrics().size(), Metrics::kKeep);
      handle.show_in_recordings->store(i % 2 == 0);
      handle.paused->store(i % 50 == 49);
      tokens.publish("token-" + std::to_string(i));
    }
    handle.paused->store(false);
  });
  for (auto& feeder : feeders)
    feeder.join();

  // Let the loop drain what was queued, then stop it.
  std::this_thread::sleep_for(300ms);
  loop.request_stop();
  loop.join();
  tasks->join();

  EXPECT_FALSE(fakes.sink->peek().empty());
  EXPECT_GT(fakes.mic->arms.load(), 0);
  EXPECT_LE(handle.turn_metrics().size(), Metrics::kKeep);
  std::string log = zolt::testing::read_file(app_dir.app_dir() / "crash.log");
  EXPECT_EQ(log.find("panicked"), std::string::npos) << log;
}

}  // namespace
}  // namespace zolt::controller::testing
