// The keystore over the freedesktop Secret Service (libsecret).
#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "foundation/keystore.h"
#include "foundation/keystore_secret.h"

namespace zolt::keystore {

namespace {

// A keyring that shows a prompt (say, to create the default collection) must
// not hold its caller forever.
constexpr auto kCallTimeout = std::chrono::seconds(60);

// These deleters let unique_ptr drop GLib references on every return path. unique_ptr skips its
// deleter when it holds null, so none of them has to test for it.
struct GObjectFree {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct HashTableFree {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
// Releases the list nodes and the reference held on each item, so an item or secret needed longer
// must be copied or referenced first.
struct ItemListFree {
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct ValueFree {
  void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct VariantFree {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

using ServicePtr = std::unique_ptr<SecretService, GObjectFree>;
using CancellablePtr = std::unique_ptr<GCancellable, GObjectFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableFree>;
using ItemsPtr = std::unique_ptr<GList, ItemListFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueFree>;
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using BusPtr = std::unique_ptr<GDBusConnection, GObjectFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantFree>;

constexpr const char* kSecretsName = "org.freedesktop.secrets";

// A call to the bus daemon itself; null when it failed.
VariantPtr ask_bus(GDBusConnection* bus, const char* method, GVariant* args,
                   const GVariantType* reply) {
  GError* error = nullptr;
  // The call takes over the floating reference of `args`, so callers pass a fresh g_variant_new()
  // and don't free it. A reply of another type than `reply` counts as a failure too, which lets
  // callers unpack a non-null answer without checking its shape. The -1 selects GLib's default
  // timeout.
  VariantPtr answer(g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
      reply, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (error != nullptr) g_error_free(error);
  return answer;
}

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards. Null is
// accepted: a call that failed without giving a reason, or with an empty message, yields
// `fallback`.
std::string error_text(GError* error, const char* fallback) {
  ErrorPtr owned(error);
  if (owned && owned->message && owned->message[0] != '\0') return owned->message;
  return fallback;
}

// Cancels its cancellable when the call it guards outlives kCallTimeout.
class Deadline {
 public:
  Deadline() : cancellable_(g_cancellable_new()) {
    // Started in the constructor body, when the mutex, the condition variable and the cancellable
    // already exist for the thread to use.
    thread_ = std::jthread([this](std::stop_token stop) {
      std::unique_lock lock(mutex_);
      // The predicate is always false, so a spurious wake-up goes back to waiting and the wait
      // ends just on timeout or on a stop request. Both return false, hence the second check: a
      // stop means the guarded call came back in time and nothing is to be cancelled.
      if (!wake_.wait_for(lock, stop, kCallTimeout, [] { return false; })) {
        if (!stop.stop_requested()) g_cancellable_cancel(cancellable_.get());
      }
    });
  }
  ~Deadline() {
    // The stop request wakes the wait at once, so a call that took 50 ms doesn't sit out the
    // remaining 60 seconds in join(). Joining here also ends the thread before the members it uses
    // are destroyed.
    thread_.request_stop();
    thread_.join();
  }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  GCancellable* get() const { return cancellable_.get(); }

 private:
  CancellablePtr cancellable_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::jthread thread_;
};

// Builds the lookup key shared by find() and put(); both must use the same attributes or a stored
// secret would not be found again. The table holds its own copies of the strings, so the arguments
// may be temporaries. The closing nullptr ends the variadic list.
AttributesPtr attributes(const std::string& service, const std::string& account) {
  return AttributesPtr(secret_attributes_build(&schema(), "service", service.c_str(), "account",
                                               account.c_str(), nullptr));
}

// OPEN_SESSION has the session for transferring secrets negotiated here, under the caller's
// cancellable, rather than during the later call.
std::expected<ServicePtr, std::string> connect(GCancellable* cancellable) {
  GError* error = nullptr;
  SecretService* service =
      secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancellable, &error);
  if (service == nullptr) {
    return std::unexpected(error_text(error, "The keyring could not be reached."));
  }
  if (error != nullptr) g_error_free(error);
  return ServicePtr(service);
}

class SecretServiceStore final : public Store {
 public:
  std::expected<std::optional<Secret>, std::string> find(std::string_view service,
                                                         std::string_view account) override {
    // One deadline covers both connecting and searching: if connecting takes 20 seconds, 40 are
    // left for the search. Declared first, it is destroyed last and outlives everything that uses
    // its cancellable.
    Deadline deadline;
    auto connection = connect(deadline.get());
    if (!connection) return std::unexpected(connection.error());
    auto attrs = attributes(std::string(service), std::string(account));
    GError* error = nullptr;
    // Locked items are listed too (SEARCH_ALL) so that a locked keyring is
    // told apart from a missing item; nothing is unlocked on the way.
    ItemsPtr items(secret_service_search_sync(
        connection->get(), &schema(), attrs.get(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
        deadline.get(), &error));
    if (error != nullptr) return std::unexpected(error_text(error, "The keyring did not answer."));
    // An empty result is a null list, so the error has to be ruled out first; only then does null
    // mean that no such item exists.
    if (!items) return std::optional<Secret>();
    // Secrets are loaded for unlocked items only, so an item without one is
    // locked (its cached Locked flag may lag behind the daemon).
    auto* item = static_cast<SecretItem*>(items->data);
    ValuePtr value(secret_item_get_secret(item));
    if (!value || secret_item_get_locked(item)) {
      return std::unexpected(std::string("The keyring is locked."));
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    auto* first = reinterpret_cast<const unsigned char*>(bytes);
    // `bytes` belongs to `value`, so the secret is copied out before that is released. The length
    // is passed along because a secret is binary and may contain zero bytes.
    return std::optional<Secret>(Secret(first, first + length));
  }

  std::expected<void, std::string> put(std::string_view service, std::string_view account,
                                       const Secret& secret) override {
    Deadline deadline;
    auto connection = connect(deadline.get());
    if (!connection) return std::unexpected(connection.error());
    std::string service_text(service);
    std::string account_text(account);
    auto attrs = attributes(service_text, account_text);
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                    static_cast<gssize>(secret.size()),
                                    "application/octet-stream"));
    // The label is just what keyring programs display; lookups go by the attributes.
    std::string label = service_text + " " + account_text;
    GError* error = nullptr;
    gboolean stored = secret_service_store_sync(connection->get(), &schema(), attrs.get(),
                                                SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                value.get(), deadline.get(), &error);
    // `error` may still be null here, in which case error_text() falls back to the fixed sentence.
    if (!stored || error != nullptr) {
      return std::unexpected(error_text(error, "The keyring did not store the secret."));
    }
    return {};
  }

  // Asks in three steps: is there a session bus, does the service's name have an owner, and can
  // the bus start it. This goes to the bus directly instead of through connect(), whose error text
  // would not tell an absent service from one that failed to answer.
  bool absent() override {
    GError* error = nullptr;
    BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
      if (error != nullptr) g_error_free(error);
      return true;
    }
    VariantPtr owned = ask_bus(bus.get(), "NameHasOwner", g_variant_new("(s)", kSecretsName),
                               G_VARIANT_TYPE("(b)"));
    // Preset to FALSE, so a failed query is treated like a name without an owner and goes on to
    // the start attempt.
    gboolean has_owner = FALSE;
    if (owned) g_variant_get(owned.get(), "(b)", &has_owner);
    if (has_owner) return false;
    // Not running: absent unless the bus can start one (it fails at once
    // when no service file names it, or when the service does not come up).
    VariantPtr started = ask_bus(bus.get(), "StartServiceByName",
                                 g_variant_new("(su)", kSecretsName, 0u), G_VARIANT_TYPE("(u)"));
    return !started;
  }
};

}  // namespace

// Built on first use and shared by all callers. The store has no fields: every call makes its own
// connection and deadline, so calls share no state through it.
Store& secret_service() {
  static SecretServiceStore store;
  return store;
}

// The schema name is matched along with the attributes, since the flags are NONE. Changing the
// name or an attribute key would leave items already in a keyring unfindable. The entry with a
// null name ends the attribute list.
const SecretSchema& schema() {
  static const SecretSchema kSchema = {"app.zolt.Secret",
                                       SECRET_SCHEMA_NONE,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return kSchema;
}

}  // namespace zolt::keystore
