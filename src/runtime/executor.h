#pragma once
// The async runtime: an io_context served by a few named threads (the live
// link, speech-to-text sessions, short timers, async commands) and a separate
// pool for blocking work (file requests, screen looks, code fixes, typing).
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <optional>
#include <source_location>
#include <vector>

#include "runtime/thread.h"

namespace zolt::runtime {

class Executor {
 public:
  Executor(int io_threads, int blocking_threads);
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  boost::asio::io_context& io() { return io_; }

  // Runs `fn` on the blocking pool; a panic inside is reported and swallowed.
  void spawn_blocking(std::function<void()> fn,
                      std::source_location where = std::source_location::current());
  // Runs `fn` on the async runtime's threads, with the same guard.
  void spawn(std::function<void()> fn,
             std::source_location where = std::source_location::current());

  // Stops accepting work, finishes what is queued on the blocking pool and joins.
  void shutdown();

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<OwnedThread> io_threads_;
  boost::asio::thread_pool blocking_;
  bool stopped_ = false;
};

}  // namespace zolt::runtime
