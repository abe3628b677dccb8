// The shell with real WebKitGTK views under the test X server: the fixture
// page calls commands and listens to events through the page bridge.
#include <gtest/gtest.h>
// X11 after GoogleTest: its macros (None, Bool) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "runtime/executor.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "support/process.h"
#include "support/shell_x.h"

namespace zolt::shell {
namespace {

using Json = nlohmann::json;
using testing::pump_until;

// Keeps the main loop running for a fixed time by waiting for a condition that only the clock
// fulfils. Tests use it where nothing is expected to happen, to give an unwanted event the time to
// show up.
void pump_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  pump_until([&] { return std::chrono::steady_clock::now() > end; });
}

// Commands that cover each kind of answer: a value, an argument error, a failure text and a late
// reply. All are open to windows whose label starts with "fixture", except card_only, which exists
// to be refused.
Table test_table() {
  Table table;
  table.add({"echo_text",
             Runs::main,
             [](Call& c) -> Result {
               auto text = Args(c).text("text");
               if (!text) return std::unexpected(text.error());
               // The window label in the answer lets tests check that a call is credited to the
               // page that made it.
               return Json{{"text", *text}, {"window", c.window}};
             },
             {"fixture*"}});
  table.add({"drag_card",
             Runs::main,
             [](Call& c) -> Result {
               auto dx = Args(c).f64("dx");
               if (!dx) return std::unexpected(dx.error());
               auto dy = Args(c).f64("dy");
               if (!dy) return std::unexpected(dy.error());
               return Json::array({*dx, *dy});
             },
             {"fixture*"}});
  table.add({"slow_async",
             Runs::async,
             [](Call&) -> Result {
               // The pause gives a call made later time to be answered first.
               std::this_thread::sleep_for(std::chrono::milliseconds(50));
               return Json("late");
             },
             {"fixture*"}});
  table.add({"fails",
             Runs::main,
             [](Call&) -> Result { return std::unexpected(std::string("No Pictures folder.")); },
             {"fixture*"}});
  table.add({"card_only", Runs::main, [](Call&) -> Result { return nullptr; }, {"card"}});
  return table;
}

// Gives each test a shell of its own with real web views, and helpers that run scripts in a page
// while pumping the main loop. Pages answer asynchronously on that same loop, so a test that
// blocked without pumping would never see an answer.
class ShellTest : public ::testing::Test {
 protected:
  // The display connection belongs to the process, so it is opened once for the whole suite and
  // not for each shell.
  static void SetUpTestSuite() {
    int argc = 0;
    char** argv = nullptr;
    ASSERT_TRUE(open_display(&argc, &argv)) << "the X server of the tests is not reachable";
  }

  void SetUp() override {
    table_ = test_table();
    ShellConfig config;
    // The test-only fixture windows get the event and application operations.
    config.grants.push_back({"FixtureGrant",
                             {"fixture*"},
                             {"app:version", "event:emit", "event:emit_to", "event:listen",
                              "event:unlisten", std::string(kOpenUrl)},
                             {}});
    // The "ops" window gets some of the shell's window operations.
    config.grants.push_back(
        {"OpsGrant", {"ops"}, {"window:set_size", "window:set_always_on_top", "window:title"}, {}});
    // The shell is given plain pointers to the table and the executor, so both must stay alive for
    // as long as it does.
    config.commands = &table_;
    // Records the URLs instead of opening them, so tests can see what would have left the
    // application and nothing is launched.
    config.opener = [this](std::string_view url) -> std::expected<void, std::string> {
      opened_.emplace_back(url);
      return {};
    };
    config.executor = &executor_;
    config.version = "1.0.13";
    auto shell = Shell::create(std::move(config));
    ASSERT_TRUE(shell) << shell.error();
    shell_ = std::move(*shell);
  }

  // The shell is ended while the members it points to still exist. For a test that has already
  // reset it, this does nothing.
  void TearDown() override { shell_.reset(); }

  // Opens the fixture page in a window with the given label and returns once the page's own script
  // has run. URL and size are always overwritten; other options are kept from the caller. The
  // label matters, because grants and command lists are matched against it.
  Window open_fixture(const std::string& label, WindowOptions o = {}) {
    o.label = label;
    o.url = "index.html?view=fixture";
    o.width = 320;
    o.height = 200;
    auto w = shell_->create_window(o);
    EXPECT_TRUE(w) << (w ? "" : w.error());
    // While the page is still loading, the script may give an error or nothing useful. Neither
    // equals true, so the question is simply asked again.
    EXPECT_TRUE(pump_until([&] {
      return script(label, "return !!window.zoltFixture") == Json(true);
    })) << "the fixture page of "
        << label << " never loaded";
    return *w;
  }

  // Runs an async function body in the page and answers its JSON result.
  Json script(const std::string& label, const std::string& body) {
    std::optional<std::expected<Json, std::string>> out;
    shell_->call_script(label, body,
                        [&](std::expected<Json, std::string> r) { out = std::move(r); });
    if (!pump_until([&] { return out.has_value(); })) return Json("timeout");
    if (!*out) return Json{{"script_error", out->error()}};
    // The first star opens the optional and the second the expected, both of which have been
    // checked above.
    return **out;
  }

  // Calls a command through the page and gives {"ok": value} or {"error": text}. The name is
  // quoted by dump(), but args is pasted in as a JavaScript expression, which is how a test can
  // pass a Uint8Array that JSON could not express.
  Json invoke(const std::string& label, const std::string& name, const std::string& args) {
    return script(
        label, "return await window.zoltFixture.invoke(" + Json(name).dump() + ", " + args + ")");
  }

  // Works like invoke(), but for the shell's built-in operations, which are checked against the
  // grants instead of a command's window list.
  Json shell_op(const std::string& label, const std::string& op, const std::string& args) {
    return script(label,
                  "return await window.zoltFixture.shell(" + Json(op).dump() + ", " + args + ")");
  }

  // What the window manager sends when the user closes a window.
  void request_close(const std::string& label) {
    GdkEvent* event = gdk_event_new(GDK_DELETE);
    auto* window = static_cast<GtkWidget*>(shell_->native_window(label));
    // gdk_event_free() drops a reference to the event's window, so the event has to own one.
    // Without the extra reference the window would lose one that belongs to the widget.
    event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }

  runtime::Executor executor_{1, 1};
  std::vector<std::string> opened_;
  Table table_;
  // Declared last and so destroyed first, before the table and the executor it points to.
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellTest, PageCallsCommandsAndGetsTheirAnswersOrExactErrors) {
  open_fixture("fixture");
  EXPECT_EQ(script("fixture", "return window.zoltFixture.inShell"), Json(true));

  struct Case {
    std::string name, args;
    Json expected;
  };
  // A command that exists but is closed to this window (card_only) gets another text than one that
  // does not exist. The name is echoed unchanged, so "echo_text " leaves two spaces before "not
  // found". With dx and dy both wrong, only dx is reported.
  const Case cases[] = {
      {"echo_text",
       R"({"text": "hi", "extra": 1})",
       {{"ok", {{"text", "hi"}, {"window", "fixture"}}}}},
      {"drag_card", R"({"dx": 3, "dy": -2.5})", {{"ok", {3.0, -2.5}}}},
      {"drag_card",
       R"({"dx": true, "dy": "x"})",
       {{"error",
         "invalid args `dx` for command `drag_card`: invalid type: boolean `true`, expected f64"}}},
      {"echo_text",
       "{}",
       {{"error",
         "invalid args `text` for command `echo_text`: command echo_text missing required key "
         "text"}}},
      {"echo_text",
       "new Uint8Array([1, 2])",
       {{"error",
         "invalid args `text` for command `echo_text`: command echo_text expected a value for "
         "key text but the IPC call used a bytes payload"}}},
      {"Echo_text", "{}", {{"error", "Command Echo_text not found"}}},
      {"echo_text ", "{}", {{"error", "Command echo_text  not found"}}},
      {"fails", "{}", {{"error", "No Pictures folder."}}},
      {"slow_async", "{}", {{"ok", "late"}}},
      {"card_only", "{}", {{"error", "Command card_only is not allowed from window fixture"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke("fixture", c.name, c.args), c.expected) << c.name << " " << c.args;
}

TEST_F(ShellTest, AsyncCommandMayAnswerAfterALaterSyncCall) {
  open_fixture("fixture");
  // The slow command is called first, but it sleeps 50 ms on the executor while echo_text is
  // answered on the main thread. Each promise notes its name when it resolves, so the array shows
  // the order of the answers and not of the calls.
  Json order = script("fixture", R"(
    const seen = [];
    const a = window.zoltFixture.invoke('slow_async', {}).then(() => seen.push('async'));
    const b = window.zoltFixture.invoke('echo_text', {text: 't'}).then(() => seen.push('sync'));
    await Promise.all([a, b]);
    return seen;)");
  EXPECT_EQ(order, Json::array({"sync", "async"}));
}

TEST_F(ShellTest, EventsReachOnlyListeningPagesOfTheirTarget) {
  open_fixture("fixture-a");
  open_fixture("fixture-b");
  // Subscribe through the page object and wait for the shell to confirm.
  const std::string listen =
      "return await window.__ZOLT__.listen('zolt://ping', (m) => "
      "window.zoltFixture.received.push(m))";
  // Both pages get listener id 1, so ids are counted for each page separately and mean something
  // only together with their window.
  EXPECT_EQ(script("fixture-a", listen), Json(1));
  EXPECT_EQ(script("fixture-b", listen), Json(1));

  // Two filters are tested at once: the first event must stay away from fixture-b, which listens
  // but is not the target, and the second has the right target but no listener.
  shell_->emit_to("fixture-a", "zolt://ping", Json{{"n", 1}});
  shell_->emit_to("fixture-a", "zolt://other", Json{{"n", 9}});
  ASSERT_TRUE(pump_until(
      [&] { return script("fixture-a", "return window.zoltFixture.received.length") == Json(1); }));
  // A wrongly delivered event could arrive later than the right one, so some time passes before
  // its absence is checked.
  pump_for(std::chrono::milliseconds(100));
  EXPECT_EQ(script("fixture-b", "return window.zoltFixture.received.length"), Json(0));
  // A listener gets the event name, its own listener id and the payload in one object.
  EXPECT_EQ(script("fixture-a", "return window.zoltFixture.received[0]"),
            (Json{{"event", "zolt://ping"}, {"id", 1}, {"payload", {{"n", 1}}}}));

  // A page emits to every window and waits for the shell to accept it.
  script("fixture-b", "await window.zoltFixture.emitAndWait('zolt://ping', 'all'); return true");
  // The sender is among the receivers: fixture-b goes from 0 to 1 by its own event, and fixture-a
  // from 1 to 2.
  EXPECT_TRUE(pump_until([&] {
    return script("fixture-b", "return window.zoltFixture.received.length") == Json(1) &&
           script("fixture-a", "return window.zoltFixture.received.length") == Json(2);
  }));

  // After unlisten nothing more arrives.
  script("fixture-a", "await window.__ZOLT__.unlisten('zolt://ping', 1); return true");
  shell_->emit("zolt://ping", 3);
  // Both pages are addressed by the same emit, so its arrival at fixture-b shows that it has gone
  // out. Only then does an unchanged count in fixture-a mean something.
  EXPECT_TRUE(pump_until(
      [&] { return script("fixture-b", "return window.zoltFixture.received.length") == Json(2); }));
  EXPECT_EQ(script("fixture-a", "return window.zoltFixture.received.length"), Json(2));
}

TEST_F(ShellTest, PolicyHeaderBlocksInlineScriptAndShellOperationsFollowGrants) {
  open_fixture("fixture");
  EXPECT_EQ(script("fixture", "return window.zoltFixture.inlineScriptRan()"), Json(false));
  // Engines differ in which of the two directive names they report for a blocked inline script, so
  // either will do.
  EXPECT_EQ(script("fixture",
                   "return window.zoltFixture.violations.includes('script-src') || "
                   "window.zoltFixture.violations.includes('script-src-elem')"),
            Json(true));
  // Fetching the page from within itself shows the header as it was really served, which must be
  // the very text the shell reports.
  EXPECT_EQ(
      script(
          "fixture",
          "const r = await fetch('/index.html'); return r.headers.get('content-security-policy')"),
      Json(shell_->page_policy_text()));
  // A missing asset is answered with the index page, so its type is HTML in spite of the .js in
  // the path.
  EXPECT_EQ(
      script("fixture",
             "const r = await fetch('/assets/missing.js'); return r.headers.get('content-type')"),
      Json("text/html"));

  // The three calls below show the three outcomes: a granted operation runs, one without a grant
  // is refused by window label, and a granted one can still be refused for its URL.
  EXPECT_EQ(script("fixture", "return await window.zoltFixture.shell('app:version')"),
            (Json{{"ok", "1.0.13"}}));
  EXPECT_EQ(
      script("fixture",
             "return await window.zoltFixture.shell('window:set_size', {width: 10, height: 10})"),
      (Json{{"error", "window:set_size not allowed on window \"fixture\""}}));
  EXPECT_EQ(
      script(
          "fixture",
          "return await window.zoltFixture.shell('opener:open_url', {url: 'file:///etc/passwd'})"),
      (Json{{"error", "Not allowed to open url file:///etc/passwd"}}));
}

// Messages posted straight to the message handler, past the page object:
// each mistyped one is rejected and the shell goes on answering.
TEST_F(ShellTest, MalformedMessagesAreRejectedAndTheShellGoesOn) {
  open_fixture("fixture");
  const std::string messages[] = {
      "{kind: 'invoke', cmd: 5}",
      "{kind: 'invoke', cmd: 'echo_text', args: 'x'}",
      "{kind: 'listen', event: 'x', id: 'a'}",
      "{kind: 'unlisten', event: 7, id: 1}",
      "{kind: 'shell', op: 'app:version', args: 'x'}",
      "{kind: 'emit', event: 'x', target: 3}",
      "{kind: 4}",
      "'text'",
  };
  for (const auto& m : messages) {
    // The script turns a rejection into an object and an accepted message into a plain string, so
    // the two cannot be confused. The reason may be an Error or a bare value; its message is used
    // if there is one.
    Json got =
        script("fixture", "try { await window.webkit.messageHandlers.zolt.postMessage(" + m +
                              "); return 'accepted'; } catch (e) { return {rejected: String(e && "
                              "e.message !== undefined ? e.message : e)}; }");
    // Must stop the test on failure, because the next line reads the "rejected" field as a string.
    ASSERT_TRUE(got.is_object() && got.contains("rejected")) << m << " gave " << got.dump();
    EXPECT_TRUE(got["rejected"].get<std::string>().starts_with("malformed message")) << m;
  }
  // After eight refused messages the same page can still call a command, so none of them has
  // broken the handler.
  EXPECT_EQ(invoke("fixture", "echo_text", "{text: 'still here'}"),
            (Json{{"ok", {{"text", "still here"}, {"window", "fixture"}}}}));
}

// Every window carries the compiled-in 32 x 32 icon as its _NET_WM_ICON.
TEST_F(ShellTest, EveryWindowCarriesTheCompiledInIcon) {
  open_fixture("fixture");
  open_fixture("ops");
  // The property's format is the width, the height and then one ARGB word for each pixel, which
  // for this icon makes 2 + 32 * 32 = 1026 words.
  std::vector<unsigned long> want = {32, 32};
  auto icon = window_icon();
  // The icon is stored as RGBA bytes: 11 22 33 ff becomes the word ff112233. Alpha is widened
  // before its shift, because as an int a value from 0x80 up would turn negative and fill the
  // upper half of the long with ones.
  for (std::size_t i = 0; i < icon.size(); i += 4)
    want.push_back(static_cast<unsigned long>(icon[i + 3]) << 24 | icon[i] << 16 |
                   icon[i + 1] << 8 | icon[i + 2]);
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  for (const char* label : {"fixture", "ops"}) {
    auto* widget = static_cast<GtkWidget*>(shell_->native_window(label));
    ASSERT_TRUE(widget) << label;
    // An X window id exists only once the widget is realized.
    gtk_widget_realize(widget);
    ::Window id = GDK_WINDOW_XID(gtk_widget_get_window(widget));
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is counted in 32-bit units, so 8192 leaves ample room for the 1026 that are
    // expected.
    XGetWindowProperty(x, id, XInternAtom(x, "_NET_WM_ICON", False), 0, 8192, False, XA_CARDINAL,
                       &type, &format, &count, &after, &data);
    std::vector<unsigned long> got;
    // Without the property there is no data, so the list stays empty and the size check below
    // fails with the window's label.
    if (data) {
      auto* items = reinterpret_cast<unsigned long*>(data);
      for (unsigned long k = 0; k < count; ++k)
        got.push_back(items[k] & 0xffffffffUL);  // 32-bit items come as longs
      XFree(data);
    }
    // The sizes must agree before the words are compared by index.
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << label << " word " << i;
  }
}

TEST_F(ShellTest, ShellOperationsReadTheirArgumentsThroughOneReader) {
  open_fixture("ops");
  struct Case {
    std::string op, args;
    Json expected;
  };
  // The "ops" window holds grants for all three operations, so every error here comes from after
  // the permission check. window:title is granted but has no entry in the shell's table, which
  // gives "not available" rather than "not allowed". An operation without a value answers ok with
  // null.
  const Case cases[] = {
      {"window:set_size", "{width: 300, height: 180}", {{"ok", nullptr}}},
      {"window:set_size",
       "{width: 'wide', height: 180}",
       {{"error",
         "invalid args `width` for command `window:set_size`: invalid type: string \"wide\", "
         "expected f64"}}},
      {"window:set_size",
       "{height: 180}",
       {{"error",
         "invalid args `width` for command `window:set_size`: command window:set_size missing "
         "required key width"}}},
      {"window:set_always_on_top",
       "{value: 1}",
       {{"error",
         "invalid args `value` for command `window:set_always_on_top`: invalid type: integer "
         "`1`, expected a boolean"}}},
      {"window:set_always_on_top", "{value: false}", {{"ok", nullptr}}},
      {"window:title", "{}", {{"error", "window:title is not available in this shell"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(shell_op("ops", c.op, c.args), c.expected) << c.op << " " << c.args;
}

TEST_F(ShellTest, PagesCannotNavigateAwayFromTheFrontEnd) {
  open_fixture("fixture");
  script("fixture", "location.href = 'https://example.invalid/'; return true");
  // Nothing signals that a navigation was refused, so the page gets 300 ms in which it could have
  // left.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(script("fixture", "return location.origin + location.pathname"),
            Json(std::string(kOrigin) + "/index.html"));
}

TEST_F(ShellTest, LinksLeaveThroughTheOpenerWithinItsScope) {
  open_fixture("fixture");
  // A link with target _blank asks for a new window, while one without a target would replace the
  // page. Both routes are tried, along with the page's own openLink. The fixture's grant includes
  // opening URLs, so only the scope decides which of them pass.
  script("fixture", R"(
    const click = (href, target) => {
      const a = document.createElement('a');
      a.href = href;
      if (target) a.target = target;
      document.body.appendChild(a);
      a.click();
    };
    click('https://example.invalid/new', '_blank');
    click('file:///etc/passwd', '_blank');
    click('zolt://auth/callback', '_blank');
    click('https://example.invalid/plain');
    window.zoltFixture.openLink('javascript:alert(1)');
    window.zoltFixture.openLink('mailto:help@zolt.app');
    return true;)");
  // A followed link that would leave the front end goes to the system too.
  EXPECT_TRUE(pump_until([&] { return opened_.size() >= 3; }, std::chrono::seconds(5)));
  // Three URLs are expected, and the extra wait gives a fourth, unwanted one the time to appear.
  // That would be the file, zolt or javascript link.
  pump_for(std::chrono::milliseconds(300));
  // The links take different routes to the opener, so their order of arrival is not part of the
  // check.
  std::sort(opened_.begin(), opened_.end());
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"https://example.invalid/new",
                                      "https://example.invalid/plain", "mailto:help@zolt.app"}));
  EXPECT_EQ(script("fixture", "return location.origin + location.pathname"),
            Json(std::string(kOrigin) + "/index.html"));
}

// Web processes started by this test process.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& child : testing::children_of(getpid()))
    if (child.name.starts_with("WebKitWebProces") && child.state != 'Z') out.push_back(child.pid);
  return out;
}

TEST_F(ShellTest, AllViewsShareOneWebProcessAndPagesComeBackAfterItDies) {
  auto before = web_processes();  // of shells that earlier tests ended
  open_fixture("fixture-a");
  open_fixture("fixture-b");
  auto processes = web_processes();
  // Processes left over from earlier shells are removed, so what remains belongs to this shell:
  // one process for two views.
  std::erase_if(processes, [&](pid_t p) { return std::ranges::count(before, p) > 0; });
  ASSERT_EQ(processes.size(), 1u);
  // A variable set by script is lost when the page loads anew, so its absence below proves a fresh
  // page and not a survivor of the old one.
  script("fixture-a", "window.marker = 1; return true");
  kill(processes[0], SIGKILL);
  // Scripts may fail while the pages are coming back. Such answers are not equal to true, so they
  // only lead to another try.
  EXPECT_TRUE(pump_until([&] {
    return script("fixture-a", "return !!window.zoltFixture && window.marker === undefined") ==
               Json(true) &&
           script("fixture-b", "return !!window.zoltFixture") == Json(true);
  }));
  // A reloaded page must be able to call commands again under its own label, not merely display.
  EXPECT_EQ(invoke("fixture-b", "echo_text", R"({"text": "back"})"),
            (Json{{"ok", {{"text", "back"}, {"window", "fixture-b"}}}}));
}

TEST_F(ShellTest, RunOnMainIsInlineOnMainAndFifoFromOtherThreads) {
  auto& main = shell_->main_thread();
  std::vector<int> order;
  main.run_on_main([&] { order.push_back(0); });
  // On the main thread the function has already run when run_on_main returns, with no pumping in
  // between.
  EXPECT_EQ(order, std::vector<int>{0});
  // The thread only queues the functions, each with its own copy of i. They all run later on the
  // main thread, so the vector needs no lock.
  std::thread other([&] {
    for (int i = 1; i <= 50; ++i)
      main.run_on_main([&order, i] { order.push_back(i); });
  });
  // The main thread is blocked here and runs nothing, so run_on_main must not wait for its
  // function when called from another thread, or the join would never end.
  other.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 51; }));
  for (int i = 0; i <= 50; ++i)
    EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(ShellTest, CloseOfDashboardIsTurnedIntoHide) {
  // The handle has to be kept in a variable, because letting go of it ends the subscription.
  auto subscription = shell_->subscribe_window_events(commands::hide_on_close);
  WindowOptions o;
  o.url = "index.html?view=fixture";
  o.label = "dashboard";
  auto dashboard = shell_->create_window(o);
  o.label = "card";
  auto card = shell_->create_window(o);
  ASSERT_TRUE(dashboard && card);
  // A failed visibility query counts as "not yet" in both waits: as hidden while waiting for the
  // window to show, and as visible while waiting for it to hide.
  ASSERT_TRUE(pump_until([&] { return dashboard->is_visible().value_or(false); }));
  request_close("dashboard");
  EXPECT_TRUE(pump_until([&] { return !dashboard->is_visible().value_or(true); }));
  // The dashboard was only hidden and can still be found by its label, while the card, closed in
  // the same way, disappears for good.
  EXPECT_TRUE(shell_->window("dashboard").has_value());
  request_close("card");
  EXPECT_TRUE(pump_until([&] { return !shell_->window("card").has_value(); }));
}

TEST_F(ShellTest, EverySubscriberSeesEveryWindowEventInOrderAndAnyPreventsAClose) {
  // Closes and ends of "closing" only: the window manager's focus and
  // configure events come at its own pace.
  std::vector<std::string> seen;
  bool second_round = false;
  // Declared ahead of the callbacks because the one for "a" refers to "b", which is assigned only
  // later.
  WindowEventSubscription a, b, c;
  auto record = [&seen](std::string name, const WindowEvent& e) {
    if (e.label != "closing") return;
    if (e.kind == WindowEventKind::close_requested) seen.push_back(name + ":close");
    if (e.kind == WindowEventKind::destroyed) seen.push_back(name + ":destroyed");
  };
  a = shell_->subscribe_window_events([&](Shell&, const WindowEvent& e) {
    record("a", e);
    // The second time, "a" ends "b" before "b" is handed the event.
    if (second_round && e.kind == WindowEventKind::close_requested) b.reset();
    return false;
  });
  // Returning true prevents the close. The answers of "a" and "c" are always false, so the outcome
  // rests on "b" alone.
  b = shell_->subscribe_window_events([&](Shell&, const WindowEvent& e) {
    record("b", e);
    return e.kind == WindowEventKind::close_requested;
  });
  c = shell_->subscribe_window_events([&](Shell&, const WindowEvent& e) {
    record("c", e);
    return false;
  });
  WindowOptions o;
  o.url = "index.html?view=fixture";
  o.label = "closing";
  ASSERT_TRUE(shell_->create_window(o));
  o.label = "staying";
  ASSERT_TRUE(shell_->create_window(o));

  // "b" prevents the close; "c", after it, still sees the request.
  request_close("closing");
  // No pumping is needed, since the event is handled within request_close.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:close", "b:close", "c:close"}));
  EXPECT_TRUE(shell_->window("closing").has_value());

  seen.clear();
  second_round = true;
  request_close("closing");
  EXPECT_TRUE(pump_until([&] { return !shell_->window("closing").has_value(); }));
  // "b" is ended while the event is being handed out and is skipped at once, so nothing prevents
  // the close any more. "c" must still get its turn although the list of subscribers changed
  // during the round.
  EXPECT_EQ(seen, (std::vector<std::string>{"a:close", "c:close", "a:destroyed", "c:destroyed"}));

  // A shell that ends hands out no more events; the handles outlive it.
  seen.clear();
  std::vector<std::string> ends;
  // Unlike record(), this one notes events of every window, so the end of "staying" along with the
  // shell would be noticed.
  auto d = shell_->subscribe_window_events([&ends](Shell&, const WindowEvent& e) {
    ends.push_back(e.label);
    return false;
  });
  shell_.reset();
  EXPECT_TRUE(ends.empty());
  // Ending a subscription after its shell is gone must work, whether by reset() or by assigning an
  // empty handle.
  a.reset();
  d = {};
}

TEST_F(ShellTest, SetupRunsOnceWhenTheLoopIsReadyAndExitEndsTheLoop) {
  int runs = 0;
  // Setup is called from within run(), so the shell it is handed is already serving its loop. Exit
  // is requested from another thread to show that this works from outside the main thread, and its
  // code becomes the result of run().
  shell_->set_setup([&](Shell& app) -> std::expected<void, std::string> {
    ++runs;
    std::thread([&app] { app.exit(3); }).detach();
    return {};
  });
  EXPECT_EQ(shell_->run(), 3);
  EXPECT_EQ(runs, 1);
}

// --- native styles ---

// Top-level windows of the root, bottom to top.
std::vector<unsigned long> stacking(Display* d) {
  ::Window root, parent, *children = nullptr;
  unsigned int n = 0;
  std::vector<unsigned long> out;
  // The list of children is allocated by Xlib and has to be freed here after it is copied.
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n) && children) {
    out.assign(children, children + n);
    XFree(children);
  }
  return out;
}

// The root's child that holds `id` (the window manager's frame, or itself).
unsigned long top_level(Display* d, unsigned long id) {
  // Climbs one parent at a time until the parent is the root. A window manager may wrap a window
  // in a frame, and then only the frame appears in stacking(), so comparing the window's own id
  // would find nothing. If a query fails, the id reached so far is returned.
  for (;;) {
    ::Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, id, &root, &parent, &children, &n)) return id;
    if (children) XFree(children);
    if (parent == root) return id;
    id = parent;
  }
}

TEST_F(ShellTest, PassiveOverlayIsClickThroughAndKeptAbove) {
  Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
  // A plain window below that counts the clicks it gets.
  GtkWidget* below = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(below), FALSE);
  // Far from where the window manager places new windows, and kept above
  // them, so windows of other tests running at the same time stay clear.
  gtk_window_set_keep_above(GTK_WINDOW(below), TRUE);
  gtk_window_move(GTK_WINDOW(below), 1400, 600);
  gtk_window_set_default_size(GTK_WINDOW(below), 300, 300);
  int clicks = 0;
  gtk_widget_add_events(below, GDK_BUTTON_PRESS_MASK);
  // The plus sign turns the lambda into a plain function pointer, which G_CALLBACK can cast. The
  // counter is passed as the user data.
  g_signal_connect(below, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer n) -> gboolean {
                     ++*static_cast<int*>(n);
                     return TRUE;
                   }),
                   &clicks);
  gtk_widget_show_all(below);

  WindowOptions o;
  o.label = "overlay-0";
  o.url = "index.html?view=overlay";
  o.width = o.height = 300;
  // Same place and size as the window below, so that the overlay covers it completely.
  o.position = std::pair{1400.0, 600.0};
  o.transparent = true;
  o.decorations = false;
  o.focused = false;
  auto overlay = shell_->create_window(o);
  ASSERT_TRUE(overlay);
  NativeWindow native = shell_->native_window("overlay-0");
  make_passive_overlay(native);
  clear_webview_background(native);
  order_front(native);
  // The stacking order says nothing until both windows are on the screen.
  ASSERT_TRUE(pump_until(
      [&] { return overlay->is_visible().value_or(false) && gtk_widget_get_mapped(below); }));
  pump_for(std::chrono::milliseconds(300));

  // Activating the window below does not bring it over the overlay.
  gtk_window_present(GTK_WINDOW(below));
  pump_for(std::chrono::milliseconds(300));
  // Both ids are taken up to the level of the root's children, where they can be compared with
  // each other.
  unsigned long overlay_id = top_level(x, x11_window_id(native));
  unsigned long below_id = top_level(x, x11_window_id(below));
  auto order = stacking(x);
  auto pos = [&](unsigned long id) {
    return std::find(order.begin(), order.end(), id) - order.begin();
  };
  // An id that is not found gets the position after the last one, which is higher than any real
  // one. A missing overlay would therefore pass the next check if it were not ruled out first.
  ASSERT_NE(pos(overlay_id), static_cast<long>(order.size()));
  EXPECT_GT(pos(overlay_id), pos(below_id)) << "the overlay is not kept above";
  EXPECT_TRUE(capture_hidden(native));

  // The point lies in the middle of both windows: 1400 + 300 / 2 = 1550 and 600 + 300 / 2 = 750.
  // Xlib buffers requests, so the flush is needed to send them.
  XTestFakeMotionEvent(x, -1, 1550, 750, CurrentTime);
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  EXPECT_TRUE(pump_until([&] { return clicks == 1; }, std::chrono::seconds(5)))
      << "the click did not reach the window below the overlay";

  // An interactive overlay takes the click itself.
  make_interactive_overlay(native);
  // Leaves time for the changed input handling to take effect before the next click.
  pump_for(std::chrono::milliseconds(200));
  // The pointer has not moved, so this click falls on the same point as the first.
  XTestFakeButtonEvent(x, 1, True, CurrentTime);
  XTestFakeButtonEvent(x, 1, False, CurrentTime);
  XFlush(x);
  pump_for(std::chrono::milliseconds(300));
  // The count stays at the one click from before, so the second did not pass through the overlay.
  EXPECT_EQ(clicks, 1);
  // The test created this window itself, so the shell will not remove it. Its handler also points
  // at the local counter and must not outlive it.
  gtk_widget_destroy(below);
}

}  // namespace
}  // namespace zolt::shell
