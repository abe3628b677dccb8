/*
 * Serves one D-Bus method from a thread with its own main context, so calls are answered without
 * the test pumping a loop. The constructor starts run and waits until it reports, from inside its
 * loop, whether the bus granted the name. The destructor quits that loop and joins the thread,
 * which takes its own bus objects down. The test and the thread share state through atomics.
 */
#include "support/screen_saver.h"

#include "support/x_server.h"

namespace zolt::testing {

FakeScreenSaver::FakeScreenSaver(bool active) : active_(active) {
  thread_ = std::thread([this] { run(); });
  wait_until([&] { return owned_.load() != 0; });
}

FakeScreenSaver::~FakeScreenSaver() {
  // There is no loop to quit until run has published it.
  wait_until([&] { return loop_.load() != nullptr; });
  g_main_loop_quit(loop_.load());
  thread_.join();
}

void FakeScreenSaver::run() {
  GMainContext* context = g_main_context_new();
  // GDBus delivers an object's calls to the context that is thread-default at registration, so
  // this must come first.
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      g_getenv("DBUS_SESSION_BUS_ADDRESS"),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
      "<node><interface name='org.freedesktop.ScreenSaver'><method name='GetActive'>"
      "<arg type='b' direction='out'/></method></interface></node>",
      nullptr);
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
         GDBusMethodInvocation* call, gpointer self) {
        const gboolean active = static_cast<FakeScreenSaver*>(self)->active_.load();
        g_dbus_method_invocation_return_value(call, g_variant_new("(b)", active));
      },
      nullptr,
      nullptr,
      {}};
  guint id = 0;
  if (bus != nullptr) {
    // The object is registered before the name is requested, so a client that sees the name finds
    // GetActive already answering.
    id = g_dbus_connection_register_object(bus, "/org/freedesktop/ScreenSaver", node->interfaces[0],
                                           &vtable, this, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    guint result = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // Flag 4 in the request means do not queue, so a name held by another connection is refused at
    // once; 1 means this connection became the owner. Without a bus, claimed_ stays false and the
    // constructor is still told.
    claimed_ = result == 1;
  }
  loop_ = loop;
  // Reported from inside the loop, so a quit can never come before the run.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer self) -> gboolean {
        auto* me = static_cast<FakeScreenSaver*>(self);
        me->owned_ = me->claimed_ ? 1 : 2;
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(idle, context);
  g_source_unref(idle);
  g_main_loop_run(loop);
  if (bus != nullptr) {
    g_dbus_connection_unregister_object(bus, id);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_dbus_node_info_unref(node);
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

}  // namespace zolt::testing
