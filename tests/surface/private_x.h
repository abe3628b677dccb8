#pragma once
// A private X server for one test program (one per test case under ctest), so that its pointer
// moves, focus changes and monitor layout never meet the tests running beside it; with a window
// manager on request. Header-only: included by the surface tests.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/x_monitors.h"

extern char** environ;

namespace zolt::testing {

class PrivateX {
 public:
  // Starts Xvfb with one screen of `size` ("3360x1080x24") and, when asked,
  // openbox on it; DISPLAY names it from then on.
  PrivateX(const std::string& size, bool window_manager) {
    // The server picks a free display itself and names it on a pipe, so
    // test programs started side by side never race for one.
    int fds[2];
    if (pipe(fds) != 0) return;
    spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp"});
    close(fds[1]);
    std::string number;
    char c = 0;
    while (!pids_.empty() && read(fds[0], &c, 1) == 1 && c != '\n')
      number += c;
    close(fds[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) return;
    setenv("DISPLAY", name_.c_str(), 1);
    if (window_manager) {
      spawn({"openbox"});
      Atom check = XInternAtom(display_, "_NET_SUPPORTING_WM_CHECK", False);
      for (int i = 0; i < 100 && !has_property(check); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~PrivateX() {
    if (display_) XCloseDisplay(display_);
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
      kill(*it, SIGTERM);
      waitpid(*it, nullptr, 0);
    }
  }
  PrivateX(const PrivateX&) = delete;
  PrivateX& operator=(const PrivateX&) = delete;

  bool ready() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  // A RandR monitor; it lasts as long as this object's connection.
  void add_monitor(const char* name, int x, int y, int w, int h, bool primary, bool take_output) {
    testing::add_monitor(display_, name, x, y, w, h, primary, take_output);
  }

 private:
  void spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
      pids_.push_back(pid);
    posix_spawn_file_actions_destroy(&actions);
  }

  bool has_property(Atom atom) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, DefaultRootWindow(display_), atom, 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data);
    if (data) XFree(data);
    return count > 0;
  }

  std::string name_;
  std::vector<pid_t> pids_;
  Display* display_ = nullptr;
};

}  // namespace zolt::testing
