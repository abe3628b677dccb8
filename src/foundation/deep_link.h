#pragma once
// Sign-in links: the "zolt://auth/callback" URLs the hosted sign-in sends
// back. A link reaches the program as an argument of its first or a later
// launch and waits in one slot until the dashboard takes it.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::deep_link {

// Longest link accepted, in bytes.
inline constexpr std::size_t kMaxLinkBytes = 8192;

// True for exactly "zolt://auth/callback", optionally followed by "?" and a
// query, of at most kMaxLinkBytes bytes of printable ASCII (no white space,
// controls or raw non-ASCII bytes: the query arrives percent-encoded). Nothing else counts as a
// link.
bool is_auth_link(std::string_view text);

// The first of `args` that counts as a link.
std::optional<std::string> first_link(const std::vector<std::string>& args);

// The pending-link slot: holds at most one link, the latest one set. A text
// that is not a link is dropped and leaves the slot as it was; answers
// whether the link was stored. Links are never logged.
bool set_pending_link(std::string link);
// The held link, leaving the slot empty; nothing when it is empty.
std::optional<std::string> take_pending_link();

}  // namespace zolt::deep_link
