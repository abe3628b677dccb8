// The child-process helper the tests and benchmarks share: what a child gets
// (environment, pipes, mapped descriptors) and that it is always reaped, even
// when it ignores SIGTERM.
#include "support/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace zolt::testing {
namespace {

using namespace std::chrono_literals;

bool reaped(pid_t pid) {
  return kill(pid, 0) == -1 && errno == ESRCH;
}

TEST(Process, AChildIgnoringSigtermIsKilledAndReaped) {
  Process child = spawn({"sh", "-c", "trap '' TERM; echo ready; exec sleep 60"}, {.output = true});
  ASSERT_TRUE(child);
  ASSERT_EQ(read_line(child.output(), 10s), "ready");
  auto status = child.stop(100ms);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
  EXPECT_TRUE(reaped(child.pid()));
  EXPECT_FALSE(child.running());
}

TEST(Process, ExitStatusAndEnvironmentComeThrough) {
  struct Case {
    const char* script;
    std::map<std::string, std::optional<std::string>> env;
    int code;
  } cases[] = {
      {"exit 7", {}, 7},
      {R"(test "$ZOLT_SET" = yes && test -z "${ZOLT_GONE+set}")",
       {{"ZOLT_SET", "yes"}, {"ZOLT_GONE", std::nullopt}},
       0},
  };
  ScopedEnv gone("ZOLT_GONE", "here");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Process child = spawn({"sh", "-c", c.script}, {.env = environment_with(c.env)});
    ASSERT_TRUE(child);
    auto status = child.wait();
    ASSERT_TRUE(status && WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), c.code);
  }
  EXPECT_FALSE(spawn({"zolt-no-such-program"}));
}

TEST(Process, PipesAndMappedDescriptorsReachTheChild) {
  // A program: its standard input and output, and a pipe it writes as fd 3.
  Pipe extra;
  Process cat = spawn({"sh", "-c", "echo on-three >&3; exec cat"},
                      {.input = true, .output = true, .fds = {{extra.write_end(), 3}}});
  ASSERT_TRUE(cat);
  extra.close_write();
  EXPECT_EQ(read_line(extra.read_end(), 10s), "on-three");
  ASSERT_EQ(write(cat.input(), "hello\n", 6), 6);
  EXPECT_EQ(read_line(cat.output(), 10s), "hello");
  // The end of its input ends it; then its output ends too.
  cat.close_input();
  auto status = cat.wait(10s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_EQ(read_line(cat.output(), 10s), std::nullopt);

  // A forked function gets the pipes' ends as arguments; its result is the exit status.
  Process echo = fork_process(
      [](int in, int out) {
        auto line = read_line(in, 10s);
        std::string reply = line.value_or("nothing") + "!\n";
        return write(out, reply.data(), reply.size()) == ssize_t(reply.size()) ? 5 : 1;
      },
      {.input = true, .output = true});
  ASSERT_TRUE(echo);
  ASSERT_EQ(write(echo.input(), "ping\n", 5), 5);
  EXPECT_EQ(read_line(echo.output(), 10s), "ping!");
  status = echo.wait(10s);
  ASSERT_TRUE(status && WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 5);
}

}  // namespace
}  // namespace zolt::testing
