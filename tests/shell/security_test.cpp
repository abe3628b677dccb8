// The content security policy text, the permission sets with whole-label
// glob matching, and the URL scope of the opener.
#include "shell/security.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "shell/glob.h"

namespace zolt::shell {
namespace {

TEST(Glob, MatchesWholeText) {
  struct Case {
    std::string pattern, text;
    bool match;
  };
  // A star matches any run of characters, including none and including slashes, so "overlay-*"
  // accepts "overlay-". Everything else must match exactly from the first character to the last:
  // "aXbY" fails "a*b*c" because nothing is left for the final c.
  const Case cases[] = {
      {"overlay-*", "overlay-0", true},   {"overlay-*", "overlay-", true},
      {"overlay-*", "overlay", false},    {"overlay-*", "Overlay-0", false},
      {"overlay-*", "xoverlay-0", false}, {"card", "card", true},
      {"card", "cards", false},           {"https://*", "https://a.b/c?d", true},
      {"https://*", "http://a", false},   {"a*b*c", "aXbYc", true},
      {"a*b*c", "aXbY", false},           {"*", "", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

TEST(SecurityPolicy, ProductionAndDevelopmentTexts) {
  SecurityPolicy p = default_policy();
  EXPECT_EQ(render_policy(p.production),
            "default-src 'self'; script-src 'self'; connect-src 'self' ipc: "
            "http://ipc.localhost https://zoltapp.supabase.co wss://zoltapp.supabase.co "
            "https://api.zolt.app https://eu.i.posthog.com http://127.0.0.1:8787; img-src 'self' "
            "data: asset: blob:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
            "object-src 'none'; base-uri 'self'; form-action 'none'; frame-src 'none'");
  // The development text has no script-src, so browsers apply default-src 'self' to scripts there.
  // Its connect-src opens whole schemes instead of listing single hosts.
  EXPECT_EQ(render_policy(p.development),
            "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http: https: ws: "
            "wss:; img-src 'self' data: asset: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:");
  // Script hashes are added to the script-src of the page's policy, after 'self' and in the order
  // given.
  std::string page = page_policy(p, {"'sha256-A'", "'sha256-B'"});
  EXPECT_NE(page.find("script-src 'self' 'sha256-A' 'sha256-B'; connect-src"), std::string::npos);
}

TEST(SecurityPolicy, AllowConnectAddsOnlyPlainWebOrigins) {
  // Copies the sources of the production connect-src, or gives an empty list if the policy has no
  // such directive. Being a copy, the list taken before the calls does not change with the policy.
  const auto connect = [](const SecurityPolicy& p) {
    for (const auto& d : p.production)
      if (d.name == "connect-src") return d.sources;
    return std::vector<std::string>{};
  };
  SecurityPolicy p = default_policy();
  const auto before = connect(p);
  for (const char* url :
       {"javascript:alert(1)", "ftp://files.example", "https://a.example; script-src *",
        "https://a'b.example", "https://", "https://zoltapp.supabase.co/x"})
    allow_connect(p, url);
  EXPECT_EQ(connect(p), before);
  // Only the origin is kept, so the path is cut off. The second call then names the same origin
  // and adds nothing, which is why the list grows by one and not by two.
  allow_connect(p, "http://127.1:5555/auth/v1");
  allow_connect(p, "http://127.1:5555");
  auto after = connect(p);
  ASSERT_EQ(after.size(), before.size() + 1);
  EXPECT_EQ(after.back(), "http://127.1:5555");
  // The development policy already allows http: and https: as a whole, so it stays as it was.
  EXPECT_EQ(render_policy(p.development), render_policy(default_policy().development));
}

TEST(Permissions, EffectiveOperationsOfEachLabel) {
  Permissions perms(default_grants());
  struct Case {
    std::string op, label;
    bool allowed;
  };
  // Grants are made per window label, so the same operation can be allowed for one window and
  // refused for another: window:hide works from the dashboard but not from the card. A label that
  // no grant names, such as "fixture", gets nothing.
  const Case cases[] = {
      {"window:set_size", "dashboard", true},
      {"window:center", "dashboard", true},
      {"window:minimize", "dashboard", true},
      {"window:toggle_maximize", "dashboard", true},
      {"window:hide", "dashboard", true},
      {"window:set_size", "tray", false},
      {"window:hide", "card", false},
      {"window:center", "alert", false},
      {"window:inner_size", "tour", true},
      {"window:scale_factor", "tour", true},
      {"window:current_monitor", "tour", true},
      {"window:set_position", "tour", true},
      {"window:show", "tour", true},
      {"window:start_dragging", "jobs", true},
      {"event:listen", "overlay-0", true},
      {"event:emit", "overlay-3", true},
      {"app:version", "overlay-0", true},
      {"window:inner_size", "overlay-0", false},
      {"opener:open_url", "overlay-0", false},
      {"drag:start_drag", "overlay-0", false},
      {"drag:start_drag", "permhelp", true},
      {"window:close", "dashboard", false},
      {"window:set_ignore_cursor_events", "card", false},
      {"updater:check", "dashboard", false},
      {"event:listen", "fixture", false},
      {"event:listen", "Overlay-0", false},
  };
  // The last argument says whether the page comes from the shell's own origin. It is true here, so
  // only the label and the operation decide.
  for (const auto& c : cases)
    EXPECT_EQ(perms.allowed(c.op, c.label, true), c.allowed) << c.op << " from " << c.label;
  // Pages of any other origin may call nothing.
  EXPECT_FALSE(perms.allowed("event:listen", "dashboard", false));
  EXPECT_FALSE(perms.allowed("app:version", "overlay-0", false));
}

// An overlay gets the application and event operations and nothing else; the
// application list is the shell's own, with no other framework's names.
TEST(Permissions, OverlayOperationsAreExactlyTheApplicationAndEventOnes) {
  Permissions perms(default_grants());
  std::vector<std::string> granted;
  // Asking about every operation the grants know, rather than a chosen few, makes this test fail
  // as soon as an overlay gains one more.
  for (const auto& op : perms.operations())
    if (perms.allowed(op, "overlay-7", true)) granted.push_back(op);
  // Sorting makes the comparison independent of the order in which the grants list their
  // operations.
  std::sort(granted.begin(), granted.end());
  EXPECT_EQ(granted,
            (std::vector<std::string>{
                "app:bundle_type", "app:identifier", "app:name", "app:register_listener",
                "app:remove_listener", "app:shell_version", "app:supports_multiple_windows",
                "app:version", "event:emit", "event:emit_to", "event:listen", "event:unlisten"}));
}

TEST(Permissions, OpenUrlScope) {
  Permissions perms(default_grants());
  struct Case {
    std::string url;
    bool allowed;
  };
  // The scope is a set of URL patterns, not just schemes: for x-apple.systempreferences the
  // microphone privacy pane is allowed while the general pane is not. The app's own zolt: links
  // are outside it as well.
  const Case cases[] = {
      {"https://zolt.app/help", true},
      {"http://example.com", true},
      {"mailto:help@zolt.app", true},
      {"tel:+100", true},
      {"x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone", true},
      {"ms-settings:privacy-microphone", true},
      {"x-apple.systempreferences:com.apple.preference.general", false},
      {"file:///etc/passwd", false},
      {"zolt://auth/callback", false},
      {"javascript:alert(1)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(perms.check_open_url("dashboard", true, c.url).has_value(), c.allowed) << c.url;
  // There are two separate refusals. A window without the grant is told that the operation is not
  // allowed, whatever the URL, while a window with the grant is told which URL falls outside the
  // scope.
  EXPECT_EQ(perms.check_open_url("overlay-0", true, "https://a").error(),
            "opener:open_url not allowed on window \"overlay-0\"");
  EXPECT_EQ(perms.check_open_url("dashboard", true, "file:///x").error(),
            "Not allowed to open url file:///x");
}

}  // namespace
}  // namespace zolt::shell
