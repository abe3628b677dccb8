#pragma once
// Named threads whose bodies never take the process down: an exception that
// escapes is reported as a panic and the thread ends.
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace zolt::runtime {

// Names the calling thread, for panic records and debuggers (at most 15 bytes
// reach the kernel; the full name is kept for records).
void set_current_thread_name(std::string_view name);
// The name given with set_current_thread_name or spawn_thread, else "unnamed".
// The buffer is per thread and stays valid, so a signal handler may read it.
const char* current_thread_name();

std::thread spawn_thread(std::string name, std::function<void()> body,
                         std::source_location where = std::source_location::current());

// Starts a detached thread; false when the system refused to start it.
bool spawn_detached(std::string name, std::function<void()> body,
                    std::source_location where = std::source_location::current());

}  // namespace zolt::runtime
