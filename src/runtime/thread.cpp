/*
 * Starts named threads and winds them down. Each body is wrapped by guarded, which names the new
 * thread from inside and reports whatever escapes, so the thread ends normally. Owned threads
 * receive a stop token and are joined, singly or as a group, while detached ones get neither.
 * sleep_until gives such a body a wait that a stop request cuts short.
 */
#include "runtime/thread.h"

#include <pthread.h>

#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/panic.h"
#include "runtime/signal.h"

namespace zolt::runtime {

namespace {
thread_local char t_name[64] = "unnamed";

template <class... Args>
std::function<void(Args...)> guarded(std::string name, std::function<void(Args...)> body,
                                     std::source_location where) {
  return [name = std::move(name), body = std::move(body), where](Args... args) {
    set_current_thread_name(name);
    try {
      body(std::move(args)...);
    } catch (...) {
      report_current_exception(where);
    }
  };
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof(t_name) - 1);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
  char kernel_name[16];
  // The kernel call refuses names longer than 15 bytes plus the terminator, so a 20-byte name is
  // cut to 15 here while t_name keeps all 20.
  std::size_t k = std::min(name.size(), sizeof(kernel_name) - 1);
  std::memcpy(kernel_name, name.data(), k);
  kernel_name[k] = '\0';
  pthread_setname_np(pthread_self(), kernel_name);
}

const char* current_thread_name() {
  return t_name;
}

OwnedThread::OwnedThread(std::string name, std::function<void(std::stop_token)> body,
                         std::source_location where) {
  try {
    thread_ = std::jthread(guarded(std::move(name), std::move(body), where));
  } catch (const std::system_error&) {
    // Left without a thread: running() says so.
  }
}

void OwnedThread::stop() {
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
}

ThreadGroup& ThreadGroup::operator=(ThreadGroup&& other) noexcept {
  if (this != &other) {
    // Replacing the vector alone would stop and join the old threads one at a time; this requests
    // every stop before the first join.
    stop();
    threads_ = std::move(other.threads_);
  }
  return *this;
}

void ThreadGroup::add(OwnedThread thread) {
  if (thread.running()) threads_.push_back(std::move(thread));
}

void ThreadGroup::add(ThreadGroup group) {
  for (auto& thread : group.threads_)
    threads_.push_back(std::move(thread));
  group.threads_.clear();
}

void ThreadGroup::stop() {
  for (auto& thread : threads_)
    thread.request_stop();
  for (auto it = threads_.rbegin(); it != threads_.rend(); ++it)
    it->stop();
  threads_.clear();
}

bool sleep_until(Clock& clock, Instant deadline, std::stop_token stop) {
  Signal woken;
  // Declared after woken so that it is destroyed first: its destructor waits for a callback
  // running on another thread, so notify() cannot touch a dead signal.
  std::stop_callback on_stop(stop, [&woken] { woken.notify(); });
  // Read before the check: a request after it moves the generation.
  auto seen = woken.generation();
  while (!stop.stop_requested() && clock.now() < deadline)
    clock.wait_until(woken, seen, deadline);
  // Asked again after the loop, so a stop that arrives together with the deadline still answers
  // false.
  return !stop.stop_requested();
}

bool spawn_detached(std::string name, std::function<void()> body, std::source_location where) {
  try {
    std::thread(guarded(std::move(name), std::move(body), where)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zolt::runtime
