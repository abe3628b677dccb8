#pragma once
// A private instance of tools/devserver on a free loopback port, for tests
// that need the outside services. Scripted and read through its control
// endpoint; stopped when the object goes.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace zolt::testing {

class DevServer {
 public:
  DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // "ws://127.0.0.1:<port>"
  std::string ws_url() const;

  struct Reply {
    int status = 0;
    nlohmann::json body;
  };
  Reply get(const std::string& target) const;
  Reply post(const std::string& target,
             const nlohmann::json& body = nlohmann::json::object()) const;

  // Log entries matching the filter (empty parts match anything) once at
  // least `count` exist, or what there is after `timeout_ms`.
  std::vector<nlohmann::json> wait(const std::string& service, const std::string& event,
                                   const std::string& t, int count, int timeout_ms = 5000) const;
  std::vector<nlohmann::json> log(const std::string& service, const std::string& event = "") const;

 private:
  Reply request(const std::string& method, const std::string& target,
                const std::string& body) const;
  Process node_;
  int port_ = 0;
};

}  // namespace zolt::testing
