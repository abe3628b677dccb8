#pragma once
// A "panic" is a fault in the program's own logic: an exception that escapes a
// thread body or a controller step. It is reported through one process-wide
// hook (the crash log installs itself there at start-up) and the thread or
// step then ends as it would have.
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zolt::runtime {

// An exception that remembers where it was raised.
class Panic : public std::runtime_error {
 public:
  Panic(const std::string& message, std::source_location where)
      : std::runtime_error(message), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] void panic(const std::string& message,
                        std::source_location where = std::source_location::current());

// "file:line" of a source location, without a column.
std::string location_text(const std::source_location& where);

// location text, thread name, message
using PanicHook = std::function<void(std::string_view, std::string_view, std::string_view)>;

// Replaces the hook and returns the one that was installed (the default one
// prints the panic to standard error).
PanicHook take_and_set_panic_hook(PanicHook hook);

// Runs the current hook for a panic on this thread.
void report_panic(std::string_view location, std::string_view message);

// Reports the exception in flight (call from a catch block). Non-text payloads
// give the empty message; `fallback` locates exceptions that carry no location.
void report_current_exception(const std::source_location& fallback);

}  // namespace zolt::runtime
