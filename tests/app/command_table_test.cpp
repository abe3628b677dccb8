// After setup every catalogue command has a body, except those whose modules
// are still to come, and each window may call exactly what its views use.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/setup.h"
#include "surface/commands.h"

namespace zolt::app {
namespace {

// What each window's views call, written out here rather than read back.
const std::map<std::string, std::set<std::string>> kMayCall = {
    {"overlay-3", {"mark_shown", "drawing_shown", "save_drawing", "get_ui_settings"}},
    {"card",
     {"card_current", "hide_card", "tap_open", "drag_card", "fix_action", "drag_drawing",
      "pin_drawing", "save_drawing_now", "close_drawing"}},
    {"jobchip", {"jobchip_layout", "open_jobs", "server_info", "auth_token", "play_sound"}},
    {"jobs", {"server_info", "auth_token", "open_job_file", "get_ui_settings"}},
    {"tray", {"tray_action", "server_info", "auth_token", "get_ui_settings", "set_ui_settings"}},
    {"history",
     {"history_list", "history_count", "history_delete", "history_set_saved", "history_clear",
      "get_ui_settings", "set_ui_settings"}},
    {"alert",
     {"alert_state", "hide_alert", "permission_status", "ask_permission", "guide_permission",
      "end_guide", "open_settings_page"}},
    {"permhelp", {"guide_state", "end_guide", "permission_status", "restart_app"}},
    {"tour",
     {"auth_token", "zolt_say", "set_tour_step", "end_tour", "end_guide", "close_drawing",
      "open_jobs", "usable_area", "permission_status", "ask_permission", "guide_permission",
      "get_ui_settings", "set_ui_settings", "mic_devices"}},
    {"dashboard",
     {"get_ui_settings",  "set_ui_settings",       "server_info",         "public_supabase_config",
      "auth_session_get", "auth_session_set",      "auth_session_remove", "clear_auth_session",
      "set_auth_token",   "set_companion_enabled", "take_auth_link",      "start_tour",
      "close_settings",   "permission_status",     "ask_permission",      "guide_permission",
      "restart_app",      "open_history",          "history_count",       "history_clear",
      "export_my_data",   "wipe_local_data",       "diagnostics",         "mic_devices",
      "list_open_apps",   "preview_voice",         "play_sound",          "check_for_update",
      "restart_to_update"}},
};

// The table and kMayCall are compared in both directions. The first loop goes over the table's
// names, so a window that is granted more than its views use fails just as one that is granted too
// little. The second goes over kMayCall.
TEST(CommandTable, EveryCommandIsServedToTheWindowsThatCallIt) {
  // No command body is called in this test, so null handles and channels of which only the first
  // end is kept are enough. The state is declared before the table and is therefore destroyed
  // after it.
  AppState state{controller::ControllerHandle{nullptr, nullptr, nullptr,
                                              runtime::channel<controller::Ui>().first, nullptr,
                                              nullptr, nullptr},
                 link::Link(runtime::channel<std::string>().first),
                 settings::Cell(settings::Settings::defaults())};
  shell::Table table = commands::program_table();
  register_command_bodies(table, state, {});

  auto names = table.names();
  // A new catalogue command changes this number, and needs an entry in kMayCall for each listed
  // window that may call it.
  EXPECT_EQ(names.size(), 64u);
  for (const auto& name : names) {
    EXPECT_TRUE(static_cast<bool>(table.find(name)->body)) << name;
    // For example, "server_info" must be allowed from "jobchip", whose set holds it, and refused
    // from "card", whose set does not. A command in none of the sets must be refused to every
    // window listed.
    for (const auto& [label, calls] : kMayCall)
      EXPECT_EQ(table.allowed(name, label), calls.contains(name)) << name << " from " << label;
  }
  // A name that the table lacks never comes up in the loop above, so a misspelt or removed command
  // is caught only here.
  for (const auto& [label, calls] : kMayCall)
    for (const auto& name : calls)
      EXPECT_NE(table.find(name), nullptr) << name;
  // The refusal the shell answers with names the command and the window.
  EXPECT_NE(shell::not_allowed_text("server_info", "overlay-0").find("server_info"),
            std::string::npos);
}

}  // namespace
}  // namespace zolt::app
