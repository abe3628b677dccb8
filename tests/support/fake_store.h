/*
 * Keeps secrets in a map keyed by service and account, behind the same find and put interface that
 * the code under test calls. Tests steer it through the public fields and reach the map directly
 * with set and get, which skip the counters, the delay and the injected errors. One mutex guards
 * the map.
 */
#pragma once
// An in-memory keystore that can be told to fail, and counts its calls.
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "foundation/keystore.h"

namespace zolt::testing {

class FakeStore final : public keystore::Store {
 public:
  std::expected<std::optional<keystore::Secret>, std::string> find(
      std::string_view service, std::string_view account) override {
    // Counted before the error check, so failed calls are included. The sleep stays outside the
    // lock so that concurrent callers overlap instead of queueing.
    ++finds;
    // Widens the window in which racing callers could each decide to create.
    std::this_thread::sleep_for(find_delay);
    std::lock_guard lock(mutex_);
    if (find_error) return std::unexpected(*find_error);
    auto it = items_.find({std::string(service), std::string(account)});
    // A missing item is a success holding an empty optional, distinct from the error returned
    // above.
    if (it == items_.end()) return std::optional<keystore::Secret>();
    return std::optional<keystore::Secret>(it->second);
  }

  std::expected<void, std::string> put(std::string_view service, std::string_view account,
                                       const keystore::Secret& secret) override {
    ++puts;
    std::lock_guard lock(mutex_);
    if (put_error) return std::unexpected(*put_error);
    items_[{std::string(service), std::string(account)}] = secret;
    return {};
  }

  void set(std::string_view service, std::string_view account, keystore::Secret secret) {
    std::lock_guard lock(mutex_);
    items_[{std::string(service), std::string(account)}] = std::move(secret);
  }
  std::optional<keystore::Secret> get(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }

  std::atomic<int> finds{0};
  std::atomic<int> puts{0};
  // Plain fields, unlike the atomic counters: set them before other threads start calling.
  std::optional<std::string> find_error;
  std::optional<std::string> put_error;
  std::chrono::milliseconds find_delay{0};

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, keystore::Secret> items_;
};

}  // namespace zolt::testing
