#include "runtime/thread.h"

#include <pthread.h>

#include <cstring>
#include <system_error>

#include "runtime/panic.h"

namespace zolt::runtime {

namespace {
thread_local char t_name[64] = "unnamed";

std::function<void()> guarded(std::string name, std::function<void()> body,
                              std::source_location where) {
  return [name = std::move(name), body = std::move(body), where] {
    set_current_thread_name(name);
    try {
      body();
    } catch (...) {
      report_current_exception(where);
    }
  };
}
}  // namespace

void set_current_thread_name(std::string_view name) {
  std::size_t n = std::min(name.size(), sizeof(t_name) - 1);
  std::memcpy(t_name, name.data(), n);
  t_name[n] = '\0';
  char kernel_name[16];
  std::size_t k = std::min(name.size(), sizeof(kernel_name) - 1);
  std::memcpy(kernel_name, name.data(), k);
  kernel_name[k] = '\0';
  pthread_setname_np(pthread_self(), kernel_name);
}

const char* current_thread_name() {
  return t_name;
}

std::thread spawn_thread(std::string name, std::function<void()> body, std::source_location where) {
  return std::thread(guarded(std::move(name), std::move(body), where));
}

bool spawn_detached(std::string name, std::function<void()> body, std::source_location where) {
  try {
    std::thread(guarded(std::move(name), std::move(body), where)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace zolt::runtime
