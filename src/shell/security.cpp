/*
 * Builds the content security policy text for pages and answers whether a window label may run a
 * shell operation. The policy half starts from default_policy, may be widened by allow_connect,
 * and is turned into header text by page_policy, so widening must come before rendering to have an
 * effect. The permission half turns a list of grants into a table keyed by operation, which is
 * then queried by label. Opening a URL passes two tests, first the operation for the label and
 * then the address against the scopes of the matching entries.
 */
#include "shell/security.h"

#include <algorithm>
#include <cctype>

#include "shell/glob.h"
#include "zolt/config.h"

namespace zolt::shell {

namespace {

std::string origin_of(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto path = url.find('/', scheme_end + 3);
  return std::string(url.substr(0, path));
}

}  // namespace

// Later code finds directives by name: allow_connect looks for "connect-src" and page_policy for
// "script-src", both in the production list. Renaming or removing either entry would make those
// functions do nothing, without an error.
SecurityPolicy default_policy() {
  const std::string auth_host(config::kAuthHost);
  SecurityPolicy p;
  p.production = {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"connect-src",
       {"'self'", "ipc:", "http://ipc.localhost", "https://" + auth_host, "wss://" + auth_host,
        origin_of(config::kBackendUrl), std::string(config::kAnalyticsIngestOrigin),
        origin_of(config::kDevBackendUrl)}},
      {"img-src", {"'self'", "data:", "asset:", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"form-action", {"'none'"}},
      {"frame-src", {"'none'"}},
  };
  // There is no script-src here, so browsers fall back to default-src for scripts. The bare
  // schemes in connect-src admit any host over http, https, ws and wss.
  p.development = {
      {"default-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", "http://ipc.localhost", "http:", "https:", "ws:", "wss:"}},
      {"img-src", {"'self'", "data:", "asset:", "blob:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
  };
  return p;
}

void allow_connect(SecurityPolicy& policy, std::string_view url) {
  if (!url.starts_with("https://") && !url.starts_with("http://")) return;
  const std::string origin = origin_of(url);
  // The prefix test above guarantees that "://" is present, so the offset is valid. The host part
  // still includes a port, which is why the check below accepts ':', and brackets for IPv6
  // addresses.
  const auto host = std::string_view(origin).substr(origin.find("://") + 3);
  // A policy source is one token: no spaces, quotes, semicolons or commas.
  const bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative char values, which bytes above
    // 127 can be. A query or user name left in by origin_of is refused here, since '?' and '@' are
    // not in the set.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
           c == '[' || c == ']';
  });
  if (!plain) return;
  for (auto& d : policy.production) {
    if (d.name != "connect-src") continue;
    // Adding the same origin twice leaves one source, so repeated calls do not lengthen the
    // header.
    if (std::find(d.sources.begin(), d.sources.end(), origin) == d.sources.end())
      d.sources.push_back(origin);
  }
}

std::string render_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    // The separator goes in front of each directive but the first, so the text has no trailing ";
    // ". A directive without sources renders as its name alone.
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources)
      out += " " + s;
  }
  return out;
}

// Works on a copy, so the hashes do not accumulate in the policy when it is rendered again. They
// follow the existing sources, giving for example "script-src 'self' 'sha256-...'", and are
// dropped if the list has no script-src.
std::string page_policy(const SecurityPolicy& policy, const std::vector<std::string>& hashes) {
  std::vector<Directive> directives = policy.production;
  for (auto& d : directives)
    if (d.name == "script-src") d.sources.insert(d.sources.end(), hashes.begin(), hashes.end());
  return render_policy(directives);
}

// The lists are layered: app and events together make the 12 operations of overlay windows, and
// the standard set adds rest to the same 12. An operation added to app or events therefore reaches
// overlays too, while one added to rest does not.
std::vector<WindowGrant> default_grants() {
  const std::vector<std::string> app = {"app:version",           "app:name",
                                        "app:identifier",        "app:bundle_type",
                                        "app:shell_version",     "app:supports_multiple_windows",
                                        "app:register_listener", "app:remove_listener"};
  const std::vector<std::string> events = {"event:emit", "event:emit_to", "event:listen",
                                           "event:unlisten"};
  std::vector<std::string> standard = app;
  standard.insert(standard.end(), events.begin(), events.end());
  const std::vector<std::string> rest = {"image:from_bytes",
                                         "image:from_path",
                                         "image:new",
                                         "image:rgba",
                                         "image:size",
                                         "menu:append",
                                         "menu:create_default",
                                         "menu:get",
                                         "menu:insert",
                                         "menu:is_checked",
                                         "menu:is_enabled",
                                         "menu:items",
                                         "menu:new",
                                         "menu:popup",
                                         "menu:prepend",
                                         "menu:remove",
                                         "menu:remove_at",
                                         "menu:set_accelerator",
                                         "menu:set_as_app_menu",
                                         "menu:set_as_help_menu_for_nsapp",
                                         "menu:set_as_window_menu",
                                         "menu:set_as_windows_menu_for_nsapp",
                                         "menu:set_checked",
                                         "menu:set_enabled",
                                         "menu:set_icon",
                                         "menu:set_text",
                                         "menu:text",
                                         "path:basename",
                                         "path:dirname",
                                         "path:extname",
                                         "path:is_absolute",
                                         "path:join",
                                         "path:normalize",
                                         "path:resolve",
                                         "path:resolve_directory",
                                         "resources:close",
                                         "tray:get_by_id",
                                         "tray:new",
                                         "tray:remove_by_id",
                                         "tray:set_icon",
                                         "tray:set_icon_as_template",
                                         "tray:set_icon_with_as_template",
                                         "tray:set_menu",
                                         "tray:set_show_menu_on_left_click",
                                         "tray:set_temp_dir_path",
                                         "tray:set_title",
                                         "tray:set_tooltip",
                                         "tray:set_visible",
                                         "webview:get_all_webviews",
                                         "webview:webview_position",
                                         "webview:webview_size",
                                         "webview:internal_toggle_devtools",
                                         "window:activity_name",
                                         "window:available_monitors",
                                         "window:current_monitor",
                                         "window:cursor_position",
                                         "window:get_all_windows",
                                         "window:inner_position",
                                         "window:inner_size",
                                         "window:outer_position",
                                         "window:outer_size",
                                         "window:primary_monitor",
                                         "window:monitor_from_point",
                                         "window:scale_factor",
                                         "window:scene_identifier",
                                         "window:theme",
                                         "window:title",
                                         "window:is_always_on_top",
                                         "window:is_closable",
                                         "window:is_decorated",
                                         "window:is_enabled",
                                         "window:is_focused",
                                         "window:is_fullscreen",
                                         "window:is_maximizable",
                                         "window:is_maximized",
                                         "window:is_minimizable",
                                         "window:is_minimized",
                                         "window:is_resizable",
                                         "window:is_visible",
                                         "window:internal_toggle_maximize",
                                         "drag:start_drag",
                                         "opener:reveal_item_in_dir",
                                         "opener:open_url"};
  standard.insert(standard.end(), rest.begin(), rest.end());

  std::vector<std::string> overlay = app;
  overlay.insert(overlay.end(), events.begin(), events.end());

  // Grants add up, and a label may appear in several. "dashboard" is in the first two, so it may
  // call both "menu:new" and "window:show"; "card" is in the first only and is refused
  // "window:show". Some operations, such as "window:scale_factor", are named by both and simply
  // get two table entries. The last field is read only for the open-URL operation.
  return {
      {"StandardGrant",
       {"alert", "card", "dashboard", "history", "jobchip", "jobs", "permhelp", "tour", "tray"},
       standard,
       {"ms-settings:privacy-microphone",
        "x-apple.systempreferences:com.apple.preference.security*"}},
      {"WindowControlGrant",
       {"dashboard", "history", "jobs", "tour"},
       {"window:center", "window:current_monitor", "window:hide", "window:inner_size",
        "window:minimize", "window:outer_position", "window:scale_factor",
        "window:set_always_on_top", "window:set_focus", "window:set_min_size",
        "window:set_position", "window:set_shadow", "window:set_size", "window:show",
        "window:start_dragging", "window:toggle_maximize"},
       {}},
      {"OverlayGrant", {"overlay-*"}, overlay, {}},
  };
}

// The list is a function-local static, so the returned reference stays valid and the list is built
// on first use, whichever code asks first.
const std::vector<std::string>& opener_default_scope() {
  static const std::vector<std::string> scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return scope;
}

// Inverts the grants, from "windows and their operations" to "operation and its windows", copying
// the label patterns into each entry. Entries keep grant order, and an operation that no grant
// names gets no key, which the lookups treat as refused.
Permissions::Permissions(const std::vector<WindowGrant>& grants) {
  for (const auto& g : grants) {
    for (const auto& op : g.operations) {
      auto& entries = table_[op];
      // Only this operation carries URL patterns. With the default grants, StandardGrant yields
      // two entries for the same windows, one with the four default patterns and one with its own
      // two.
      if (op == kOpenUrl) {
        // The opener's default scope is one entry, the grant's own scope another.
        entries.push_back({g.windows, opener_default_scope()});
        if (!g.url_scope.empty()) entries.push_back({g.windows, g.url_scope});
      } else {
        entries.push_back({g.windows, {}});
      }
    }
  }
}

// Returns the first entry with a pattern that fits the label, or nullptr for an unknown operation
// or an unmatched label. The pointer refers into the table, so it must not outlive this object or
// a change to the table. The map's transparent comparison lets a string_view be looked up without
// building a string.
const Permissions::Entry* Permissions::matching(std::string_view operation,
                                                std::string_view label) const {
  auto it = table_.find(operation);
  if (it == table_.end()) return nullptr;
  for (const auto& e : it->second)
    for (const auto& w : e.windows)
      if (glob_match(w, label)) return &e;
  return nullptr;
}

// A remote page is refused before the table is consulted, so no grant can open an operation to it.
bool Permissions::allowed(std::string_view operation, std::string_view label, bool local) const {
  return local && matching(operation, label) != nullptr;
}

std::expected<void, std::string> Permissions::check_open_url(std::string_view label, bool local,
                                                             std::string_view url) const {
  if (!allowed(kOpenUrl, label, local)) return std::unexpected(refused_text(kOpenUrl, label));
  // No end test is needed, since allowed has just found an entry under this key.
  auto it = table_.find(kOpenUrl);
  // The entries are walked again because matching stops at the first one, while a label's scopes
  // may be spread over several. For "tour" and "ms-settings:privacy-microphone" the first entry's
  // default patterns all fail and the second entry's own pattern accepts.
  for (const auto& e : it->second) {
    bool window_matches = false;
    for (const auto& w : e.windows)
      window_matches = window_matches || glob_match(w, label);
    if (!window_matches) continue;
    for (const auto& pattern : e.scope)
      if (glob_match(pattern, url)) return {};
  }
  return std::unexpected("Not allowed to open url " + std::string(url));
}

// The names are map keys, so they come out sorted and without duplicates, however many grants
// share an operation.
std::vector<std::string> Permissions::operations() const {
  std::vector<std::string> out;
  for (const auto& [op, _] : table_)
    out.push_back(op);
  return out;
}

std::string refused_text(std::string_view operation, std::string_view label) {
  return std::string(operation) + " not allowed on window \"" + std::string(label) + "\"";
}

// Compares whole labels exactly, with no globbing, and does not consult the grants; a new window
// that needs the microphone must be added here as well.
bool grants_microphone(std::string_view label) {
  return label == "tour" || label == "dashboard";
}

}  // namespace zolt::shell
