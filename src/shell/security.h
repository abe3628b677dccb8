#pragma once
// The content security policy of served pages and the permission sets that
// decide which of the shell's own operations each window label may call.
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zolt::shell {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

struct SecurityPolicy {
  std::vector<Directive> production;
  std::vector<Directive> development;
};

// The compiled-in policies, with the hosts of the compiled-in configuration.
SecurityPolicy default_policy();

// Lets the production pages also reach the origin of `url`, an http or https
// address such as a sign-in project named in a settings file. Anything else,
// or an origin with characters a policy source cannot hold, is ignored.
void allow_connect(SecurityPolicy& policy, std::string_view url);

// "name src src; name src" in directive order.
std::string render_policy(const std::vector<Directive>& directives);

// The production policy with `hashes` (already sorted, each "'sha256-...'")
// appended to script-src.
std::string page_policy(const SecurityPolicy& policy, const std::vector<std::string>& hashes);

// One permission set.
struct WindowGrant {
  std::string name;
  std::vector<std::string> windows;     // label patterns, "*" globs over the whole label
  std::vector<std::string> operations;  // shell operations, "module:operation"
  std::vector<std::string> url_scope;   // extra open-URL patterns of this grant
};

// StandardGrant, WindowControlGrant and OverlayGrant.
std::vector<WindowGrant> default_grants();
// The windows whose pages may have the microphone (audio only): the tour's
// remote and the dashboard, which test it.
bool grants_microphone(std::string_view label);

// URL patterns every caller of the open-URL operation gets.
const std::vector<std::string>& opener_default_scope();

inline constexpr std::string_view kOpenUrl = "opener:open_url";

// The resolved table: operation -> the grants that name it.
class Permissions {
 public:
  Permissions() = default;
  explicit Permissions(const std::vector<WindowGrant>& grants);

  // Whether a page of window `label` may call `operation`. Remote pages
  // (`local` false) may call nothing.
  bool allowed(std::string_view operation, std::string_view label, bool local) const;
  // The open-URL check: allowed for the label, and the URL inside the scope.
  std::expected<void, std::string> check_open_url(std::string_view label, bool local,
                                                  std::string_view url) const;
  // Every operation that some grant names.
  std::vector<std::string> operations() const;

 private:
  struct Entry {
    std::vector<std::string> windows;
    std::vector<std::string> scope;
  };
  const Entry* matching(std::string_view operation, std::string_view label) const;
  std::map<std::string, std::vector<Entry>, std::less<>> table_;
};

std::string refused_text(std::string_view operation, std::string_view label);

}  // namespace zolt::shell
