// The live link over TLS against an in-process server with a certificate made
// for it: trusted, it connects; untrusted or for another name, refused.
#include <gtest/gtest.h>

#include <optional>

#include "engine/link.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"
#include "support/tls_server.h"

namespace zolt::link {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Seen = testing::TlsServer::Seen;

// A real link is started against the in-process TLS server, and the handshake is judged from both
// ends. The server counts its reads and its failed handshakes, while server_rx_ receives what the
// link itself reports. SSL_CERT_FILE decides which authority is trusted, so the tests set it
// before calling start() and declare it ahead of the link, which makes it outlive the link. The
// name in the URL is the other thing that varies.
class LinkTls : public ::testing::Test {
 protected:
  ~LinkTls() override { executor_.shutdown(); }

  Link start(const std::string& host) {
    auto [tx, rx] = runtime::channel<json>();
    // The caller gets just the link back, so the receiving end is parked in the fixture, where the
    // tests can read it after start() returns.
    server_rx_.emplace(std::move(rx));
    Routes routes{std::move(tx), nullptr, nullptr, {}};
    return link::start(executor_,
                       {"https://" + host + ":" + std::to_string(server_.port()), "t", {}},
                       std::move(routes));
  }

  void expect_refused(const std::string& host, bool trusted);

  testing::TlsServer server_;
  runtime::Executor executor_{1, 1};
  std::optional<runtime::Receiver<json>> server_rx_;
};

TEST_F(LinkTls, ConnectsWhenTheCertificateIsTrusted) {
  testing::ScopedEnv trust("SSL_CERT_FILE", server_.ca_file().string());
  Link link = start("127.0.0.1");
  auto up = server_rx_->recv_until(runtime::SystemClock::instance(),
                                   runtime::SystemClock::instance().now() + 10s);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (json{{"t", "link"}, {"up", true}}));
  // The "up" message is the link's own word; the server's reads confirm that data really crossed
  // the connection.
  EXPECT_TRUE(server_.wait([](const Seen& seen) { return seen.read >= 2; }));
}

// Two refused handshakes: the link keeps trying and never reports itself up.
void LinkTls::expect_refused(const std::string& host, bool trusted) {
  std::optional<std::string> ca;
  if (trusted) ca = server_.ca_file().string();
  testing::ScopedEnv trust("SSL_CERT_FILE", ca);
  Link link = start(host);
  EXPECT_TRUE(server_.wait([](const Seen& seen) { return seen.failed >= 2; }));
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(server_rx_->try_recv());
  EXPECT_TRUE(server_.wait([](const Seen& seen) { return seen.read == 0; }));
}

TEST_F(LinkTls, RefusesACertificateOutsideTheTrustStore) {
  expect_refused("127.0.0.1", false);
}

TEST_F(LinkTls, RefusesATrustedCertificateForAnotherName) {
  // The first test shows that this authority and address are accepted, so the host name is the one
  // thing left to refuse.
  expect_refused("localhost", true);
}

}  // namespace
}  // namespace zolt::link
