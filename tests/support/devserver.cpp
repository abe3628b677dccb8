/*
 * Starts a Node server as a child process, learns its port from the first line it prints, then
 * talks to it over loopback HTTP. Construction either ends with a port in hand or throws, so the
 * other methods can build addresses from port_ without checking it. get and post both go through
 * request, and wait and log are get calls on the control endpoint that unpack the "entries" array
 * from the reply.
 */
#include "support/devserver.h"

#include <signal.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <stdexcept>

namespace zolt::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;

DevServer::DevServer() {
  // stdout tells the port; stdin stays open while we live, so the server also
  // ends when a test dies without running this destructor.
  std::string script = std::string(ZOLT_SOURCE_DIR) + "/tools/devserver/main.mjs";
  node_ = spawn({"node", script, "--port", "0", "--quiet", "--exit-with-stdin"},
                {.input = true, .output = true, .quiet = true});
  // Tested before the output pipe is touched, as there is no child to read from if the spawn
  // failed.
  if (!node_) throw std::runtime_error("devserver: cannot start node");
  // The first line names the address: "devserver listening on http://127.0.0.1:PORT".
  std::string line = read_line(node_.output(), std::chrono::minutes(1)).value_or("");
  node_.close_output();
  auto colon = line.rfind(':');
  // If no line came within the minute, line is empty and fails here as well.
  if (line.find("listening on") == std::string::npos || colon == std::string::npos) {
    node_.signal(SIGKILL);
    throw std::runtime_error("devserver did not start: " + line);
  }
  port_ = std::stoi(line.substr(colon + 1));
}

std::string DevServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}
std::string DevServer::ws_url() const {
  return "ws://127.0.0.1:" + std::to_string(port_);
}

DevServer::Reply DevServer::request(const std::string& method, const std::string& target,
                                    const std::string& body) const {
  // Each call opens its own connection and blocks until the whole reply is in, so no state passes
  // between requests.
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port_)});
  http::request<http::string_body> req(http::string_to_verb(method), target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set(http::field::content_type, "application/json");
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the body assignment.
  req.prepare_payload();
  http::write(socket, req);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  Reply reply;
  reply.status = static_cast<int>(res.result_int());
  // With exceptions off, a reply that isn't JSON becomes a discarded value instead of throwing,
  // and the status stays readable.
  reply.body = nlohmann::json::parse(res.body(), nullptr, false);
  return reply;
}

DevServer::Reply DevServer::get(const std::string& target) const {
  return request("GET", target, "");
}

DevServer::Reply DevServer::post(const std::string& target, const nlohmann::json& body) const {
  return request("POST", target, body.dump());
}

std::vector<nlohmann::json> DevServer::wait(const std::string& service, const std::string& event,
                                            const std::string& t, int count, int timeout_ms) const {
  // Filters are pasted in unescaped, so they must already be URL-safe. Count 2 and service "x"
  // give "/control/wait?count=2&timeout=5000&service=x".
  std::string target =
      "/control/wait?count=" + std::to_string(count) + "&timeout=" + std::to_string(timeout_ms);
  if (!service.empty()) target += "&service=" + service;
  if (!event.empty()) target += "&event=" + event;
  if (!t.empty()) target += "&t=" + t;
  auto reply = get(target);
  return reply.body.value("entries", std::vector<nlohmann::json>{});
}

std::vector<nlohmann::json> DevServer::log(const std::string& service,
                                           const std::string& event) const {
  // Unlike in wait, service is sent even when empty.
  std::string target = "/control/log?service=" + service;
  if (!event.empty()) target += "&event=" + event;
  return get(target).body.value("entries", std::vector<nlohmann::json>{});
}

}  // namespace zolt::testing
