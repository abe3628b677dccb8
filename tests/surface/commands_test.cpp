// The program's command table built from the catalogue: its names and
// callers, the supplied state, and typed bodies reading their arguments in
// declared order with the bridge's exact error texts.
#include "surface/commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "surface/app_state.h"

namespace zolt::commands {
namespace {

namespace command = protocol::command;

// Sets just the name and the arguments; a test that wants an answer has to install `reply` itself,
// as TypedBodies::dispatch does.
Call call_with(const std::string& name, Json args) {
  Call c;
  c.name = name;
  c.args = std::move(args);
  return c;
}

// An application state whose controller and link nothing here reads.
struct TestState {
  // Only the first half of each channel is kept. The other half goes away with the temporary pair,
  // so a body run on this state must not expect a peer at the far end.
  surface::AppState state{controller::ControllerHandle{nullptr, nullptr, nullptr,
                                                       runtime::channel<controller::Ui>().first,
                                                       nullptr, nullptr, nullptr},
                          link::Link(runtime::channel<std::string>().first),
                          settings::Cell(settings::Settings::defaults())};
};

TEST(CommandDispatch, StateIsSuppliedOnlyOnceRegistered) {
  Call c = call_with("debug_ask", {{"text", "hi"}});
  // Without a state the lookup gives an error value that names the command, so the call can be
  // answered instead of reading a null pointer.
  EXPECT_NE(state_of(c, nullptr).error().find("`state` on command `debug_ask`"), std::string::npos);
  TestState s;
  // Compares addresses: the caller must get the registered state itself, not a copy.
  EXPECT_EQ(*state_of(c, &s.state), &s.state);
}

TEST(CommandTable, HoldsTheProgramCommandsWithTheirCallers) {
  Table table = program_table();
  auto names = table.names();
  // An exact count, so adding or removing a command means changing this number too.
  EXPECT_EQ(names.size(), 64u);
  for (const auto& n : names) {
    // Both bounds are inclusive; `end_tour`, with 8 characters, sits right on the lower one.
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 24u) << n;
    // The fresh table holds names without bodies. Bodies come later through register_body.
    EXPECT_FALSE(table.find(n)->body) << n;
  }
  std::set<std::string> async;
  for (const auto& n : names)
    if (table.find(n)->runs == Runs::async) async.insert(n);
  // Set equality works both ways: a command that becomes async and one that stops being async both
  // fail here.
  EXPECT_EQ(async, (std::set<std::string>{"check_for_update", "end_tour", "guide_permission",
                                          "open_history", "start_tour", "tray_action"}));
  // A body for a command the table does not hold is refused.
  TestState s;
  Table other;
  // Registering fills in an existing entry and never creates one, so the refused call must leave
  // the lookup null. The same call succeeds on the program's table below.
  EXPECT_FALSE(register_body<command::debug_ask>(other, s.state, debug_ask));
  EXPECT_EQ(other.find("debug_ask"), nullptr);
  EXPECT_TRUE(register_body<command::debug_ask>(table, s.state, debug_ask));
  EXPECT_TRUE(table.find("debug_ask")->body);
}

TEST(CommandTable, WindowsMayCallOnlyTheCommandsTheirViewsUse) {
  Table table = program_table();
  for (const auto& name : table.names()) {
    // Works on a copy of the entry, so its callers carry over and only the body changes. With a
    // body on each command, no refusal expected below can be put down to a missing one.
    Command c = *table.find(name);
    c.body = [](Call&) -> Result { return nullptr; };
    table.add(std::move(c));
  }
  struct Case {
    std::string command, label;
    bool allowed;
  };
  // Overlay labels carry a number of one or more digits, hence `overlay-0` and `overlay-12`. Being
  // in the table is not enough: `start_tour` exists, yet the `tour` window may not call it. A name
  // the table does not hold is reported as allowed, so true from allowed() does not mean that the
  // command exists.
  const Case cases[] = {
      {"mark_shown", "overlay-0", true},      {"mark_shown", "overlay-12", true},
      {"mark_shown", "card", false},          {"wipe_local_data", "overlay-0", false},
      {"wipe_local_data", "dashboard", true}, {"drag_card", "card", true},
      {"drag_card", "tray", false},           {"tray_action", "tray", true},
      {"get_ui_settings", "overlay-1", true}, {"set_auth_token", "jobs", false},
      {"debug_ask", "dashboard", false},      {"close_window", "jobs", false},
      {"play_sound", "jobchip", true},        {"set_tour_step", "tour", true},
      {"start_tour", "tour", false},          {"not_a_command", "overlay-0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.allowed(c.command, c.label), c.allowed) << c.command << " from " << c.label;
}

// Typed bodies that write what they received into `seen`.
class TypedBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto* seen = &seen_;
    // The braces build a JSON array of two doubles, so an integer argument shows up as a float: dx
    // 3 and dy -2.5 give `[3.0,-2.5]`. Swapped arguments would show in the text.
    register_body<command::drag_card>(table_, s_.state,
                                      [seen](surface::AppState&, double dx, double dy) -> Result {
                                        *seen = Json{dx, dy}.dump();
                                        return nullptr;
                                      });
    register_body<command::mark_shown>(table_, s_.state,
                                       [seen](surface::AppState&, std::uint32_t turn) -> Result {
                                         *seen = std::to_string(turn);
                                         return nullptr;
                                       });
    // Mixes an optional and a required argument: index 2 with `undo` gives `2 undo`, and a missing
    // index gives `none apply`.
    register_body<command::fix_action>(
        table_, s_.state,
        [seen](surface::AppState&, std::optional<std::uint64_t> index,
               const std::string& action) -> Result {
          *seen = (index ? std::to_string(*index) : "none") + " " + action;
          return nullptr;
        });
    register_body<command::set_tour_step>(
        table_, s_.state,
        [seen](surface::AppState&, const std::optional<std::string>& step) -> Result {
          *seen = step.value_or("none");
          return nullptr;
        });
    // A body may leave the supplied application handle aside.
    register_body<command::save_settings>(
        table_, s_.state, [seen](surface::AppState&, const settings::Settings& next) -> Result {
          *seen = next.theme;
          // Returns false where the other bodies return null, so the test can tell that a body's
          // own value reaches the reply.
          return false;
        });
    // This body also asks for the shell, which dispatch() does not supply, so `ran` must never
    // turn up in `seen_`.
    register_body<command::open_jobs>(
        table_, s_.state,
        [seen](surface::AppState&, shell::Shell&, const std::optional<std::string>&) -> Result {
          *seen = "ran";
          return nullptr;
        });
    // Supplies the commands not registered above, such as `debug_ask`. The tests count on the
    // recording bodies still being in place after this call.
    register_program_commands(table_, s_.state);
  }

  // The reply writes to a local by reference, so only commands that answer before dispatch_command
  // returns may go through here. If none came, the result is the error `no answer`. An error
  // answer still counts as a dispatched call, so the check inside holds for the failing cases too.
  Result dispatch(const std::string& name, Json args, bool bytes = false) {
    std::optional<Result> answer;
    Call call = call_with(name, std::move(args));
    call.bytes_payload = bytes;
    call.reply = Reply([&answer](Result r) { answer = std::move(r); });
    EXPECT_TRUE(dispatch_command(table_, std::move(call), nullptr)) << name;
    return answer.value_or(std::unexpected(std::string("no answer")));
  }

  // Declared before `table_` so that it is destroyed after it: the bodies in the table were
  // registered with a reference to this state.
  TestState s_;
  Table table_ = program_table();
  std::string seen_;
};

TEST_F(TypedBodies, ReadArgumentsInDeclaredOrderWithTheExactTexts) {
  struct Case {
    std::string command;
    Json args;
    std::string seen;   // what the body received; empty when it must not run
    std::string error;  // the whole error text; empty for success
  };
  // With both drag_card arguments wrong, the error names `dx`, so reading stops at the first
  // failure in declared order. For a u32, -1 is an invalid value but 1.5 an invalid type, while
  // 4294967295 is the largest number accepted. A missing and a null optional both arrive as none,
  // and unknown keys such as `extra` are ignored.
  const Case cases[] = {
      {"drag_card", {{"dx", 3}, {"dy", -2.5}}, "[3.0,-2.5]", ""},
      {"drag_card", {{"dx", 1}, {"dy", 2}, {"extra", "ignored"}}, "[1.0,2.0]", ""},
      {"drag_card",
       {{"dx", true}, {"dy", 0}},
       "",
       "invalid args `dx` for command `drag_card`: invalid type: boolean `true`, expected f64"},
      {"drag_card",
       {{"dx", "a"}, {"dy", true}},
       "",
       "invalid args `dx` for command `drag_card`: invalid type: string \"a\", expected f64"},
      {"mark_shown", Json::object(), "",
       "invalid args `turn` for command `mark_shown`: command mark_shown missing required key "
       "turn"},
      {"mark_shown",
       {{"turn", -1}},
       "",
       "invalid args `turn` for command `mark_shown`: invalid value: integer `-1`, expected u32"},
      {"mark_shown",
       {{"turn", 1.5}},
       "",
       "invalid args `turn` for command `mark_shown`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"mark_shown", {{"turn", 4294967295LL}}, "4294967295", ""},
      {"fix_action", {{"action", "apply"}}, "none apply", ""},
      {"fix_action", {{"index", 2}, {"action", "undo"}}, "2 undo", ""},
      {"fix_action",
       {{"index", -1}, {"action", "apply"}},
       "",
       "invalid args `index` for command `fix_action`: invalid value: integer `-1`, expected "
       "usize"},
      {"set_tour_step", Json::object(), "none", ""},
      {"set_tour_step", {{"step", nullptr}}, "none", ""},
      {"set_tour_step", {{"step", "mic"}}, "mic", ""},
      {"save_settings", {{"next", {{"theme", "dark"}}}}, "dark", ""},
      {"save_settings",
       {{"next", "x"}},
       "",
       "invalid args `next` for command `save_settings`: " +
           settings::Settings::from_arg("x").error()},
      {"debug_ask", {{"text", "anything"}}, "", ""},
      {"debug_ask", Json::object(), "",
       "invalid args `text` for command `debug_ask`: command debug_ask missing required key text"},
      {"open_jobs", Json::object(), "", "command open_jobs was called without the application"},
  };
  for (const auto& c : cases) {
    // Cleared for each case; otherwise text left by an earlier body would look like a body that
    // ran.
    seen_.clear();
    Result answer = dispatch(c.command, c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.command << " " << c.args << ": " << answer.error();
      EXPECT_EQ(*answer, c.command == "save_settings" ? Json(false) : Json(nullptr));
    } else {
      // An unexpected success turns into an empty string, which differs from the expected text, so
      // error() is never called on a value.
      EXPECT_EQ(answer ? "" : answer.error(), c.error) << c.command << " " << c.args;
    }
    // Checked for failures as well: an empty string shows that the recording body did not run
    // after a bad argument.
    EXPECT_EQ(seen_, c.seen) << c.command << " " << c.args;
  }
}

TEST_F(TypedBodies, ABytesPayloadFailsAtTheFirstArgument) {
  // The argument object is empty too, yet the text speaks of the bytes payload and not of a
  // missing key, so the payload kind is tested first.
  Result answer = dispatch("drag_card", Json::object(), true);
  EXPECT_EQ(answer ? "" : answer.error(),
            "invalid args `dx` for command `drag_card`: command drag_card expected a value for "
            "key dx but the IPC call used a bytes payload");
  EXPECT_EQ(seen_, "");
}

}  // namespace
}  // namespace zolt::commands
