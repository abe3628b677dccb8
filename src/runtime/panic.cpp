/*
 * Turns exceptions into calls of one replaceable, process-wide hook. Raising throws a Panic that
 * carries its source location; a catch block further up calls report_current_exception, which
 * picks location and message and hands them to report_panic. A mutex guards the hook slot, and the
 * hook runs on the reporting thread.
 */
#include "runtime/panic.h"

#include <cstdio>
#include <exception>
#include <mutex>

#include "runtime/thread.h"

namespace zolt::runtime {

namespace {

void default_hook(std::string_view location, std::string_view thread, std::string_view message) {
  std::fprintf(stderr, "thread '%.*s' panicked at %.*s:\n%.*s\n", static_cast<int>(thread.size()),
               thread.data(), static_cast<int>(location.size()), location.data(),
               static_cast<int>(message.size()), message.data());
}

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook_slot() {
  static PanicHook hook = default_hook;
  return hook;
}

}  // namespace

void panic(const std::string& message, std::source_location where) {
  throw Panic(message, where);
}

std::string location_text(const std::source_location& where) {
  return std::string(where.file_name()) + ":" + std::to_string(where.line());
}

PanicHook take_and_set_panic_hook(PanicHook hook) {
  std::lock_guard lock(hook_mutex());
  PanicHook previous = std::move(hook_slot());
  hook_slot() = std::move(hook);
  return previous;
}

void report_panic(std::string_view location, std::string_view message) {
  PanicHook hook;
  {
    std::lock_guard lock(hook_mutex());
    // Copied so the hook runs outside the lock; one that installs another hook or reports again
    // would otherwise deadlock.
    hook = hook_slot();
  }
  if (hook) hook(location, current_thread_name(), message);
}

void report_current_exception(const std::source_location& fallback) {
  try {
    // Rethrown to sort it by type; with no exception in flight this terminates the process. Panic
    // is caught first because it is also a std::exception.
    throw;
  } catch (const Panic& p) {
    report_panic(location_text(p.where()), p.what());
  } catch (const std::exception& e) {
    report_panic(location_text(fallback), e.what());
  } catch (...) {
    report_panic(location_text(fallback), "");
  }
}

}  // namespace zolt::runtime
