#pragma once
// A wss:// server on 127.0.0.1 in place of the backend, for the live link's
// tests and benchmarks. It makes a certificate of its own at start-up
// (self-signed, for the address 127.0.0.1 only) and serves every client that
// connects: it counts the handshakes that fail and the messages it reads
// whole, noting when it read the last one counted. A client trusts it through
// SSL_CERT_FILE naming ca_file().
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zolt::testing {

class TlsServer {
 public:
  using Clock = std::chrono::steady_clock;
  // Which messages count; every one when empty.
  using Counts = std::function<bool(std::string_view message)>;

  struct Seen {
    int failed = 0;          // handshakes that did not complete
    int read = 0;            // messages read whole and counted
    Clock::time_point last;  // when the last counted one was read
  };

  explicit TlsServer(Counts counts = {});
  ~TlsServer();
  TlsServer(const TlsServer&) = delete;
  TlsServer& operator=(const TlsServer&) = delete;

  unsigned short port() const;
  // "https://127.0.0.1:<port>", the backend address the link takes.
  std::string url() const;
  // The certificate in PEM, in a file that lives as long as the server.
  const std::filesystem::path& ca_file() const;

  // What the server has seen once `ready` holds for it; nothing when it does
  // not within `limit`.
  std::optional<Seen> wait(const std::function<bool(const Seen&)>& ready,
                           std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  struct Serving;
  std::unique_ptr<Serving> serving_;
};

}  // namespace zolt::testing
