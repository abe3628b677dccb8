#pragma once
// Single instance: the first process listens on a Unix socket in the user's
// runtime folder; a later launch hands its arguments and working directory
// to it and exits with status 0. Only peers of the same user are heard.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace zolt::shell {

class SingleInstance {
 public:
  // Called on the guard's own thread with a later launch's arguments.
  using OnSecond = std::function<void(std::vector<std::string> args, std::string cwd)>;

  enum class Outcome { primary, handed_over };

  // The socket path: $XDG_RUNTIME_DIR/<identifier>.sock, or a 0700 folder of
  // this user's own when the runtime folder is unset or unsafe.
  static std::filesystem::path socket_path(std::string_view identifier);

  // Becomes the running instance (keep the returned guard alive), or hands
  // `args` to the running one and answers handed_over.
  static std::expected<std::pair<Outcome, std::unique_ptr<SingleInstance>>, std::string> acquire(
      const std::filesystem::path& socket, const std::vector<std::string>& args,
      const std::string& cwd, OnSecond on_second);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Stops listening and removes the socket (before a relaunch).
  void release();

 private:
  SingleInstance(int fd, std::filesystem::path path, OnSecond on_second);
  void serve(std::stop_token stop);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zolt::shell
