#pragma once
// A store of small secrets by service and account: the desktop keyring in the
// program, a fake in tests. The data key of the sealed files lives here.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::keystore {

using Secret = std::vector<unsigned char>;

class Store {
 public:
  virtual ~Store() = default;
  // The stored secret, nullopt when there is none. An error text when the
  // store did not answer (locked, access denied, unreachable): callers must
  // not take that for "none".
  virtual std::expected<std::optional<Secret>, std::string> find(std::string_view service,
                                                                 std::string_view account) = 0;
  // Stores the secret, replacing one stored under the same service and account.
  virtual std::expected<void, std::string> put(std::string_view service, std::string_view account,
                                               const Secret& secret) = 0;
  // True when there is no store to ask at all (no Secret Service on the
  // session bus, and none it could start): unlike a locked or slow store,
  // nothing can be kept there.
  virtual bool absent() { return false; }
};

// The Secret Service of the desktop session (keystore_secret.cpp). Items are
// never unlocked by asking the user: a locked item is an error.
Store& secret_service();

}  // namespace zolt::keystore
