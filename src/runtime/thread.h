#pragma once
// Named threads whose bodies never take the process down: an exception that
// escapes is reported as a panic and the thread ends.
#include <functional>
#include <source_location>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace zolt::runtime {

// Names the calling thread, for panic records and debuggers (at most 15 bytes
// reach the kernel; the full name is kept for records).
void set_current_thread_name(std::string_view name);
// The name given with set_current_thread_name or a thread started here, else
// "unnamed". The buffer is per thread and stays valid, so a signal handler may
// read it.
const char* current_thread_name();

// A long-lived loop with an owner. The body gets a stop token and must notice
// a request where it sleeps: a std::stop_callback that pokes its waker or
// notifies its signal. stop() (and the destructor, and a move onto it)
// requests the stop and joins, so nothing the body uses may go before it.
class OwnedThread {
 public:
  OwnedThread() = default;
  // Starts the thread; when the system refuses, none runs (see running()).
  OwnedThread(std::string name, std::function<void(std::stop_token)> body,
              std::source_location where = std::source_location::current());
  OwnedThread(OwnedThread&&) noexcept = default;
  OwnedThread& operator=(OwnedThread&&) noexcept = default;

  // Started and not yet joined.
  bool running() const { return thread_.joinable(); }
  // Asks the body to stop without waiting for it.
  void request_stop() { thread_.request_stop(); }
  // Asks the body to stop and waits for it to return. Never from the thread itself.
  void stop();
  // Gives the thread up to end by itself, for one that may never return (a
  // device open that hangs); it must use nothing that goes before the process.
  void detach() {
    if (thread_.joinable()) thread_.detach();
  }

 private:
  std::jthread thread_;
};

// Threads stopped together: every stop is requested first, so all wind down
// at once, then each is joined, the last added first.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(ThreadGroup&&) noexcept = default;
  ThreadGroup& operator=(ThreadGroup&& other) noexcept;
  ~ThreadGroup() { stop(); }

  void add(OwnedThread thread);
  void add(ThreadGroup group);
  void stop();

 private:
  std::vector<OwnedThread> threads_;
};

// Sleeps until `deadline` on `clock`, or until a stop is requested; false
// when the stop came.
bool sleep_until(Clock& clock, Instant deadline, std::stop_token stop);

// Starts a detached thread, for short work that ends by itself; false when the
// system refused to start it.
bool spawn_detached(std::string name, std::function<void()> body,
                    std::source_location where = std::source_location::current());

}  // namespace zolt::runtime
