#pragma once
// crash.log in the application folder: panics on any thread, controller steps
// stuck for 5 s or more, and controller recoveries. One record per line:
// "<unix seconds> v<package version> <message>".
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "runtime/clock.h"
#include "runtime/thread.h"

namespace zolt::crashlog {

inline constexpr std::size_t kMaxLogBytes = 65536;
inline constexpr std::size_t kMaxMessageChars = 400;
inline constexpr std::size_t kMaxPanicMessageChars = 160;

// Puts on_panic in front of the current panic hook, and adds terminate and
// fatal-signal handlers that append one line before the process dies.
void install_panic_hook();

// The installed hook: records "panic at {location} on {thread}: {message}".
void on_panic(std::string_view location, std::string_view thread, std::string_view message);

// Appends one record; never fails, never reports.
void append_crash_log(std::string_view message);
// The same against an explicit file and time (the file's folder is not created).
void append_crash_log_at(const std::filesystem::path& file, std::string_view message,
                         std::int64_t unix_seconds);

// The whole record line, line feed included. Secrets are redacted and line
// breaks escaped so one message can never look like two records.
std::string format_record(std::int64_t unix_seconds, std::string_view message);

// The last n lines of crash.log joined with line feeds; empty when unreadable.
std::string recent_lines(std::size_t n);
std::string recent_lines_at(const std::filesystem::path& file, std::size_t n);

// Record texts.
std::string panic_record(std::string_view location, std::string_view thread,
                         std::string_view message);
std::string stuck_record(std::string_view label, std::int64_t seconds);
std::string recovered_record(std::string_view label);

// Replaces the value after every "token=" (any case) with "[redacted]".
std::string redact_secrets(std::string_view text);

// STEP_MARK: the running controller step. A non-empty label marks a step that
// starts now; the empty label marks that no step runs. Labels are static text.
void mark_alive(const char* label);
void mark_alive(const char* label, runtime::Instant now);

struct StepMark {
  const char* label = "";
  std::optional<runtime::Instant> since;
};
StepMark step_mark();

// The watchdog's memory between checks: each stuck label is reported once.
class Watchdog {
 public:
  static constexpr auto kPeriod = std::chrono::seconds(2);
  static constexpr auto kStuckAfter = std::chrono::seconds(5);
  // The record to append for this check, if any.
  std::optional<std::string> check(const StepMark& mark, runtime::Instant now);

 private:
  std::string last_reported_;
};

// Starts "zolt-watchdog" on the system clock; it runs until the owner stops it.
runtime::OwnedThread watchdog();
// The thread's body: every period, check STEP_MARK and append what it reports.
void watchdog_loop(runtime::Clock& clock, std::stop_token stop);

}  // namespace zolt::crashlog
