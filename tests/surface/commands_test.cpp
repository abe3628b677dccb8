// The program's command table: its names, callers and the supplied state.
#include "surface/commands.h"

#include <gtest/gtest.h>

#include <set>

namespace zolt::commands {
namespace {

Call call_with(const std::string& name, Json args) {
  Call c;
  c.name = name;
  c.args = std::move(args);
  return c;
}

TEST(CommandDispatch, StateIsSuppliedOnlyOnceRegistered) {
  Call c = call_with("debug_ask", {{"text", "hi"}});
  EXPECT_NE(state_of(c).error().find("`state` on command `debug_ask`"), std::string::npos);
}

TEST(CommandTable, HoldsTheProgramCommandsWithTheirCallers) {
  Table& table = program_table();
  auto names = table.names();
  EXPECT_EQ(names.size(), 63u);
  for (const auto& n : names) {
    EXPECT_GE(n.size(), 8u) << n;
    EXPECT_LE(n.size(), 24u) << n;
  }
  std::set<std::string> async;
  for (const auto& n : names)
    if (table.find(n)->runs == Runs::async) async.insert(n);
  EXPECT_EQ(async, (std::set<std::string>{"check_for_update", "end_tour", "guide_permission",
                                          "open_history", "start_tour", "tray_action"}));
  EXPECT_FALSE(register_body("no_such_command", nullptr));
}

TEST(CommandTable, WindowsMayCallOnlyTheCommandsTheirViewsUse) {
  Table table;
  for (const auto& [name, callers] : program_callers()) {
    Command c{std::string(name), Runs::main, [](Call&) -> Result { return nullptr; }, {}};
    for (auto l : callers)
      c.callers.emplace_back(l);
    table.add(std::move(c));
  }
  struct Case {
    std::string command, label;
    bool allowed;
  };
  const Case cases[] = {
      {"mark_shown", "overlay-0", true},      {"mark_shown", "overlay-12", true},
      {"mark_shown", "card", false},          {"wipe_local_data", "overlay-0", false},
      {"wipe_local_data", "dashboard", true}, {"drag_card", "card", true},
      {"drag_card", "tray", false},           {"tray_action", "tray", true},
      {"get_ui_settings", "overlay-1", true}, {"set_auth_token", "jobs", false},
      {"debug_ask", "dashboard", false},      {"close_window", "jobs", false},
      {"play_sound", "alert", true},          {"set_tour_step", "tour", true},
      {"start_tour", "tour", false},          {"not_a_command", "overlay-0", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(table.allowed(c.command, c.label), c.allowed) << c.command << " from " << c.label;
}

}  // namespace
}  // namespace zolt::commands
