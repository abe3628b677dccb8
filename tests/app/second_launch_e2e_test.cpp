// A second launch of the real program hands its arguments to the running
// instance over the instance socket and exits with status 0.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

#include "shell/single_instance.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace zolt::shell {
namespace {

// An exit status lies between 0 and 255, so -1 stands apart from each of them: it is the result
// when the wait gives no status or when a signal ended the program.
int run_program(const std::vector<std::string>& args) {
  // A hand-over needs no display.
  auto program =
      testing::spawn(args, {.env = testing::environment_with({{"DISPLAY", std::nullopt}})});
  auto status = program.wait();
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> launches;
};

TEST(SecondLaunch, ForwardsItsDeepLinkToTheRunningInstanceAndExitsZero) {
  testing::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  testing::ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().string());
  auto socket = SingleInstance::socket_path("app.zolt.desktop");
  EXPECT_EQ(socket, runtime.path() / "app.zolt.desktop.sock");

  // Declared before `first` and so destroyed after it, since the callback holds a reference to it.
  // The callback writes `launches` under `m`; the test body reads it under the same lock.
  Received received;
  auto first = SingleInstance::acquire(socket, {"zolt"}, "/", [&](auto args, auto) {
    std::lock_guard lock(received.m);
    received.launches.push_back(std::move(args));
    received.cv.notify_all();
  });
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->first, SingleInstance::Outcome::primary);

  const std::string program = std::string(ZOLT_BINARY_DIR) + "/zolt";
  EXPECT_EQ(run_program({program, "zolt://auth/callback?code=abc"}), 0);
  std::unique_lock lock(received.m);
  // The predicate is tested before the first sleep, so a launch that came in before this lock was
  // taken is not missed. After ten seconds without one, the size check below fails instead of the
  // test hanging.
  received.cv.wait_for(lock, std::chrono::seconds(10), [&] { return !received.launches.empty(); });
  ASSERT_EQ(received.launches.size(), 1u);
  EXPECT_EQ(received.launches[0],
            (std::vector<std::string>{program, "zolt://auth/callback?code=abc"}));
}

TEST(SecondLaunch, StaleSocketIsReplacedAndUnsafeFoldersRefused) {
  testing::TempDir runtime;
  chmod(runtime.path().c_str(), 0700);
  auto socket = runtime.path() / "x.sock";
  {
    auto gone = SingleInstance::acquire(socket, {}, "", nullptr);
    ASSERT_TRUE(gone);
    gone->second.reset();  // released: the file is removed
  }
  // A socket file nobody listens on, left by a process that died.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    // bind refuses a path that already exists, so success here also shows that the reset above
    // removed its file. Closing the descriptor does not remove the new one, which is how the stale
    // file comes about.
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    close(fd);
  }
  auto again = SingleInstance::acquire(socket, {}, "", nullptr);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->first, SingleInstance::Outcome::primary);

  testing::TempDir open_dir;
  // chmod is not narrowed by the umask, so the folder really is writable by everyone.
  chmod(open_dir.path().c_str(), 0777);
  EXPECT_FALSE(SingleInstance::acquire(open_dir.path() / "x.sock", {}, "", nullptr));
}

}  // namespace
}  // namespace zolt::shell
