#pragma once
// The settings kept in memory: one record behind one lock, which commands
// read, change and write back to settings.json. A clonable handle: every copy
// reaches the same record, so start-up makes one and hands it to whoever
// needs it. Readers that must see what settings.json holds now use
// settings::read_ui instead; after a failed save the two differ.
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "foundation/settings.h"

namespace zolt::settings {

class Cell {
 public:
  explicit Cell(Settings initial) : state_(std::make_shared<State>(std::move(initial))) {}

  // A copy of the record as it is now.
  Settings get() const {
    std::lock_guard lock(state_->mutex);
    return state_->settings;
  }

  void set(Settings next) const {
    std::lock_guard lock(state_->mutex);
    state_->settings = std::move(next);
  }

  // Runs `change` on the record under the lock and answers what it answers,
  // so a change and its save are one step for every other user. `change` must
  // not reach the cell again.
  template <class F>
  std::invoke_result_t<F, Settings&> update(F&& change) const {
    std::lock_guard lock(state_->mutex);
    return std::forward<F>(change)(state_->settings);
  }

 private:
  struct State {
    explicit State(Settings s) : settings(std::move(s)) {}
    std::mutex mutex;
    Settings settings;
  };
  std::shared_ptr<State> state_;
};

}  // namespace zolt::settings
