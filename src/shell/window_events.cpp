/*
 * Keeps the handlers of window events and calls them in subscription order. The list lives in a
 * State that WindowEvents owns and each subscription handle refers to weakly, so a handle can end
 * its entry by id or find the list gone. One mutex guards the list, but handlers run outside it on
 * a copy; the live flag tells a send already under way which entries have ended.
 */
#include "shell/window_events.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

namespace zolt::shell {

namespace {

struct Subscriber {
  std::uint64_t id;
  WindowEventHandler handler;
  std::atomic<bool> live{true};
};

}  // namespace

struct WindowEvents::State {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  // Shared with the copies that send() walks, so that a handler may change
  // the list while an event is handed out.
  std::vector<std::shared_ptr<Subscriber>> subscribers;

  // An id that is no longer listed, for example after clear(), is ignored.
  void remove(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = std::ranges::find(subscribers, id, &Subscriber::id);
    if (it == subscribers.end()) return;
    (*it)->live = false;
    subscribers.erase(it);
  }
};

WindowEvents::WindowEvents() : state_(std::make_shared<State>()) {}

WindowEvents::~WindowEvents() {
  clear();
}

WindowEventSubscription WindowEvents::subscribe(WindowEventHandler handler) {
  auto subscriber = std::make_shared<Subscriber>();
  subscriber->handler = std::move(handler);
  std::lock_guard lock(state_->mutex);
  subscriber->id = state_->next_id++;
  state_->subscribers.push_back(subscriber);
  return WindowEventSubscription(state_, subscriber->id);
}

bool WindowEvents::send(Shell& app, const WindowEvent& event) const {
  std::vector<std::shared_ptr<Subscriber>> subscribers;
  {
    std::lock_guard lock(state_->mutex);
    subscribers = state_->subscribers;
  }
  bool prevent = false;
  // The mutex is free here, so a handler may subscribe or reset a handle without deadlock. An
  // answer of true does not end the loop.
  for (const auto& subscriber : subscribers)
    if (subscriber->live && subscriber->handler && subscriber->handler(app, event)) prevent = true;
  return prevent;
}

void WindowEvents::clear() {
  std::lock_guard lock(state_->mutex);
  for (const auto& subscriber : state_->subscribers)
    subscriber->live = false;
  state_->subscribers.clear();
}

// Ids start at 1, so the 0 left in the moved-from handle matches no subscriber.
WindowEventSubscription::WindowEventSubscription(WindowEventSubscription&& other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

WindowEventSubscription& WindowEventSubscription::operator=(
    WindowEventSubscription&& other) noexcept {
  if (this != &other) {
    reset();
    list_ = std::move(other.list_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

WindowEventSubscription::~WindowEventSubscription() {
  reset();
}

void WindowEventSubscription::reset() {
  if (auto list = list_.lock()) list->remove(id_);
  list_.reset();
  id_ = 0;
}

}  // namespace zolt::shell
