#include "support/keyring.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "foundation/seal.h"

extern char** environ;

namespace zolt::testing {

namespace {

constexpr const char* kTestPassword = "zolt-test";

struct Spawned {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// Starts argv with the current environment, `set` entries ("NAME=value")
// replacing theirs and `unset` names removed; stdin and stdout are pipes.
Spawned spawn(const std::vector<std::string>& argv, const std::vector<std::string>& set,
              const std::vector<std::string>& unset) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& s : set)
      replaced = replaced || s.starts_with(name + "=");
    for (const auto& u : unset)
      replaced = replaced || u == name;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), set.begin(), set.end());
  std::vector<char*> envp;
  for (auto& e : env)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args)
    argp.push_back(a.data());
  argp.push_back(nullptr);

  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return {};
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  Spawned child;
  if (posix_spawnp(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0) {
    child.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  close(in[0]);
  close(out[1]);
  child.stdin_fd = in[1];
  child.stdout_fd = out[0];
  if (child.pid < 0) {
    close(in[1]);
    close(out[0]);
    child.stdin_fd = child.stdout_fd = -1;
  }
  return child;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

std::string read_line(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval tv{0, 100'000};
    if (select(fd + 1, &set, nullptr, nullptr, &tv) <= 0) continue;
    char c;
    if (read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

bool name_has_owner(const std::string& address, const char* name) {
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

}  // namespace

void use_file_data_key() {
  seal::set_program_identifier("app.zolt.test.dev");
}

std::unique_ptr<PrivateKeyring> PrivateKeyring::start(std::string& why) {
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring());
  std::string home = keyring->home_.path().string();
  std::string runtime = home + "/run";
  mkdir(runtime.c_str(), 0700);
  // The bus and the daemon see only the private home: D-Bus activation or the
  // daemon itself can never reach the user's real keyrings, and without a
  // display no unlock prompt can appear.
  std::vector<std::string> env = {"HOME=" + home, "XDG_DATA_HOME=" + home + "/data",
                                  "XDG_CONFIG_HOME=" + home + "/config",
                                  "XDG_RUNTIME_DIR=" + runtime};
  std::vector<std::string> unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"};

  Spawned bus = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"},
                      env, unset);
  if (bus.pid < 0) {
    why = "dbus-daemon could not be started";
    return nullptr;
  }
  keyring->bus_pid_ = bus.pid;
  close(bus.stdin_fd);
  keyring->address_ = read_line(bus.stdout_fd, std::chrono::seconds(10));
  close(bus.stdout_fd);
  if (keyring->address_.empty()) {
    why = "dbus-daemon printed no address";
    return nullptr;
  }

  env.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring->address_);
  Spawned daemon =
      spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, env,
            {"DISPLAY", "WAYLAND_DISPLAY"});
  if (daemon.pid < 0) {
    why = "gnome-keyring-daemon could not be started";
    return nullptr;
  }
  keyring->keyring_pid_ = daemon.pid;
  // --unlock reads the password of the new login keyring up to end of input.
  ssize_t written = write(daemon.stdin_fd, kTestPassword, std::strlen(kTestPassword));
  (void)written;
  close(daemon.stdin_fd);
  close(daemon.stdout_fd);

  for (int i = 0; i < 100 && !name_has_owner(keyring->address_, "org.freedesktop.secrets"); ++i) {
    if (waitpid(keyring->keyring_pid_, nullptr, WNOHANG) == keyring->keyring_pid_) {
      keyring->keyring_pid_ = -1;
      why = "gnome-keyring-daemon exited at start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!name_has_owner(keyring->address_, "org.freedesktop.secrets")) {
    why = "gnome-keyring-daemon did not take the Secret Service name";
    return nullptr;
  }
  keyring->bus_env_.emplace("DBUS_SESSION_BUS_ADDRESS", keyring->address_);
  return keyring;
}

PrivateKeyring::~PrivateKeyring() {
  stop(keyring_pid_);
  stop(bus_pid_);
}

}  // namespace zolt::testing
