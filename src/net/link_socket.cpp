/*
 * Opens WebSocket client connections, plain or over TLS, and queues what arrives for a single
 * owner. Socket::open parses the address, then lookup, TCP connect, the optional TLS handshake and
 * the WebSocket upgrade run in that order against one shared deadline. The result is hidden behind
 * Socket::Stream, so the code after connecting is the same for both kinds. A detached read loop
 * moves inbound messages into Socket::State, from which next() takes them while wait() sleeps on a
 * timer that is cancelled to wake it. That state has no lock: it relies on being used on the
 * strand, and wake() posts itself there.
 */
#include "net/link_socket.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <deque>

namespace zolt::net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;

std::optional<Endpoint> parse_ws_url(std::string_view url) {
  Endpoint ep;
  if (url.starts_with("wss://")) {
    ep.tls = true;
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  auto slash = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, slash);
  std::string_view rest = slash == std::string_view::npos ? "" : url.substr(slash);
  if (authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  // Tells "host", which gets the default port, from "host:", which is refused for its empty port.
  bool port_given = false;
  if (authority.starts_with("[")) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    ep.host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      port_given = true;
    }
  } else {
    // The first colon ends the host, so an IPv6 address without brackets fails: "fe80::1" would
    // leave ":1" as the port, which is not all digits.
    auto colon = authority.find(':');
    ep.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      port_given = true;
    }
  }
  if (ep.host.empty()) return std::nullopt;
  for (char c : ep.host) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '%') return std::nullopt;
  }
  if (port_given) {
    // Five digits at most keep std::stoi in range: the largest value it can see is 99999, which
    // the limit below then refuses.
    if (port.empty() || port.size() > 5) return std::nullopt;
    for (char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
    }
    if (std::stoi(std::string(port)) > 65535) return std::nullopt;
    ep.port = port;
  } else {
    ep.port = ep.tls ? "443" : "80";
  }
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  ep.target = rest.empty() ? "/" : std::string(rest);
  if (ep.target[0] == '?') ep.target = "/" + ep.target;
  for (char c : ep.target) {
    // Spaces and line breaks would alter the HTTP request line that carries the target.
    if (static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0x7F) {
      return std::nullopt;
    }
  }
  return ep;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: a negative char would index outside kHex. The byte 0xC3 becomes
  // "%C3", from its high half 12 and its low half 3.
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Lets Socket hold a plain or a TLS connection through one pointer type; WsStream implements it
// for both.
struct Socket::Stream {
  virtual ~Stream() = default;
  // False when the connection is over; `text` tells the frame's kind.
  virtual asio::awaitable<bool> read(beast::flat_buffer& buffer, bool& text) = 0;
  virtual asio::awaitable<bool> write(const std::string& text) = 0;
  virtual asio::awaitable<void> close() = 0;
  virtual void shut() = 0;
};

namespace {

constexpr auto kCloseLimit = std::chrono::seconds(1);
constexpr std::size_t kWriteBuffer = 256 * 1024;

bool is_ip_address(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

template <class Ws>
class WsStream final : public Socket::Stream {
 public:
  template <class... Args>
  explicit WsStream(Args&&... args) : ws(std::forward<Args>(args)...) {}

  asio::awaitable<bool> read(beast::flat_buffer& buffer, bool& text) override {
    error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    text = ws.got_text();
    co_return !ec;
  }
  // The buffer only refers to `text`, so the caller must keep the string alive until this
  // coroutine finishes.
  asio::awaitable<bool> write(const std::string& text) override {
    error_code ec;
    ws.text(true);
    co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
  }
  asio::awaitable<void> close() override {
    error_code ec;
    co_await ws.async_close(websocket::close_code::normal,
                            asio::redirect_error(asio::use_awaitable, ec));
  }
  // Closing the socket makes a pending read fail, which is how the read loop learns that the
  // connection is over. Errors are dropped, so a repeated call does no harm.
  void shut() override {
    error_code ec;
    beast::get_lowest_layer(ws).socket().shutdown(tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(ws).socket().close(ec);
  }

  Ws ws;
};

using PlainWs = websocket::stream<beast::tcp_stream>;
using TlsWs = websocket::stream<asio::ssl::stream<beast::tcp_stream>>;

// getaddrinfo cannot be interrupted, so Asio runs it on a thread of its own;
// the resolver lives in the callback, so a lookup may outlast its connect.
void system_resolve(const asio::any_io_executor& executor, const std::string& host,
                    const std::string& port, std::function<void(Addresses)> done) {
  auto resolver = std::make_shared<tcp::resolver>(executor);
  resolver->async_resolve(
      host, port,
      [resolver, done = std::move(done)](error_code ec, tcp::resolver::results_type found) {
        Addresses out;
        if (!ec) {
          for (const auto& entry : found)
            out.push_back(entry.endpoint());
        }
        done(std::move(out));
      });
}

// The addresses of the endpoint, or none when the lookup failed or did not
// answer before `deadline`.
asio::awaitable<std::optional<Addresses>> lookup(const asio::any_io_executor& executor,
                                                 const Endpoint& ep, const Resolver& resolve,
                                                 Deadline deadline) {
  // The timer serves both as the time limit and as the signal that an answer has come.
  struct Race {
    explicit Race(const asio::any_io_executor& e) : timer(e) {}
    asio::steady_timer timer;
    std::optional<Addresses> found;
  };
  auto race = std::make_shared<Race>(executor);
  race->timer.expires_at(deadline);
  // The answer comes back through the executor (a strand), never while this
  // coroutine runs; the Race outlives an abandoned lookup.
  auto done = [executor, weak = std::weak_ptr<Race>(race)](Addresses found) {
    // If the cancel ran before async_wait had started, there would be nothing to cancel and the
    // lookup would sleep until the deadline.
    asio::post(executor, [weak, found = std::move(found)]() mutable {
      auto race = weak.lock();
      if (!race || race->found) return;
      race->found = std::move(found);
      race->timer.cancel();
    });
  };
  if (resolve) {
    resolve(ep.host, ep.port, std::move(done));
  } else {
    system_resolve(executor, ep.host, ep.port, std::move(done));
  }
  error_code ec;
  co_await race->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  // The wait's error code is not consulted, since a cancelled timer is the normal sign of an
  // answer; `found` alone decides.
  if (!race->found || race->found->empty()) co_return std::nullopt;
  co_return std::move(race->found);
}

asio::awaitable<bool> tcp_connect(beast::tcp_stream& stream, const Endpoint& ep,
                                  const SocketOptions& options, Deadline deadline) {
  auto found = co_await lookup(stream.get_executor(), ep, options.resolve, deadline);
  if (!found) co_return false;
  error_code ec;
  // This expiry stays set after the connect, so in connect_tls it also bounds the TLS handshake,
  // until ws_handshake clears it.
  stream.expires_at(deadline);
  co_await stream.async_connect(*found, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  // Without it the tail of a large message waits for the peer's delayed
  // acknowledgement (about 40 ms) before it leaves; a failure only costs speed.
  stream.socket().set_option(tcp::no_delay(true), ec);
  co_return true;
}

template <class Ws>
asio::awaitable<bool> ws_handshake(Ws& ws, const Endpoint& ep, const SocketOptions& options,
                                   Deadline deadline) {
  // The WebSocket stream has its own timeouts, and the expiry of the TCP layer must not keep
  // running beneath them.
  beast::get_lowest_layer(ws).expires_never();
  // Only what remains of the deadline is granted: if 12 of 30 seconds are used up, the upgrade
  // gets 18.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) co_return false;
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = left;
  timeout.idle_timeout = options.idle_timeout;
  timeout.keep_alive_pings = true;
  ws.set_option(timeout);
  ws.read_message_max(options.max_message);
  // Turn requests carry pictures of a few hundred KB: mask and write them in
  // large pieces rather than 4 KB frames.
  ws.auto_fragment(false);
  ws.write_buffer_bytes(kWriteBuffer);
  // The Host header leaves out a default port and puts the brackets back on IPv6: host "::1" with
  // port "8443" becomes "[::1]:8443".
  bool default_port = ep.port == (ep.tls ? "443" : "80");
  std::string host = ep.host.find(':') != std::string::npos ? "[" + ep.host + "]" : ep.host;
  if (!default_port) host += ":" + ep.port;
  error_code ec;
  co_await ws.async_handshake(host, ep.target, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return false;
  // From here the handshake limit only bounds the closing handshake.
  timeout.handshake_timeout = kCloseLimit;
  ws.set_option(timeout);
  co_return true;
}

asio::awaitable<std::unique_ptr<Socket::Stream>> connect_plain(Strand strand, const Endpoint& ep,
                                                               const SocketOptions& options,
                                                               Deadline deadline) {
  auto stream = std::make_unique<WsStream<PlainWs>>(strand);
  bool connected = co_await tcp_connect(beast::get_lowest_layer(stream->ws), ep, options, deadline);
  if (!connected) co_return nullptr;
  bool upgraded = co_await ws_handshake(stream->ws, ep, options, deadline);
  if (!upgraded) co_return nullptr;
  co_return stream;
}

asio::awaitable<std::unique_ptr<Socket::Stream>> connect_tls(Strand strand, const Endpoint& ep,
                                                             const SocketOptions& options,
                                                             Deadline deadline) {
  // A context per connection, so the trust store in force is read at connect time.
  asio::ssl::context context(asio::ssl::context::tls_client);
  error_code ec;
  context.set_default_verify_paths(ec);
  if (ec) co_return nullptr;
  context.set_verify_mode(asio::ssl::verify_peer);
  // The SSL object keeps its own reference to the OpenSSL context, so the stream may outlive the
  // local `context`.
  auto stream = std::make_unique<WsStream<TlsWs>>(strand, context);
  SSL* ssl = stream->ws.next_layer().native_handle();
  // verify_peer alone checks the chain, not whom the certificate was issued to. An IP address is
  // matched against the certificate's address entries; a name is matched as a host name and also
  // sent as SNI, which is not meant for addresses. Both must be set before the handshake.
  if (is_ip_address(ep.host)) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ep.host.c_str()) != 1) {
      co_return nullptr;
    }
  } else {
    if (SSL_set_tlsext_host_name(ssl, ep.host.c_str()) != 1) co_return nullptr;
    if (SSL_set1_host(ssl, ep.host.c_str()) != 1) co_return nullptr;
  }
  bool connected = co_await tcp_connect(beast::get_lowest_layer(stream->ws), ep, options, deadline);
  if (!connected) co_return nullptr;
  co_await stream->ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                   asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return nullptr;
  bool upgraded = co_await ws_handshake(stream->ws, ep, options, deadline);
  if (!upgraded) co_return nullptr;
  co_return stream;
}

}  // namespace

// Held by shared pointer, so the read loop can keep using it after the Socket is gone. `strand`
// must stay declared before `timer`, which is built from it.
struct Socket::State {
  State(Strand s, std::unique_ptr<Stream> st) : strand(s), stream(std::move(st)), timer(strand) {}
  Strand strand;
  std::unique_ptr<Stream> stream;
  asio::steady_timer timer;
  std::deque<Frame> frames;
  // Remembers a wake-up that came while nobody was waiting, so that the next wait() returns at
  // once.
  bool woken = false;
  bool ended = false;
};

Socket::Socket(Strand strand, std::unique_ptr<Stream> stream)
    : state_(std::make_shared<State>(strand, std::move(stream))) {}

// The owner shuts the connection on the strand before letting go; a socket
// dropped with its runtime just closes with it.
Socket::~Socket() = default;

asio::awaitable<std::shared_ptr<Socket>> Socket::open(Strand strand, std::string url,
                                                      SocketOptions options) {
  auto ep = parse_ws_url(url);
  if (!ep) co_return nullptr;
  // Fixed once for all the steps, so a slow lookup leaves less time for the handshakes.
  Deadline deadline = std::chrono::steady_clock::now() + options.connect_limit;
  // Plain statements around co_await: GCC 12 miscompiles it inside ?: .
  std::unique_ptr<Stream> stream;
  if (ep->tls) {
    stream = co_await connect_tls(strand, *ep, options, deadline);
  } else {
    stream = co_await connect_plain(strand, *ep, options, deadline);
  }
  if (!stream) co_return nullptr;
  auto socket = std::make_shared<Socket>(strand, std::move(stream));
  asio::co_spawn(strand, socket->read_loop(socket), asio::detached);
  co_return socket;
}

asio::awaitable<void> Socket::read_loop(std::shared_ptr<Socket> self) {
  // Only the state is kept, so dropping the Socket still shuts the connection.
  auto state = self->state_;
  // After this the Socket may be destroyed, so the rest of the loop must use `state` and not touch
  // any member.
  self.reset();
  beast::flat_buffer buffer;
  for (;;) {
    bool text = false;
    bool ok = co_await state->stream->read(buffer, text);
    if (!ok) break;
    state->frames.push_back(
        {text ? Frame::Kind::Text : Frame::Kind::Binary, beast::buffers_to_string(buffer.data())});
    // async_read appends to the buffer, so without this each frame would also contain the earlier
    // ones.
    buffer.consume(buffer.size());
    state->woken = true;
    state->timer.cancel();
  }
  // Set before the timer is cancelled, so the woken owner finds the End frame through next().
  state->ended = true;
  state->woken = true;
  state->timer.cancel();
}

// Frames queued before the connection ended come out first; after that every call returns End.
// None means that nothing is queued yet but the connection is still up.
std::optional<Frame> Socket::next() {
  if (!state_->frames.empty()) {
    Frame f = std::move(state_->frames.front());
    state_->frames.pop_front();
    return f;
  }
  if (state_->ended) return Frame{Frame::Kind::End, {}};
  return std::nullopt;
}

// May return with nothing queued, so the caller should loop over next(). If a frame arrives while
// nobody waits and next() takes it, `woken` is still set and the following wait returns
// immediately, once.
asio::awaitable<void> Socket::wait(Deadline deadline) {
  if (state_->woken || !state_->frames.empty() || state_->ended) {
    state_->woken = false;
    co_return;
  }
  // Setting the expiry cancels a wait already in progress on this timer, so only one coroutine
  // should wait at a time.
  state_->timer.expires_at(deadline);
  error_code ec;
  co_await state_->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  state_->woken = false;
}

// Holds the state weakly, so a posted wake-up that runs after the state is gone does nothing.
void Socket::wake() {
  asio::post(state_->strand, [weak = std::weak_ptr<State>(state_)] {
    if (auto state = weak.lock()) {
      state->woken = true;
      state->timer.cancel();
    }
  });
}

// Takes the text by value so that it lives in the coroutine frame during the write. Beast allows
// one write at a time, so a call must finish before the next begins; the read loop may run
// alongside.
asio::awaitable<bool> Socket::send_text(std::string text) {
  if (state_->ended) co_return false;
  co_return co_await state_->stream->write(text);
}

asio::awaitable<void> Socket::close() {
  if (state_->ended) co_return;
  co_await state_->stream->close();
}

// Call it on the strand, as it touches the socket that the read loop is using. The loop then ends
// and marks the state as ended.
void Socket::shut() {
  state_->stream->shut();
}

}  // namespace zolt::net
