/*
 * Runs a TLS WebSocket server on one background thread and lets the test's thread wait for what it
 * has seen. Serving's constructor makes the certificate, binds the port and starts the thread;
 * accept_loop then spawns one serve coroutine for each connection. Those coroutines change `seen`
 * through note, under the mutex, and wait sleeps on the condition variable until its predicate
 * holds for the same `seen`.
 */
#include "support/tls_server.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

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
#include <mutex>
#include <thread>

#include "support/temp_dir.h"

namespace zolt::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

struct Pem {
  std::string cert;
  std::string key;
};

std::string to_pem(auto write) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
  write(bio.get());
  char* data = nullptr;
  // The pointer leads into the BIO's own buffer, so the text is copied out before the BIO is
  // freed.
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A self-signed certificate, its own authority, for the address 127.0.0.1 only.
Pem make_certificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
  // X.509 counts versions from zero: 2 means version 3, the one that allows the extensions added
  // below.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  // Valid from an hour ago until a day ahead, so a small clock difference does no harm.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Zolt test"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // The certificate is both issuer and subject here, as it signs itself.
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  // The signature covers the fields and extensions above, so it has to come after them.
  X509_sign(cert.get(), key.get(), EVP_sha256());
  return {to_pem([&](BIO* b) { PEM_write_bio_X509(b, cert.get()); }), to_pem([&](BIO* b) {
            PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          })};
}

}  // namespace

struct TlsServer::Serving {
  explicit Serving(Counts counts) : counts(std::move(counts)) {
    Pem pem = make_certificate();
    ca_file = dir.path() / "ca.pem";
    write_file(ca_file, pem.cert);
    context.use_certificate_chain(asio::buffer(pem.cert));
    context.use_private_key(asio::buffer(pem.key), asio::ssl::context::pem);
    acceptor.open(tcp::v4());
    // Port 0 has the system pick a free one; port() reads it back from the acceptor.
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen();
    // Spawned before the thread starts: run() returns at once when the io_context has no work.
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Serving() {
    // The accept loop never finishes by itself, so run() returns only when stopped. The join must
    // come before the members that the thread uses are destroyed.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto socket = co_await acceptor.async_accept(asio::use_awaitable);
      // Its handshake answers go out at once rather than after the client's
      // delayed acknowledgement: every connection would wait about 40 ms.
      boost::system::error_code ec;
      socket.set_option(tcp::no_delay(true), ec);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  asio::awaitable<void> serve(tcp::socket socket) {
    beast::websocket::stream<asio::ssl::stream<tcp::socket>> ws(std::move(socket), context);
    // 64 MiB; a longer message fails the read, which ends that connection.
    ws.read_message_max(64u << 20);
    boost::system::error_code ec;
    co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                             asio::redirect_error(asio::use_awaitable, ec));
    // Only TLS failures are counted. A WebSocket upgrade that fails just skips the loop below.
    if (ec) {
      note([&] { ++seen.failed; });
      co_return;
    }
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    beast::flat_buffer buffer;
    while (!ec) {
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
      // This view points into `buffer`, so `counts` must be done with it before consume. `counts`
      // runs on the server's thread without the mutex held.
      std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
      bool counted = !counts || counts(text);
      buffer.consume(buffer.size());
      if (!counted) continue;
      note([&] {
        ++seen.read;
        seen.last = Clock::now();
      });
    }
  }

  void note(auto change) {
    {
      // Released before notify_all, so a woken waiter can take it straight away.
      std::lock_guard lock(mutex);
      change();
    }
    cv.notify_all();
  }

  Counts counts;
  TempDir dir;
  std::filesystem::path ca_file;
  // Declared ahead of `acceptor`, which is built on it and must be destroyed first.
  asio::io_context io;
  asio::ssl::context context{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;
  std::mutex mutex;
  std::condition_variable cv;
  Seen seen;
};

TlsServer::TlsServer(Counts counts) : serving_(std::make_unique<Serving>(std::move(counts))) {}

// Defaulted here because unique_ptr can delete Serving only where the type is complete.
TlsServer::~TlsServer() = default;

unsigned short TlsServer::port() const {
  return serving_->acceptor.local_endpoint().port();
}

std::string TlsServer::url() const {
  return "https://127.0.0.1:" + std::to_string(port());
}

const std::filesystem::path& TlsServer::ca_file() const {
  return serving_->ca_file;
}

std::optional<TlsServer::Seen> TlsServer::wait(const std::function<bool(const Seen&)>& ready,
                                               std::chrono::milliseconds limit) {
  std::unique_lock lock(serving_->mutex);
  // `ready` runs with the mutex held, so it must not call wait on this server. At the limit it is
  // asked one last time.
  if (!serving_->cv.wait_for(lock, limit, [&] { return ready(serving_->seen); }))
    return std::nullopt;
  return serving_->seen;
}

}  // namespace zolt::testing
