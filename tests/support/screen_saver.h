#pragma once
// A stand-in for the desktop's screen saver on the session bus that
// DBUS_SESSION_BUS_ADDRESS names: it owns org.freedesktop.ScreenSaver and
// answers GetActive with the state the test sets.
#include <gio/gio.h>

#include <atomic>
#include <thread>

namespace zolt::testing {

class FakeScreenSaver {
 public:
  // Returns once the name is claimed or refused (owned() tells which).
  explicit FakeScreenSaver(bool active);
  ~FakeScreenSaver();
  FakeScreenSaver(const FakeScreenSaver&) = delete;
  FakeScreenSaver& operator=(const FakeScreenSaver&) = delete;

  bool owned() const { return owned_ == 1; }
  // Locks (true) or unlocks the screen, as the next GetActive tells.
  void set_active(bool active) { active_ = active; }

 private:
  void run();

  std::atomic<bool> active_;
  bool claimed_ = false;
  std::atomic<int> owned_{0};  // 0 while starting, 1 owned, 2 refused
  std::atomic<GMainLoop*> loop_{nullptr};
  std::thread thread_;
};

}  // namespace zolt::testing
