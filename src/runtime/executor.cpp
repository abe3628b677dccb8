/*
 * Runs functions on two sets of threads: some serving one io_context, and a pool whose work may
 * block. Both spawn calls wrap the function so that whatever it throws is reported with the
 * caller's source location. The destructor also goes through shutdown, where stopped_ makes a
 * second call do nothing.
 */
#include "runtime/executor.h"

#include <string>

#include "runtime/panic.h"
#include "runtime/thread.h"

namespace zolt::runtime {

namespace {
std::function<void()> guard(std::function<void()> fn, std::source_location where) {
  return [fn = std::move(fn), where] {
    try {
      fn();
    } catch (...) {
      report_current_exception(where);
    }
  };
}
}  // namespace

Executor::Executor(int io_threads, int blocking_threads)
    : work_(boost::asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (int i = 0; i < io_threads; ++i) {
    // The threads end when shutdown stops the io_context, not on their token.
    io_threads_.emplace_back("zolt-rt-" + std::to_string(i), [this](std::stop_token) {
      // A handler that throws must not end the runtime thread.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
          report_current_exception(std::source_location::current());
        }
      }
    });
    if (!io_threads_.back().running()) {
      // Without this the members' destructors would join threads still blocked in run(), which
      // pays no heed to their stop token.
      shutdown();
      panic("failed to spawn thread");
    }
  }
}

Executor::~Executor() {
  shutdown();
}

void Executor::spawn_blocking(std::function<void()> fn, std::source_location where) {
  boost::asio::post(blocking_, guard(std::move(fn), where));
}

void Executor::spawn(std::function<void()> fn, std::source_location where) {
  boost::asio::post(io_, guard(std::move(fn), where));
}

void Executor::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_.reset();
  // Handlers still queued on io_ are not run after this, unlike the pool's queue, which join()
  // below waits for.
  io_.stop();
  for (auto& t : io_threads_)
    t.stop();
  blocking_.join();
}

}  // namespace zolt::runtime
