#pragma once
// Window events and the list of their subscribers. Every subscriber sees
// every event, in the order it subscribed; a close request is prevented when
// any of them answers true. A subscription lasts as long as its handle.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zolt::shell {

class Shell;

enum class WindowEventKind { close_requested, focused, focus_lost, moved, resized, destroyed };

struct WindowEvent {
  WindowEventKind kind;
  std::string label;
  int x = 0, y = 0, width = 0, height = 0;
};

// Answers true to prevent a close request; the answer to other events is not used.
using WindowEventHandler = std::function<bool(Shell&, const WindowEvent&)>;

class WindowEventSubscription;

// The subscribers of one shell. Subscriptions begin and end on any thread;
// events are handed out on the main thread.
class WindowEvents {
 public:
  WindowEvents();
  // Ends every subscription: handles still held then do nothing.
  ~WindowEvents();
  WindowEvents(const WindowEvents&) = delete;
  WindowEvents& operator=(const WindowEvents&) = delete;

  // Adds `handler` after the subscribers already there.
  [[nodiscard]] WindowEventSubscription subscribe(WindowEventHandler handler);
  // Hands `event` to every subscriber in subscription order and answers
  // whether any answered true. A subscriber may subscribe and unsubscribe from
  // its handler: one added meanwhile sees the next event, one that ended is
  // not called again, not even for this event.
  bool send(Shell& app, const WindowEvent& event) const;
  // Ends every subscription.
  void clear();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// One subscriber's place in the list: destroying or resetting the handle ends
// the subscription. The handle may outlive the list; it then does nothing.
class WindowEventSubscription {
 public:
  WindowEventSubscription() = default;
  WindowEventSubscription(WindowEventSubscription&& other) noexcept;
  WindowEventSubscription& operator=(WindowEventSubscription&& other) noexcept;
  ~WindowEventSubscription();

  void reset();

 private:
  friend class WindowEvents;
  WindowEventSubscription(std::weak_ptr<WindowEvents::State> list, std::uint64_t id)
      : list_(std::move(list)), id_(id) {}

  std::weak_ptr<WindowEvents::State> list_;
  std::uint64_t id_ = 0;
};

}  // namespace zolt::shell
