/*
 * Keeps a process-wide list of native windows by label, with one mutex around every access.
 * Registering adds or replaces an entry, forgetting removes by window, and lookups copy handles
 * out. The lock covers the list only: it does not keep a returned window alive.
 */
#include "shell/registry.h"

#include <algorithm>
#include <mutex>
#include <string>

namespace zolt::shell {

namespace {

struct Entry {
  std::string label;
  NativeWindow window;
};

std::mutex registry_mutex;
// Callers must hold registry_mutex for as long as they use the reference.
std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}

}  // namespace

bool is_overlay_label(std::string_view label) {
  return label.starts_with("overlay-");
}

void register_window(std::string_view label, NativeWindow window) {
  std::string copy(label);
  std::lock_guard lock(registry_mutex);
  auto& list = entries();
  // Dropping the old entry first keeps labels unique, so a lookup finds the latest window.
  std::erase_if(list, [&](const Entry& e) { return e.label == label; });
  list.push_back({std::move(copy), window});
}

NativeWindow window_by_label(std::string_view label) {
  std::lock_guard lock(registry_mutex);
  for (const auto& e : entries())
    if (e.label == label) return e.window;
  return nullptr;
}

std::vector<NativeWindow> overlay_windows() {
  std::vector<NativeWindow> out;
  std::lock_guard lock(registry_mutex);
  for (const auto& e : entries())
    if (is_overlay_label(e.label)) out.push_back(e.window);
  return out;
}

void forget_window(NativeWindow window) {
  std::lock_guard lock(registry_mutex);
  std::erase_if(entries(), [&](const Entry& e) { return e.window == window; });
}

}  // namespace zolt::shell
