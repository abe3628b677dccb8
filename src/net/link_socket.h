#pragma once
// One WebSocket client connection for the live link and the speech-to-text
// sessions: plain for ws://, TLS with certificates verified against the system
// store for wss://. A reader queues inbound frames, so the owner can wait for
// "a frame, a wake-up or a deadline" in one place and write in between.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::net {

using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
using Deadline = std::chrono::steady_clock::time_point;

// A ws:// or wss:// address taken apart. None for anything else.
struct Endpoint {
  bool tls = false;
  std::string host;    // without IPv6 brackets
  std::string port;    // "80" / "443" when the address names none
  std::string target;  // path and query, at least "/"
};
std::optional<Endpoint> parse_ws_url(std::string_view url);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~),
// so a token can never change what the query string says.
std::string percent_encode(std::string_view text);

struct Frame {
  enum class Kind { Text, Binary, End };
  Kind kind = Kind::End;
  std::string data;
};

using Addresses = std::vector<boost::asio::ip::tcp::endpoint>;
// Looks a host and port up and calls `done` once, from any thread, with the
// addresses (empty on failure). A lookup still running at the connect limit is
// abandoned: its late answer is ignored.
using Resolver = std::function<void(const std::string& host, const std::string& port,
                                    std::function<void(Addresses)> done)>;

struct SocketOptions {
  // Limit for name lookup, TCP connect, TLS and the WebSocket handshake together.
  std::chrono::milliseconds connect_limit{30'000};
  // The system resolver when empty.
  Resolver resolve;
  // A ping goes out after half of this with nothing received; the connection
  // counts as dead when the whole passes without an answer.
  std::chrono::milliseconds idle_timeout{30'000};
  // Inbound messages larger than this end the connection.
  std::size_t max_message = 32u << 20;
};

class Socket {
 public:
  struct Stream;
  virtual ~Socket();

  // Connects; none on any failure (bad address, refused, TLS, handshake, limit).
  // Every operation of the returned socket runs on `strand`.
  static boost::asio::awaitable<std::shared_ptr<Socket>> open(Strand strand, std::string url,
                                                              SocketOptions options);

  // The oldest queued inbound frame; an End frame once the connection is over.
  std::optional<Frame> next();
  // Returns when a frame is queued, wake() was called or `deadline` passes.
  boost::asio::awaitable<void> wait(Deadline deadline);
  // Ends the current or next wait; callable from any thread.
  void wake();
  // Writes one text frame; false when the write failed.
  boost::asio::awaitable<bool> send_text(std::string text);
  // Sends a close frame and waits briefly for the answer; the outcome does not matter.
  boost::asio::awaitable<void> close();
  // Drops the connection without a close frame.
  void shut();

  explicit Socket(Strand strand, std::unique_ptr<Stream> stream);

 private:
  boost::asio::awaitable<void> read_loop(std::shared_ptr<Socket> self);
  void notify();

  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zolt::net
