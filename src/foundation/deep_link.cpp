#include "foundation/deep_link.h"

#include <mutex>
#include <utility>

namespace zolt::deep_link {

namespace {

constexpr std::string_view kCallback = "zolt://auth/callback";

struct Slot {
  std::mutex mutex;
  std::optional<std::string> link;
};

Slot& slot() {
  static Slot pending;
  return pending;
}

}  // namespace

bool is_auth_link(std::string_view text) {
  if (text.size() > kMaxLinkBytes || !text.starts_with(kCallback)) return false;
  std::string_view rest = text.substr(kCallback.size());
  if (!rest.empty() && rest.front() != '?') return false;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    // Printable ASCII only: a callback URL arrives percent-encoded, so any
    // other byte is white space, a control or not from the sign-in service.
    if (byte <= 0x20 || byte >= 0x7f) return false;
  }
  return true;
}

std::optional<std::string> first_link(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (is_auth_link(a)) return a;
  return std::nullopt;
}

bool set_pending_link(std::string link) {
  if (!is_auth_link(link)) return false;
  std::lock_guard lock(slot().mutex);
  slot().link = std::move(link);
  return true;
}

std::optional<std::string> take_pending_link() {
  std::lock_guard lock(slot().mutex);
  return std::exchange(slot().link, std::nullopt);
}

}  // namespace zolt::deep_link
