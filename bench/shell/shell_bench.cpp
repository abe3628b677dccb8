// Shell start-up and memory, measured on a fresh process each time:
//   StartToFirstWindow  exec of a new process until its first program window
//                       (with the embedded front end) is mapped on the X server.
//   TenWebViews         proportional set size of a process with ten web-view
//                       windows open, its web processes included.
// Needs an X server (DISPLAY). The child side runs when argv[1] is "--child".
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "shell/shell.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- child: open windows, report through fd 3, wait to be killed ---

int child(int windows) {
  int argc = 0;
  char** argv = nullptr;
  if (!zolt::shell::open_display(&argc, &argv)) return 2;
  zolt::shell::ShellConfig config;
  config.grants.push_back({"Bench", {"bench-*"}, {"event:listen", "event:unlisten"}, {}});
  auto shell = zolt::shell::Shell::create(std::move(config));
  if (!shell) return 3;
  int mapped = 0, loaded = 0;
  for (int i = 0; i < windows; ++i) {
    zolt::shell::WindowOptions o;
    o.label = "bench-" + std::to_string(i);
    o.url = "index.html?view=fixture";
    o.width = 400;
    o.height = 300;
    auto w = (*shell)->create_window(o);
    if (!w) return 4;
    auto* native = static_cast<GtkWidget*>((*shell)->native_window(o.label));
    g_signal_connect(native, "map-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                       ++*static_cast<int*>(n);
                       return FALSE;
                     }),
                     &mapped);
  }
  // First window mapped: tell the parent at once.
  while (mapped == 0)
    g_main_context_iteration(nullptr, TRUE);
  (void)!write(3, "m", 1);
  // Every page loaded: tell the parent, then idle until killed.
  while (loaded < windows) {
    loaded = 0;
    for (int i = 0; i < windows; ++i) {
      bool done = false, ready = false;
      (*shell)->call_script("bench-" + std::to_string(i), "return !!window.zoltFixture",
                            [&](auto r) {
                              done = true;
                              ready = r && *r == nlohmann::json(true);
                            });
      while (!done)
        g_main_context_iteration(nullptr, TRUE);
      loaded += ready;
    }
  }
  (void)!write(3, "l", 1);
  for (;;)
    g_main_context_iteration(nullptr, TRUE);
}

// --- parent ---

// A fresh process of this program as the child, reporting on its fd 3.
struct Child {
  zolt::testing::Pipe report;
  zolt::testing::Process process;
};

Child spawn(int windows) {
  Child c;
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  c.process = zolt::testing::spawn({self, "--child", std::to_string(windows)},
                                   {.fds = {{c.report.write_end(), 3}}});
  c.report.close_write();
  return c;
}

bool wait_for(int fd, char what) {
  char c;
  while (read(fd, &c, 1) == 1)
    if (c == what) return true;
  return false;
}

void stop(Child& c) {
  c.process.signal(SIGKILL);
  c.process.wait();
}

// Proportional set size in kB of `pid` and all its descendants.
long pss_tree(pid_t pid) {
  long total = 0;
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value;
  std::string unit;
  while (rollup >> key) {
    if (key == "Pss:") {
      rollup >> value >> unit;
      total += value;
      break;
    }
    rollup.ignore(1 << 20, '\n');
  }
  for (const auto& child : zolt::testing::children_of(pid))
    total += pss_tree(child.pid);
  return total;
}

void StartToFirstWindow(benchmark::State& state) {
  for (auto _ : state) {
    auto start = Clock::now();
    Child c = spawn(1);
    if (!wait_for(c.report.read_end(), 'm')) {
      state.SkipWithError("the child did not map a window (is DISPLAY set?)");
      stop(c);
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    stop(c);
  }
}
BENCHMARK(StartToFirstWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void TenWebViews(benchmark::State& state) {
  for (auto _ : state) {
    Child c = spawn(10);
    if (!wait_for(c.report.read_end(), 'l')) {
      state.SkipWithError("the child did not load its pages (is DISPLAY set?)");
      stop(c);
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // let the pages settle
    long kb = pss_tree(c.process.pid());
    state.counters["pss_MB"] = static_cast<double>(kb) / 1024.0;
    state.counters["processes"] =
        static_cast<double>(1 + zolt::testing::children_of(c.process.pid()).size());
    stop(c);
  }
}
BENCHMARK(TenWebViews)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "--child") return child(std::stoi(argv[2]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
