#include "support/keyring.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "foundation/seal.h"

namespace zolt::testing {

namespace {

constexpr const char* kTestPassword = "zolt-test";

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
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home},
      {"XDG_DATA_HOME", home + "/data"},
      {"XDG_CONFIG_HOME", home + "/config"},
      {"XDG_RUNTIME_DIR", runtime},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}};
  keyring->bus_.emplace(env);
  if (!keyring->bus_->ready()) {
    why = "dbus-daemon could not be started";
    return nullptr;
  }

  env["DBUS_SESSION_BUS_ADDRESS"] = keyring->bus_->address();
  keyring->daemon_ =
      spawn({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            {.env = environment_with(env), .input = true, .output = true});
  if (!keyring->daemon_) {
    why = "gnome-keyring-daemon could not be started";
    return nullptr;
  }
  // --unlock reads the password of the new login keyring up to end of input.
  ssize_t written = write(keyring->daemon_.input(), kTestPassword, std::strlen(kTestPassword));
  (void)written;
  keyring->daemon_.close_input();
  keyring->daemon_.close_output();

  for (int i = 0; i < 100 && !keyring->bus_->has_owner("org.freedesktop.secrets"); ++i) {
    if (!keyring->daemon_.running()) {
      why = "gnome-keyring-daemon exited at start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!keyring->bus_->has_owner("org.freedesktop.secrets")) {
    why = "gnome-keyring-daemon did not take the Secret Service name";
    return nullptr;
  }
  return keyring;
}

}  // namespace zolt::testing
