/*
 * Starts child processes by fork, either to exec a program or to run a function, and owns their
 * pid and pipe ends until they are reaped. Both ways of starting go through launch, which prepares
 * the descriptor moves before the fork and learns of a failed exec through a report pipe. Process
 * then keeps one cached wait status: wait fills it, and signal and stop consult it, so a child
 * already known to be reaped gets no signal. The remaining helpers read a line under a deadline,
 * look up programs and scan /proc.
 */
#include "support/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace zolt::testing {

namespace {

// Resetting to -1 makes a second call do nothing; otherwise it could close an unrelated descriptor
// that has since been given the same number.
void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// What the child runs once its descriptors are in place: a program (argv and
// envp) or a function.
struct Start {
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  const std::function<int(int, int)>* body = nullptr;
};

void launch(const Spawn& options, const Start& start, pid_t& pid, int& input, int& output) {
  const bool program = start.argv != nullptr;
  int in[2] = {-1, -1}, out[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* fd : {&in[0], &in[1], &out[0], &out[1], &report[0], &report[1]})
      close_fd(*fd);
  };
  // Close-on-exec keeps these ends out of other children started meanwhile. For the report pipe it
  // is also the success signal: a working exec closes the write end without a byte being sent.
  if ((options.input && pipe2(in, O_CLOEXEC) != 0) ||
      (options.output && pipe2(out, O_CLOEXEC) != 0) ||
      (program && pipe2(report, O_CLOEXEC) != 0)) {
    close_all();
    return;
  }
  int null = options.quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;

  // Everything the child maps is built here: after the fork only calls that
  // are safe in a copy of a threaded process remain.
  std::vector<std::pair<int, int>> moves;
  // A forked function's pipe ends are not moved to 0 and 1; it receives their numbers as arguments
  // at the end of the child branch.
  if (program && options.input) moves.emplace_back(in[0], 0);
  if (program && options.output) moves.emplace_back(out[1], 1);
  if (null >= 0 && !(program && options.output)) moves.emplace_back(null, 1);
  if (null >= 0) moves.emplace_back(null, 2);
  moves.insert(moves.end(), options.fds.begin(), options.fds.end());
  // One past the highest number a move will fill, and at least 3. With an output pipe and a
  // descriptor mapped to 3, the targets are 1 and 3, so floor becomes 4.
  int floor = 3;
  for (const auto& move : moves)
    floor = std::max(floor, move.second + 1);
  std::vector<int> lifted(moves.size(), -1);
  const pid_t parent = getpid();

  pid = fork();
  if (pid == 0) {
    if (options.parent_death_signal != 0) {
      prctl(PR_SET_PDEATHSIG, options.parent_death_signal);
      // The parent may have ended before prctl took effect, and then no signal would ever come. A
      // changed parent pid reveals that case.
      if (getppid() != parent) _exit(1);
    }
    // The report end is lifted too, since a move could otherwise land on its number and the errno
    // would be lost.
    int failure = report[1] >= 0 ? fcntl(report[1], F_DUPFD_CLOEXEC, floor) : -1;
    auto fail = [&] {
      int error = errno;
      if (failure >= 0) (void)!write(failure, &error, sizeof error);
      _exit(127);
    };
    // Every source first moves above the numbers the child's descriptors
    // take, so that placing one cannot close the source of another.
    for (std::size_t i = 0; i < moves.size(); ++i) {
      lifted[i] = fcntl(moves[i].first, F_DUPFD_CLOEXEC, floor);
      if (lifted[i] < 0) fail();
    }
    // dup2 clears close-on-exec on the copy, so exactly the placed descriptors survive the exec
    // while their lifted sources do not.
    for (std::size_t i = 0; i < moves.size(); ++i)
      if (dup2(lifted[i], moves[i].second) < 0) fail();
    for (int fd : lifted)
      close(fd);
    if (program) {
      execvpe(start.argv[0], start.argv, start.envp);
      fail();
    }
    // A child still holding the write end of its own input pipe would never see that input end.
    if (in[1] >= 0) close(in[1]);
    if (out[0] >= 0) close(out[0]);
    // _exit skips the exit handlers and stdio flushing inherited from the parent, which would
    // otherwise run a second time in the copy.
    _exit((*start.body)(in[0], out[1]));
  }

  if (null >= 0) close(null);
  // The parent must drop the child's ends before reading: with report[1] still open here, the read
  // below would block even after a successful exec.
  close_fd(in[0]);
  close_fd(out[1]);
  close_fd(report[1]);
  bool started = pid > 0;
  if (started && program) {
    // The report pipe closes on exec; an errno arrives only when it failed.
    int error = 0;
    ssize_t n;
    do {
      n = read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    if (n > 0) {
      // The child is already on its way out through _exit(127), and no Process will carry its pid,
      // so it is reaped here.
      waitpid(pid, nullptr, 0);
      started = false;
    }
  }
  if (!started) {
    pid = -1;
    close_all();
    return;
  }
  close_fd(report[0]);
  input = in[1];
  output = out[0];
}

// The result points into `strings`, which must stay alive and unchanged while it is used. The
// closing null is the terminator exec requires.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings)
    out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Pipe::Pipe() {
  if (pipe2(ends_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
}

Pipe::~Pipe() {
  close_read();
  close_write();
}

Pipe::Pipe(Pipe&& other) noexcept {
  *this = std::move(other);
}

Pipe& Pipe::operator=(Pipe&& other) noexcept {
  if (this != &other) {
    close_read();
    close_write();
    // Both ends are -1 by now, so the swap leaves `other` with nothing to close.
    std::swap(ends_, other.ends_);
  }
  return *this;
}

void Pipe::close_read() {
  close_fd(ends_[0]);
}

void Pipe::close_write() {
  close_fd(ends_[1]);
}

std::vector<std::string> environment_with(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // The name ends at the first '=', so a value may contain more of them: A=b=c is matched as A.
    if (!changes.contains(entry.substr(0, entry.find('=')))) env.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

Process::Process(Process&& other) noexcept {
  *this = std::move(other);
}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The current child is ended first, which can take the whole grace period. Its pid then moves
    // to `other` together with its status, so `other` will not signal it again.
    stop();
    close_input();
    close_output();
    std::swap(pid_, other.pid_);
    std::swap(status_, other.status_);
    std::swap(input_, other.input_);
    std::swap(output_, other.output_);
  }
  return *this;
}

Process::~Process() {
  // Output is closed last, so a child that writes while shutting down does not get SIGPIPE from a
  // missing reader.
  stop();
  close_output();
}

void Process::close_input() {
  close_fd(input_);
}

void Process::close_output() {
  close_fd(output_);
}

bool Process::running() {
  return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

std::optional<int> Process::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0 || status_) return status_;
  // The maximum is handled apart because adding it to the current time would overflow. It blocks
  // in waitpid, while a finite limit polls every 10 ms.
  const bool forever = limit == std::chrono::milliseconds::max();
  const auto end = forever ? std::chrono::steady_clock::time_point::max()
                           : std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t got = waitpid(pid_, &status, forever ? 0 : WNOHANG);
    if (got == pid_) {
      status_ = status;
      return status_;
    }
    if (got < 0 && errno != EINTR) {
      // Reaped elsewhere: nothing is left to wait for or to signal.
      status_ = -1;
      return status_;
    }
    // The deadline is checked after waitpid, so a limit of zero still polls once; running()
    // depends on that.
    if (got == 0 && std::chrono::steady_clock::now() >= end) return std::nullopt;
    if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void Process::signal(int number) const {
  if (pid_ > 0 && !status_) kill(pid_, number);
}

std::optional<int> Process::stop(std::chrono::milliseconds grace) {
  // Closing the input comes first, even for a child that has already ended, and lets one that
  // reads to end of input finish by itself.
  close_input();
  if (pid_ <= 0 || status_) return status_;
  signal(SIGTERM);
  if (auto status = wait(grace)) return status;
  signal(SIGKILL);
  return wait();
}

Process spawn(const std::vector<std::string>& argv, const Spawn& options) {
  // The strings are copied because exec takes pointers to mutable characters; the copies outlive
  // the launch call.
  std::vector<std::string> args = argv;
  std::vector<std::string> env = options.env ? *options.env : environment_with({});
  std::vector<char*> arg_pointers = pointers(args), env_pointers = pointers(env);
  Process process;
  launch(options, {arg_pointers.data(), env_pointers.data(), nullptr}, process.pid_, process.input_,
         process.output_);
  return process;
}

Process fork_process(const std::function<int(int input, int output)>& body, const Spawn& options) {
  Process process;
  launch(options, {nullptr, nullptr, &body}, process.pid_, process.input_, process.output_);
  return process;
}

std::optional<std::string> read_line(int fd, std::chrono::milliseconds limit) {
  std::string line;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char c = 0;
    // Reading one byte at a time leaves whatever follows the newline in the pipe for the next
    // call. The limit covers the whole line, and an unfinished line is dropped.
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

bool on_path(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<ChildProcess> children_of(pid_t parent) {
  std::vector<ChildProcess> out;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc", error)) {
    std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The name sits in parentheses and may itself hold any byte but NUL.
    auto open = line.find('('), close = line.rfind(')');
    // A process that ended after the directory was listed yields an empty line and is skipped
    // here. For "42 (a) b) S 7" the last ')' counts, giving the name "a) b" and the rest "S 7".
    if (open == std::string::npos || close == std::string::npos || close + 2 > line.size())
      continue;
    std::istringstream rest(line.substr(close + 2));
    ChildProcess child;
    pid_t ppid = 0;
    rest >> child.state >> ppid;
    if (!rest || ppid != parent) continue;
    child.pid = std::stoi(pid);
    child.name = line.substr(open + 1, close - open - 1);
    out.push_back(std::move(child));
  }
  return out;
}

}  // namespace zolt::testing
