// What the permission watcher costs: one pass that reads every test (the
// settings file, the accessibility bus, a grab of the root window and the
// sound server's sources), and the watcher's own thread over a resting
// minute. Run with an X display and a session bus; a sound server is used
// when one answers.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/settings.h"
#include "support/keyring.h"
#include "support/temp_dir.h"
#include "surface/permissions.h"
#include "surface/permissions_alert.h"

namespace zolt::surface {
namespace {

// An onboarded user, so that every pass reads every test.
struct Onboarded {
  testing::TempDir dir;
  testing::ScopedAppDir app_dir{dir.path()};
  Onboarded() {
    testing::use_file_data_key();
    settings::Settings s = settings::Settings::defaults();
    s.ui["onboardingComplete"] = true;
    (void)settings::Settings::save(s);
  }
};

WatchProbes probes() {
  WatchProbes p;
  p.onboarded = [] { return settings::ui_bool(settings::read_ui(), "onboardingComplete") == true; };
  p.touring = [] { return false; };
  p.accessibility = accessibility_on;
  p.microphone_refused = [] { return false; };
  p.screen = screen_works;
  p.microphone_present = microphone_present;
  return p;
}

void BM_WatchPassEveryTest(benchmark::State& state) {
  Onboarded user;
  WatchProbes p = probes();
  // Everything present or not, the same tests run; keep the kind shown so
  // that no pass acts.
  std::optional<std::string> remembered;
  (void)watch_pass(remembered, p);
  for (auto _ : state)
    benchmark::DoNotOptimize(watch_pass(remembered, p));
}
BENCHMARK(BM_WatchPassEveryTest)->Unit(benchmark::kMillisecond);

// CPU ticks (user + system) of this process's thread named `name`.
long thread_ticks(const std::string& name) {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  long ticks = -1;
  while (dirent* entry = readdir(tasks)) {
    std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream comm("/proc/self/task/" + tid + "/comm");
    std::string thread;
    std::getline(comm, thread);
    if (thread != name) continue;
    std::ifstream stat("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; fields >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    ticks = utime + stime;
  }
  closedir(tasks);
  return ticks;
}

// The watcher as the program runs it, every 5 s, for a minute with nothing
// changing; reports the share of one core its thread used.
void BM_WatcherRestingMinute(benchmark::State& state) {
  Onboarded user;
  for (auto _ : state) {
    // The alert never shows: the kinds found are only remembered.
    WatchProbes p = probes();
    std::optional<std::string> remembered;
    runtime::OwnedThread watcher("zolt-permissions", [&](std::stop_token stop) {
      auto& clock = runtime::SystemClock::instance();
      while (runtime::sleep_until(clock, clock.now() + std::chrono::seconds(5), stop))
        (void)watch_pass(remembered, p);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    long start = thread_ticks("zolt-permissions");
    auto began = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(60));
    long used = thread_ticks("zolt-permissions") - start;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    watcher.stop();
    state.counters["cpu_percent"] =
        100.0 * (static_cast<double>(used) / static_cast<double>(sysconf(_SC_CLK_TCK))) / seconds;
  }
}
BENCHMARK(BM_WatcherRestingMinute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zolt::surface
