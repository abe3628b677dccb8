/*
 * Makes one process the primary for a socket path and passes later launches on to it. acquire()
 * first connects to the socket and sends one line of JSON with the arguments and working
 * directory; if nobody answers, it binds the path itself and returns a guard. The guard's thread
 * runs serve(), which checks a peer, reads its line, answers and calls the handler. release()
 * stops that thread before it removes the socket file and closes the descriptors, and the
 * destructor calls it too.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "runtime/thread.h"

namespace zolt::shell {

namespace {

// read_line() tests this before each read, so a result can pass it by less than one buffer: 65535
// bytes held plus 4096 read gives 69631 at most.
constexpr std::size_t kMaxMessage = 64 * 1024;

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int release() { return std::exchange(fd, -1); }
};

// lstat() does not follow a symbolic link, so a link to a good folder is refused. Mode 0700 leaves
// 0 under the mask 077 and passes; 0750 leaves 050 and fails.
bool safe_dir(const std::filesystem::path& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 077) == 0;
}

std::expected<sockaddr_un, std::string> address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Keeps room for the closing NUL that the copy below takes along: with Linux's 108-byte
  // sun_path, a path of 107 bytes fits and one of 108 does not.
  if (path.native().size() >= sizeof addr.sun_path)
    return std::unexpected("socket path too long: " + path.string());
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could end
    // the process. send() may take only part of the data, so the loop goes on with the rest.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until a line feed, EOF, the size cap or a 2 s silence.
std::string read_line(int fd) {
  std::string out;
  char buf[4096];
  while (out.size() < kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) {
      out.resize(nl);
      break;
    }
  }
  return out;
}

}  // namespace

struct SingleInstance::Impl {
  Fd listener;
  std::filesystem::path path;
  OnSecond on_second;
  std::atomic<bool> released{false};
  int wake[2] = {-1, -1};
  runtime::OwnedThread thread;
};

std::filesystem::path SingleInstance::socket_path(std::string_view identifier) {
  std::string name = std::string(identifier) + ".sock";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    std::filesystem::path dir(runtime);
    if (dir.is_absolute() && safe_dir(dir)) return dir / name;
  }
  // For user id 1000 this is zolt-1000 in the temporary folder. The result of mkdir() is not
  // looked at, as the folder may exist from an earlier launch; acquire() checks its type, owner
  // and mode.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("zolt-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  return dir / name;
}

std::expected<std::pair<SingleInstance::Outcome, std::unique_ptr<SingleInstance>>, std::string>
SingleInstance::acquire(const std::filesystem::path& socket, const std::vector<std::string>& args,
                        const std::string& cwd, OnSecond on_second) {
  if (!safe_dir(socket.parent_path()))
    return std::unexpected("the folder of " + socket.string() +
                           " is not private to this user; refusing to use it");
  auto addr = address(socket);
  if (!addr) return std::unexpected(addr.error());

  // Each pass tries to connect, then to bind. Only a bind that finds the path taken goes round
  // again, at most three passes in all.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Somebody listening: hand over.
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (client.fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    if (::connect(client.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      ucred peer{};
      socklen_t len = sizeof peer;
      if (::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
          peer.uid != ::getuid())
        return std::unexpected("the instance socket " + socket.string() +
                               " belongs to another user");
      // The replace handler below swaps invalid UTF-8, which arguments and paths may hold, for
      // U+FFFD where dump() would otherwise throw. dump() escapes line feeds inside strings, so
      // the one appended is the only raw one and ends the message.
      nlohmann::json msg = {{"args", args}, {"cwd", cwd}};
      if (!write_all(client.fd,
                     msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n"))
        return std::unexpected(std::string("could not reach the running instance"));
      ::shutdown(client.fd, SHUT_WR);
      read_line(client.fd);  // the running instance's acknowledgement
      return std::pair{Outcome::handed_over, std::unique_ptr<SingleInstance>()};
    }
    // Nobody answers: a stale socket file is removed, then we listen.
    if (errno == ECONNREFUSED) ::unlink(socket.c_str());
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listener.fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
    // The mask makes bind() create the socket file without group or other access. It applies to
    // the whole process, so the old one is put back at once.
    mode_t old = ::umask(077);
    int bound = ::bind(listener.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
    ::umask(old);
    if (bound != 0) {
      if (errno == EADDRINUSE) continue;  // another launch won the race: hand over to it
      return std::unexpected("bind " + socket.string() + ": " + std::strerror(errno));
    }
    if (::listen(listener.fd, 8) != 0)
      return std::unexpected(std::string("listen: ") + std::strerror(errno));
    // The constructor is private, which rules out std::make_unique. release() gives the descriptor
    // to the guard, so the local Fd no longer closes it.
    std::unique_ptr<SingleInstance> guard(
        new SingleInstance(listener.release(), socket, std::move(on_second)));
    return std::pair{Outcome::primary, std::move(guard)};
  }
  return std::unexpected(std::string("could not become or reach the running instance"));
}

SingleInstance::SingleInstance(int fd, std::filesystem::path path, OnSecond on_second)
    : impl_(std::make_unique<Impl>()) {
  impl_->listener.fd = fd;
  impl_->path = std::move(path);
  impl_->on_second = std::move(on_second);
  if (::pipe2(impl_->wake, O_CLOEXEC) != 0) impl_->wake[0] = impl_->wake[1] = -1;
  // Started last, because serve() reads the fields set above as soon as it runs.
  impl_->thread =
      runtime::OwnedThread("zolt-instance", [this](std::stop_token stop) { serve(stop); });
}

SingleInstance::~SingleInstance() {
  release();
}

void SingleInstance::release() {
  // The exchange lets only the first call through, so the destructor does nothing after an
  // explicit release().
  if (!impl_ || impl_->released.exchange(true)) return;
  impl_->thread.stop();
  ::unlink(impl_->path.c_str());
  for (int& fd : impl_->wake)
    if (fd >= 0) ::close(std::exchange(fd, -1));
  ::close(impl_->listener.release());
}

void SingleInstance::serve(std::stop_token stop) {
  // A stop request wakes the poll through the pipe.
  std::stop_callback on_stop(stop, [fd = impl_->wake[1]] {
    // The byte is never read: it only makes poll() return, and the loop then sees the stop
    // request.
    if (fd >= 0) (void)!::write(fd, "x", 1);
  });
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{impl_->listener.fd, POLLIN, 0}, {impl_->wake[0], POLLIN, 0}};
    // Without a pipe only the listener is polled, and the 500 ms limit bounds how long a stop
    // request goes unseen.
    int ready = ::poll(fds, impl_->wake[0] >= 0 ? 2 : 1, 500);
    if (ready <= 0 || stop.stop_requested()) continue;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd client(::accept4(impl_->listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd < 0) continue;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(client.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 ||
        peer.uid != ::getuid())
      continue;  // only this user's own launches are heard
    auto msg = nlohmann::json::parse(read_line(client.fd), nullptr, false);
    // Malformed text parses to a discarded value, which is no object. A missing "args" is inserted
    // as null by operator[] and fails the array test.
    if (!msg.is_object() || !msg["args"].is_array()) continue;
    std::vector<std::string> args;
    for (const auto& a : msg["args"])
      if (a.is_string()) args.push_back(a.get<std::string>());
    std::string cwd = msg.value("cwd", "");
    // Answered before the handler runs, so that a slow handler does not keep the later launch
    // waiting.
    write_all(client.fd, "ok\n");
    if (impl_->on_second) impl_->on_second(std::move(args), std::move(cwd));
  }
}

}  // namespace zolt::shell
