// The live permission tests over real parts: a stand-in for the accessibility
// bus on the test's own D-Bus session (switched off, refusing, absent) and
// the screen test on a private X server.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <dlfcn.h>
#include <gio/gio.h>

#include <atomic>
#include <thread>

#include "support/session_bus.h"
#include "support/x_server.h"
#include "surface/permissions.h"

namespace zolt::surface {
namespace {

// Without a sound server the status lists PortAudio's inputs, and ALSA's
// plugins pull in libgomp, which leaks a few bytes and is unloaded before the
// leak check. Pinned, its leak keeps a name that tests/lsan.supp can match.
[[maybe_unused]] const bool kGompPinned =
    dlopen("libgomp.so.1", RTLD_NOW | RTLD_NODELETE) != nullptr;

constexpr const char* kProperties = R"(<node>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="v" direction="out"/>
    </method>
    <method name="Set">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/>
    </method>
  </interface>
</node>)";

// What at-spi2-core's bus launcher answers about org.a11y.Status.IsEnabled:
// the switch as it stands, and a Set that turns it (unless it refuses).
class AccessibilityBus {
 public:
  AccessibilityBus(const std::string& address, bool refuse) : refuse_(refuse) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    thread_ = std::thread([this, address] {
      g_main_context_push_thread_default(context_);
      connection_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kProperties, nullptr);
      static const GDBusInterfaceVTable vtable = {&AccessibilityBus::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/a11y/bus", node->interfaces[0], &vtable,
                                        this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.a11y.Bus", 0u), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (owned != nullptr) g_variant_unref(owned);
      ready_ = true;
      g_main_loop_run(loop_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_main_context_pop_thread_default(context_);
    });
    while (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~AccessibilityBus() {
    g_main_context_invoke(
        context_, [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool enabled() const { return enabled_; }
  void set_enabled(bool on) { enabled_ = on; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* args, GDBusMethodInvocation* call,
                      gpointer data) {
    auto* self = static_cast<AccessibilityBus*>(data);
    const gchar* iface = nullptr;
    const gchar* name = nullptr;
    if (g_str_equal(method, "Get")) {
      g_variant_get(args, "(&s&s)", &iface, &name);
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(v)", g_variant_new_boolean(self->enabled_.load())));
      return;
    }
    GVariant* value = nullptr;
    g_variant_get(args, "(&s&sv)", &iface, &name, &value);
    bool on = g_variant_get_boolean(value);
    g_variant_unref(value);
    if (self->refuse_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "refused");
      return;
    }
    self->enabled_ = on;
    g_dbus_method_invocation_return_value(call, nullptr);
  }

  bool refuse_;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> ready_{false};
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
};

TEST(PermissionsLive, AccessibilityOverTheBus) {
  // One bus for the whole program: GIO keeps its first session connection.
  testing::PrivateBus bus({}, testing::PrivateBus::Activation::Off);
  ASSERT_TRUE(bus.ready());
  struct Case {
    const char* what;
    std::optional<bool> refusing;  // none: no accessibility bus at all
    bool status_before, asked, status_after;
  } cases[] = {
      {"absent", std::nullopt, false, false, false},
      {"switched off: asking switches it on", false, false, true, true},
      {"refusing", true, false, false, false},
  };
  for (const auto& c : cases) {
    std::optional<AccessibilityBus> service;
    if (c.refusing) service.emplace(bus.address(), *c.refusing);
    EXPECT_EQ(accessibility_on(), c.status_before) << c.what;
    EXPECT_EQ(permission_status()["accessibility"], c.status_before) << c.what;
    EXPECT_EQ(ask_permission("accessibility"), c.asked) << c.what;
    EXPECT_EQ(accessibility_on(), c.status_after) << c.what;
    // The other kinds ask nothing of the bus.
    EXPECT_FALSE(ask_permission("microphone")) << c.what;
    EXPECT_FALSE(ask_permission("no-mic")) << c.what;
    if (service) {
      EXPECT_EQ(service->enabled(), c.status_after) << c.what;
    }
  }
}

TEST(PermissionsLive, ScreenIsTheGrabOfTheRoot) {
  testing::PrivateX server(640, 480, false);
  ASSERT_TRUE(server.ready());
  EXPECT_TRUE(screen_works());
  EXPECT_TRUE(ask_permission("screen"));
  EXPECT_EQ(permission_status()["screen"], true);
  EXPECT_EQ(permission_status()["platform"], "linux");
}

}  // namespace
}  // namespace zolt::surface
