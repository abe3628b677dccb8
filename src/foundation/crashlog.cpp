/*
 * Keeps a small crash log fed from three sides: panics through a hook, fatal signals through a
 * handler, and stuck controller steps through a watchdog thread. Ordinary records pass through
 * format_record, which redacts and escapes them, and are appended in one write. The signal path
 * instead uses a path stored in advance and a stack buffer, since it must not allocate. mark_alive
 * and the watchdog share one mutex-guarded mark, and one atomic flag lets just the first fatal
 * event log.
 */
#include "foundation/crashlog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "foundation/app_dir.h"
#include "foundation/text.h"
#include "runtime/panic.h"
#include "runtime/thread.h"
#include "zolt/config.h"

namespace zolt::crashlog {

namespace {

using text::cut_chars;

std::filesystem::path log_path() {
  return settings::app_dir() / "crash.log";
}

std::int64_t unix_seconds_now() {
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return ts.tv_sec;
}

// Ends an unquoted value in redact_secrets, so the text after it stays readable.
bool is_value_end(char c) {
  return c == '&' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' ||
         c == '#' || c == ',' || c == ';';
}

std::string escape_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

// The mutex keeps label and start time together, as one thread sets the mark while the watchdog
// reads it.
struct MarkSlot {
  std::mutex mutex;
  StepMark mark;
};
MarkSlot& step_mark_slot() {
  static MarkSlot slot;
  return slot;
}

// --- fatal paths: everything below runs where only async-signal-safe calls are allowed.

char g_signal_log_path[4096];
// Shared by the terminate and signal handlers: exchange lets the first one in log, so the SIGABRT
// that follows a terminate adds nothing.
std::atomic<bool> g_fatal_logged{false};
std::terminate_handler g_previous_terminate = nullptr;

// Advances the caller's position and cuts the text at end, so a chain of calls can't overrun the
// buffer.
void put(char*& out, char* end, const char* text) {
  while (*text && out < end)
    *out++ = *text++;
}
// Digits come out lowest first and are then copied backwards: 407 is stored as 7, 0, 4. The do
// loop makes 0 print one digit, and negative values print as 0.
void put_number(char*& out, char* end, long long value) {
  char digits[24];
  int n = 0;
  if (value < 0) value = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < 24);
  while (n > 0 && out < end)
    *out++ = digits[--n];
}

void append_fatal_line(int signo) {
  // The path stays empty until install_panic_hook stores it, and also when it was too long for the
  // buffer.
  if (g_signal_log_path[0] == '\0') return;
  struct stat st {};
  if (stat(g_signal_log_path, &st) == 0 && static_cast<std::size_t>(st.st_size) > kMaxLogBytes) {
    unlink(g_signal_log_path);
  }
  char line[256];
  char* out = line;
  // One byte is held back so that even a cut line ends with its line feed.
  char* end = line + sizeof(line) - 1;
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  put_number(out, end, ts.tv_sec);
  put(out, end, " v");
  // put reads up to a NUL, so the version text must be NUL-terminated.
  put(out, end, config::kPackageVersion.data());
  put(out, end, " fatal signal ");
  put_number(out, end, signo);
  put(out, end, " on ");
  put(out, end, runtime::current_thread_name());
  *out++ = '\n';
  int fd = open(g_signal_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  ssize_t ignored = write(fd, line, static_cast<std::size_t>(out - line));
  (void)ignored;
  close(fd);
}

// Unused under AddressSanitizer, where install_panic_hook does not register it.
[[maybe_unused]] void on_fatal_signal(int signo) {
  if (!g_fatal_logged.exchange(true)) append_fatal_line(signo);
  // Die the way the signal would have killed us.
  signal(signo, SIG_DFL);
  // The signal is blocked while its handler runs, so this one stays pending and kills the process
  // once the handler returns.
  raise(signo);
}

void on_terminate() {
  // An exception escaping to terminate is a panic of its own; log it once, so the
  // abort that follows does not add a second line.
  if (!g_fatal_logged.exchange(true)) {
    if (std::current_exception()) {
      runtime::report_current_exception(std::source_location::current());
    } else {
      runtime::report_panic("<unknown>:0", "terminate called without an active exception");
    }
  }
  // A terminate handler should not return; abort ends the process if this one does or if there was
  // none.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

// Scans byte by byte and keeps the key as written: "?Token=abc&b=1" becomes
// "?Token=[redacted]&b=1". Quotes around a value are kept, an unclosed quote hides everything to
// the end, and an empty value gets no placeholder.
std::string redact_secrets(std::string_view text) {
  static constexpr std::string_view kKey = "token=";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // The length test comes first so that the comparison below can't read past the end.
    bool match = i + kKey.size() <= text.size();
    for (std::size_t k = 0; match && k < kKey.size(); ++k) {
      match = std::tolower(static_cast<unsigned char>(text[i + k])) == kKey[k];
    }
    if (!match) {
      out += text[i++];
      continue;
    }
    out += text.substr(i, kKey.size());
    i += kKey.size();
    // A quoted value runs to its closing quote.
    char quote = i < text.size() && (text[i] == '"' || text[i] == '\'') ? text[i] : '\0';
    if (quote) out += text[i++];
    std::size_t start = i;
    while (i < text.size() && (quote ? text[i] != quote : !is_value_end(text[i])))
      ++i;
    if (i > start) out += "[redacted]";
  }
  return out;
}

std::string format_record(std::int64_t unix_seconds, std::string_view message) {
  // Redaction must see the real line breaks, because they end a value. Escaped first, they would
  // be plain characters and the text after them would be swallowed too.
  std::string clean = escape_line_breaks(redact_secrets(message));
  std::string record = std::to_string(unix_seconds < 0 ? 0 : unix_seconds);
  record += " v";
  record += config::kPackageVersion;
  record += ' ';
  // The limit applies to the escaped text, and the prefix is not counted.
  record += cut_chars(clean, kMaxMessageChars);
  record += '\n';
  return record;
}

void append_crash_log_at(const std::filesystem::path& file, std::string_view message,
                         std::int64_t unix_seconds) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // An oversized log is dropped whole and starts again with this record. The size is checked
  // before writing, so the file can pass the limit by one record. A missing file sets ec and skips
  // the removal.
  if (!ec && size > kMaxLogBytes) std::filesystem::remove(file, ec);
  std::string record = format_record(unix_seconds, message);
  // One write on an O_APPEND descriptor keeps records from different threads whole.
  int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A record that can't be written is dropped silently, for instance when the folder does not
  // exist.
  if (fd < 0) return;
  ssize_t ignored = write(fd, record.data(), record.size());
  (void)ignored;
  close(fd);
}

void append_crash_log(std::string_view message) {
  append_crash_log_at(log_path(), message, unix_seconds_now());
}

std::string recent_lines_at(const std::filesystem::path& file, std::size_t n) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  std::string text = buffer.str();
  // The views point into text, which has to stay alive and unchanged until the result is built.
  std::vector<std::string_view> lines;
  std::string_view rest(text);
  // A final line feed does not produce an extra empty line: the last 1 line of "a\nb\n" is "b".
  // Empty lines in between do count.
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  // Asking for more lines than exist starts at 0 and returns them all.
  std::size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

std::string recent_lines(std::size_t n) {
  return recent_lines_at(log_path(), n);
}

std::string panic_record(std::string_view location, std::string_view thread,
                         std::string_view message) {
  std::string text = "panic at ";
  text += location;
  text += " on ";
  text += thread;
  text += ": ";
  // Just the message is cut here; redaction and escaping follow in format_record.
  text += cut_chars(message, kMaxPanicMessageChars);
  return text;
}

std::string stuck_record(std::string_view label, std::int64_t seconds) {
  return "controller stuck in " + std::string(label) + " for " + std::to_string(seconds) + "s";
}

std::string recovered_record(std::string_view label) {
  return "controller step " + std::string(label) + " panicked; recovered";
}

void on_panic(std::string_view location, std::string_view thread, std::string_view message) {
  append_crash_log(panic_record(location, thread, message));
}

// Call this once. A second call would make on_terminate its own predecessor, so it would call
// itself without end, and each panic would be recorded twice.
void install_panic_hook() {
  // The new hook needs the old one, which is known only after the swap returns. The shared holder
  // is captured empty and filled by the assignment.
  auto previous = std::make_shared<runtime::PanicHook>();
  *previous = runtime::take_and_set_panic_hook(
      [previous](std::string_view location, std::string_view thread, std::string_view message) {
        on_panic(location, thread, message);
        // The standard report still reaches standard error, secrets removed.
        if (*previous) (*previous)(location, thread, redact_secrets(message));
      });

  // Stored before the signal handlers are registered, because building a path allocates and is not
  // allowed inside them. Later environment changes don't affect it.
  std::string path = log_path().string();
  if (path.size() < sizeof(g_signal_log_path)) {
    std::memcpy(g_signal_log_path, path.c_str(), path.size() + 1);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
#if !defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer its own report on these signals is more useful.
  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  // A second fault of the same kind inside the handler then gets the default action instead of
  // entering it again.
  action.sa_flags = SA_RESETHAND;
  for (int signo : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaction(signo, &action, nullptr);
#endif
}

// The start time is set on each call, so marking the same label again restarts its count. Only the
// pointer is stored, so the label must outlive the mark.
void mark_alive(const char* label, runtime::Instant now) {
  auto& slot = step_mark_slot();
  std::lock_guard lock(slot.mutex);
  if (label == nullptr || label[0] == '\0') {
    slot.mark = StepMark{"", std::nullopt};
  } else {
    slot.mark = StepMark{label, now};
  }
}

void mark_alive(const char* label) {
  mark_alive(label, runtime::SystemClock::instance().now());
}

StepMark step_mark() {
  auto& slot = step_mark_slot();
  std::lock_guard lock(slot.mutex);
  return slot.mark;
}

// With checks every 2 s, a step is first reported at the check that finds it 5 s old or more, such
// as 6 s. Its label then stays quiet until a check sees no running step or another label is
// reported.
std::optional<std::string> Watchdog::check(const StepMark& mark, runtime::Instant now) {
  if (!mark.since) {
    last_reported_.clear();
    return std::nullopt;
  }
  // Rounds down to whole seconds, so 4.9 s counts as 4 and is not yet stuck.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *mark.since);
  if (seconds < kStuckAfter) return std::nullopt;
  if (last_reported_ == mark.label) return std::nullopt;
  last_reported_ = mark.label;
  return stuck_record(mark.label, seconds.count());
}

void watchdog_loop(runtime::Clock& clock, std::stop_token stop) {
  Watchdog dog;
  while (runtime::sleep_until(clock, clock.now() + Watchdog::kPeriod, stop)) {
    if (auto record = dog.check(step_mark(), clock.now())) append_crash_log(*record);
  }
}

runtime::OwnedThread watchdog() {
  return runtime::OwnedThread("zolt-watchdog", [](std::stop_token stop) {
    // Must be the clock that the one-argument mark_alive reads, or the elapsed time would mean
    // nothing.
    watchdog_loop(runtime::SystemClock::instance(), stop);
  });
}

}  // namespace zolt::crashlog
