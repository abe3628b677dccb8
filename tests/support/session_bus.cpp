/*
 * Runs a dbus-daemon for the test and learns its address through a pipe. The constructor starts
 * the daemon, reads one line and exports it as the session address; an empty address_ marks a
 * failed start. Later questions about names go through ask_bus, which opens a connection for each
 * call. The destructor asks one last question that way before it stops the daemon.
 */
#include "support/session_bus.h"

#include <gio/gio.h>
#include <signal.h>

#include <chrono>

namespace zolt::testing {

namespace {

// Calls a method of the bus itself about the connection owning `name`; the
// reply, or null when the bus or the name did not answer.
GVariant* ask_bus(const std::string& address, const char* method, const std::string& name,
                  const GVariantType* reply_type) {
  // This connection is separate from the shared session connection GIO keeps, so closing it below
  // disturbs nobody else.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // The wait is capped at two seconds, and the caller must unref a reply that is not null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_variant_new("(s)", name.c_str()), reply_type, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      nullptr);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return reply;
}

// The session bus's rules without its service folders.
constexpr const char* kBareSession = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(const std::map<std::string, std::optional<std::string>>& env,
                       Activation activation) {
  std::string config = "--session";
  if (activation == Activation::Off) {
    write_file(config_ / "session.conf", kBareSession);
    config = "--config-file=" + (config_ / "session.conf").string();
  }
  Pipe address;
  // --nofork keeps the daemon a direct child, so Process can signal and reap it. The 3 in
  // --print-address matches the number the pipe is mapped to.
  daemon_ = spawn({"dbus-daemon", config, "--nofork", "--nopidfile", "--print-address=3"},
                  {.env = environment_with(env),
                   .quiet = true,
                   .fds = {{address.write_end(), 3}},
                   .parent_death_signal = SIGTERM});
  // With this copy closed, a daemon that dies early shows up as end of input instead of using up
  // the 20 seconds.
  address.close_write();
  if (!daemon_) return;
  address_ = read_line(address.read_end(), std::chrono::seconds(20)).value_or("");
  if (!address_.empty()) address_env_.emplace("DBUS_SESSION_BUS_ADDRESS", address_);
}

PrivateBus::~PrivateBus() {
  // The accessibility bus launcher, started on this bus by activation,
  // outlives it unless told to go.
  if (!address_.empty()) {
    if (GVariant* reply = ask_bus(address_, "GetConnectionUnixProcessID", "org.a11y.Bus",
                                  G_VARIANT_TYPE("(u)"))) {
      guint pid = 0;
      g_variant_get(reply, "(u)", &pid);
      g_variant_unref(reply);
      if (pid > 0) kill(static_cast<pid_t>(pid), SIGTERM);
    }
  }
  // The daemon goes last, because the lookup above needs the bus to answer.
  daemon_.stop();
}

bool PrivateBus::has_owner(const std::string& name) const {
  GVariant* reply = ask_bus(address_, "NameHasOwner", name, G_VARIANT_TYPE("(b)"));
  if (reply == nullptr) return false;
  // g_variant_get stores a gboolean, which is an int, so a C++ bool would be too small here.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace zolt::testing
