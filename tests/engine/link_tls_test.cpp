// The live link over TLS against an in-process server with a certificate made
// for the test: trusted, it connects; untrusted or for another name, refused.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <condition_variable>
#include <memory>
#include <thread>

#include "engine/link.h"
#include "runtime/clock.h"
#include "support/temp_dir.h"

namespace zolt::link {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using nlohmann::json;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

struct Pem {
  std::string cert;
  std::string key;
};

std::string to_pem(auto write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate for the address 127.0.0.1 only.
Pem make_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zolt test"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return {to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); }), to_pem([&](BIO* b) {
            PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

// A wss:// server on 127.0.0.1 that records handshakes and received texts.
class TlsServer {
 public:
  explicit TlsServer(const Pem& pem) : context_(asio::ssl::context::tls_server) {
    context_.use_certificate_chain(asio::buffer(pem.cert));
    context_.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    asio::co_spawn(io_, accept_loop(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~TlsServer() {
    io_.stop();
    thread_.join();
  }
  unsigned short port() const { return acceptor_.local_endpoint().port(); }

  // Waits until `ready` holds for the counters (at most 10 s).
  bool wait(auto ready) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 10s, [&] { return ready(failed_, texts_); });
  }

 private:
  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
      asio::co_spawn(io_, serve(std::move(socket)), asio::detached);
    }
  }
  asio::awaitable<void> serve(tcp::socket socket) {
    beast::websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), context_);
    boost::system::error_code ec;
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                             asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      note([&] { ++failed_; });
      co_return;
    }
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    beast::flat_buffer buffer;
    while (!ec) {
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      note([&] { texts_.push_back(text); });
    }
  }
  void note(auto change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    cv_.notify_all();
  }

  asio::io_context io_;
  asio::ssl::context context_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int failed_ = 0;
  std::vector<std::string> texts_;
};

class LinkTls : public ::testing::Test {
 protected:
  LinkTls() : pem_(make_certificate()), server_(pem_) {
    testing::write_file(dir_ / "ca.pem", pem_.cert);
  }
  ~LinkTls() override { executor_.shutdown(); }

  Link start(const std::string& host) {
    auto [tx, rx] = runtime::channel<json>();
    server_rx_.emplace(std::move(rx));
    Routes routes{std::move(tx), nullptr, nullptr, {}};
    return link::start(executor_,
                       {"https://" + host + ":" + std::to_string(server_.port()), "t", {}},
                       std::move(routes));
  }

  void expect_refused(const std::string& host, bool trusted);

  testing::TempDir dir_;
  Pem pem_;
  TlsServer server_;
  runtime::Executor executor_{1, 1};
  std::optional<runtime::Receiver<json>> server_rx_;
};

TEST_F(LinkTls, ConnectsWhenTheCertificateIsTrusted) {
  testing::ScopedEnv trust("SSL_CERT_FILE", (dir_ / "ca.pem").string());
  Link link = start("127.0.0.1");
  auto up = server_rx_->recv_until(runtime::SystemClock::instance(),
                                   runtime::SystemClock::instance().now() + 10s);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (json{{"t", "link"}, {"up", true}}));
  EXPECT_TRUE(server_.wait([](int, const auto& texts) { return texts.size() >= 2; }));
}

// Two refused handshakes: the link keeps trying and never reports itself up.
void LinkTls::expect_refused(const std::string& host, bool trusted) {
  std::optional<std::string> ca;
  if (trusted) ca = (dir_ / "ca.pem").string();
  testing::ScopedEnv trust("SSL_CERT_FILE", ca);
  Link link = start(host);
  EXPECT_TRUE(server_.wait([](int failed, const auto&) { return failed >= 2; }));
  EXPECT_FALSE(link.connected());
  EXPECT_FALSE(server_rx_->try_recv());
  EXPECT_TRUE(server_.wait([](int, const auto& texts) { return texts.empty(); }));
}

TEST_F(LinkTls, RefusesACertificateOutsideTheTrustStore) {
  expect_refused("127.0.0.1", false);
}

TEST_F(LinkTls, RefusesATrustedCertificateForAnotherName) {
  expect_refused("localhost", true);
}

}  // namespace
}  // namespace zolt::link
