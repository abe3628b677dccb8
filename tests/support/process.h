#pragma once
// Child processes for tests and benchmarks: a program started with the
// environment and descriptors a test chooses (or a forked copy of this
// process running a function), read line by line, and always reaped: a
// Process that goes out of scope ends its child, SIGTERM first and SIGKILL
// when that is ignored, and waits for it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zolt::testing {

// A pipe whose ends close with it; both are close-on-exec, so a child gets
// one only through Spawn::fds.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(Pipe&& other) noexcept;
  Pipe& operator=(Pipe&& other) noexcept;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_read();
  void close_write();

 private:
  int ends_[2] = {-1, -1};
};

// This process's environment ("NAME=value" entries) with `changes` applied:
// a value replaces the variable's, nullopt removes it.
std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes);

struct Spawn {
  // The program's environment; this process's at the time of the call when
  // unset. A forked function keeps this process's.
  std::optional<std::vector<std::string>> env = std::nullopt;
  // Pipes to the child's standard input and from its standard output
  // (Process::input, Process::output). A forked function gets its ends as
  // arguments instead.
  bool input = false;
  bool output = false;
  // Standard output (when not a pipe) and standard error go to /dev/null.
  bool quiet = false;
  // Descriptors the child gets: {one of this process's, its number in the
  // child}, e.g. {pipe.write_end(), 3}.
  std::vector<std::pair<int, int>> fds = {};
  // Sent to the child when the thread that started it ends (the test's main
  // thread: when the test dies, however it dies); 0 for none.
  int parent_death_signal = 0;
};

class Process {
 public:
  Process() = default;
  ~Process();
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // False when the program could not be started.
  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // This process's ends of the Spawn::input and Spawn::output pipes, or -1.
  int input() const { return input_; }
  int output() const { return output_; }
  // The child sees the end of its input.
  void close_input();
  void close_output();

  // Started and not ended yet (an ended child is reaped).
  bool running();
  // The wait status (as waitpid gives it) once the child has ended; nothing
  // while it still runs after `limit`, or when there is no child.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::milliseconds::max());
  // Sends `number` to a child that has not been reaped.
  void signal(int number) const;
  // SIGTERM, and SIGKILL when the child is still there after `grace`; then
  // reaps it. Its wait status; nothing when there was no child.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  friend Process spawn(const std::vector<std::string>& argv, const Spawn& options);
  friend Process fork_process(const std::function<int(int input, int output)>& body,
                              const Spawn& options);

  pid_t pid_ = -1;
  std::optional<int> status_;
  int input_ = -1, output_ = -1;
};

// Starts `argv` (found on PATH); a Process without a child when that fails.
Process spawn(const std::vector<std::string>& argv, const Spawn& options = {});

// Runs `body` in a forked copy of this process, which ends with its result;
// `input` and `output` are the child's ends of the Spawn pipes, or -1.
Process fork_process(const std::function<int(int input, int output)>& body,
                     const Spawn& options = {});

// One line from `fd` without its newline; nothing at the end of input or
// when no whole line came within `limit`.
std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit);

// Whether `program` is on PATH.
bool on_path(const std::string& program);

// A process as /proc/<pid>/stat gives it.
struct ChildProcess {
  pid_t pid = 0;
  std::string name;  // at most 15 bytes, as the kernel keeps it
  char state = '?';  // 'Z' once it has ended and waits to be reaped
};
// The processes whose parent is `parent`.
std::vector<ChildProcess> children_of(pid_t parent);

}  // namespace zolt::testing
