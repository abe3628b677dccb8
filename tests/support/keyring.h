#pragma once
// Data keys for tests. Unit tests keep the key in a file, as development
// builds do; keyring tests get a real gnome-keyring-daemon on a D-Bus bus of
// their own, so they never touch the user's keyring or the shared session.
#include <memory>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/session_bus.h"
#include "support/temp_dir.h"

namespace zolt::testing {

// Makes this process keep its data key in a 0600 file under the configuration
// folder of the moment (call before the first sealed read or write).
void use_file_data_key();

// A private session bus with an unlocked gnome-keyring-daemon serving the
// Secret Service on it. DBUS_SESSION_BUS_ADDRESS points at it for the life of
// the object; create it before anything in the process talks to D-Bus.
class PrivateKeyring {
 public:
  // Null, with the reason in `why`, when the daemons cannot be started.
  static std::unique_ptr<PrivateKeyring> start(std::string& why);
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;
  const std::string& bus_address() const { return bus_->address(); }

 private:
  PrivateKeyring() = default;
  TempDir home_;
  std::optional<PrivateBus> bus_;
  Process daemon_;
};

}  // namespace zolt::testing
