#pragma once
// A local WebSocket server in place of the backend, for the benchmarks that
// write onto the live link: it accepts one client and counts the messages it
// reads whole, noting when the last counted one was read. Header-only: each
// benchmark is one source file.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

namespace zolt::bench {

class LocalBackend {
 public:
  using Clock = std::chrono::steady_clock;
  // Which messages count; every one when empty.
  using Counts = std::function<bool(std::string_view message)>;

  explicit LocalBackend(Counts counts = {}) : counts_(std::move(counts)) {
    namespace beast = boost::beast;
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] {
      beast::websocket::stream<tcp::socket> ws(acceptor_.accept());
      ws.read_message_max(64u << 20);
      ws.accept();
      beast::flat_buffer buffer;
      boost::system::error_code ec;
      while (!ec) {
        ws.read(buffer, ec);
        std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
        bool counted = !counts_ || counts_(text);
        buffer.consume(buffer.size());
        if (!counted) continue;
        {
          std::lock_guard lock(mutex_);
          ++read_;
          last_ = Clock::now();
        }
        cv_.notify_all();
      }
    });
  }
  // The client goes first (declared later), which ends the read loop.
  ~LocalBackend() { thread_.join(); }
  LocalBackend(const LocalBackend&) = delete;
  LocalBackend& operator=(const LocalBackend&) = delete;

  unsigned short port() const { return acceptor_.local_endpoint().port(); }
  // Waits until `count` messages were counted; answers when the last of them
  // was read.
  Clock::time_point wait_for(int count) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return read_ >= count; });
    return last_;
  }
  int count() {
    std::lock_guard lock(mutex_);
    return read_;
  }

 private:
  using tcp = boost::asio::ip::tcp;

  Counts counts_;
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int read_ = 0;
  Clock::time_point last_;
};

}  // namespace zolt::bench
