#pragma once
// A D-Bus session of the test's own. DBUS_SESSION_BUS_ADDRESS names it for
// the life of the object; services started on it by activation
// (accessibility, screen saver) go away with it.
#include <map>
#include <optional>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"

namespace zolt::testing {

class PrivateBus {
 public:
  // Standard: the session bus configuration, which starts the system's
  // services by activation. Off: a bus on which no service is started, as on
  // a desktop where none is installed.
  enum class Activation { Standard, Off };
  // `env`: changes to the daemon's environment, which its activated services
  // inherit (see environment_with).
  explicit PrivateBus(const std::map<std::string, std::optional<std::string>>& env = {},
                      Activation activation = Activation::Standard);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Whether a connection owns the well-known `name` on this bus.
  bool has_owner(const std::string& name) const;

 private:
  TempDir config_;
  Process daemon_;
  std::string address_;
  std::optional<ScopedEnv> address_env_;
};

}  // namespace zolt::testing
