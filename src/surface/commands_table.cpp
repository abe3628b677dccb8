// The program's command table: every name, where it runs and which windows'
// views call it. Bodies are registered by the modules that build them.
#include "surface/commands.h"

namespace zolt::commands {

namespace {

using Labels = std::vector<std::string_view>;

// Window-label groups by the views that use a command.
const Labels kAll = {"overlay-*", "card", "jobchip", "tray",    "alert",
                     "permhelp",  "tour", "jobs",    "history", "dashboard"};
const Labels kPermissionViews = {"alert", "permhelp", "tour", "dashboard"};
const Labels kNone = {};

struct Entry {
  std::string_view name;
  Runs runs;
  const Labels* callers;
  Labels own;  // used when callers is null
};

const std::vector<Entry>& entries() {
  static const std::vector<Entry> table = {
      // Windows and tray.
      {"open_jobs", Runs::main, nullptr, {"jobchip", "jobs", "tour"}},
      {"open_history", Runs::async, nullptr, {"history", "tray", "dashboard"}},
      {"jobchip_layout", Runs::main, nullptr, {"jobchip"}},
      {"tray_action", Runs::async, nullptr, {"tray"}},
      {"close_window", Runs::main, &kNone, {}},
      {"close_settings", Runs::main, nullptr, {"dashboard"}},
      {"open_settings_page", Runs::main, &kPermissionViews, {}},
      {"hide_card", Runs::main, nullptr, {"card"}},
      // Permissions, alert, guide and tour.
      {"permission_status", Runs::main, &kPermissionViews, {}},
      {"ask_permission", Runs::main, &kPermissionViews, {}},
      {"open_permission_settings", Runs::main, &kNone, {}},
      {"alert_state", Runs::main, nullptr, {"alert"}},
      {"hide_alert", Runs::main, nullptr, {"alert"}},
      {"guide_permission", Runs::async, &kPermissionViews, {}},
      {"guide_state", Runs::main, nullptr, {"permhelp"}},
      {"end_guide", Runs::main, &kPermissionViews, {}},
      {"start_tour", Runs::async, nullptr, {"dashboard"}},
      {"end_tour", Runs::async, nullptr, {"tour"}},
      {"set_tour_step", Runs::main, nullptr, {"tour"}},
      // Cards, drawings and speech.
      {"card_current", Runs::main, nullptr, {"card"}},
      {"tap_open", Runs::main, nullptr, {"card"}},
      {"drag_card", Runs::main, nullptr, {"card"}},
      {"fix_action", Runs::main, nullptr, {"card"}},
      {"mark_shown", Runs::main, nullptr, {"overlay-*"}},
      {"drawing_shown", Runs::main, nullptr, {"overlay-*"}},
      {"drag_drawing", Runs::main, nullptr, {"card"}},
      {"pin_drawing", Runs::main, nullptr, {"card"}},
      {"save_drawing_now", Runs::main, nullptr, {"card"}},
      {"close_drawing", Runs::main, nullptr, {"card", "tour"}},
      {"save_drawing", Runs::main, nullptr, {"overlay-*", "card"}},
      {"zolt_say", Runs::main, nullptr, {"tour"}},
      {"preview_voice", Runs::main, &kAll, {}},
      {"debug_ask", Runs::main, &kNone, {}},
      // Settings.
      {"get_settings", Runs::main, &kNone, {}},
      {"save_settings", Runs::main, &kNone, {}},
      {"get_ui_settings", Runs::main, &kAll, {}},
      {"set_ui_settings", Runs::main, &kAll, {}},
      {"server_info", Runs::main, &kAll, {}},
      // Sign-in.
      {"public_supabase_config", Runs::main, &kAll, {}},
      {"auth_session_get", Runs::main, nullptr, {"dashboard"}},
      {"auth_session_set", Runs::main, nullptr, {"dashboard"}},
      {"auth_session_remove", Runs::main, nullptr, {"dashboard"}},
      {"clear_auth_session", Runs::main, nullptr, {"dashboard"}},
      {"set_auth_token", Runs::main, nullptr, {"dashboard"}},
      {"set_companion_enabled", Runs::main, nullptr, {"dashboard"}},
      {"take_auth_link", Runs::main, nullptr, {"dashboard"}},
      // History and job files.
      {"history_list", Runs::main, nullptr, {"history", "dashboard"}},
      {"history_count", Runs::main, nullptr, {"history", "dashboard"}},
      {"history_delete", Runs::main, nullptr, {"history", "dashboard"}},
      {"history_set_saved", Runs::main, nullptr, {"history", "dashboard"}},
      {"history_clear", Runs::main, nullptr, {"history", "dashboard"}},
      {"open_job_file", Runs::main, nullptr, {"jobchip", "jobs", "tray", "dashboard"}},
      // Data export and wipe.
      {"export_my_data", Runs::main, nullptr, {"dashboard"}},
      {"wipe_local_data", Runs::main, nullptr, {"dashboard"}},
      // Status and utility.
      {"diagnostics", Runs::main, &kAll, {}},
      {"get_metrics", Runs::main, &kNone, {}},
      {"mic_devices", Runs::main, &kAll, {}},
      {"usable_area", Runs::main, nullptr, {"tour"}},
      {"play_sound", Runs::main, &kAll, {}},
      {"list_open_apps", Runs::main, &kAll, {}},
      {"restart_app", Runs::main, &kPermissionViews, {}},
      {"check_for_update", Runs::async, &kAll, {}},
      {"restart_to_update", Runs::main, &kAll, {}},
  };
  return table;
}

Result debug_ask(Call& call) {
  if (auto state = state_of(call); !state) return std::unexpected(state.error());
  if (auto text = Args(call).text("text"); !text) return std::unexpected(text.error());
  return nullptr;
}

}  // namespace

const std::vector<std::pair<std::string_view, std::vector<std::string_view>>>& program_callers() {
  static const auto callers = [] {
    std::vector<std::pair<std::string_view, std::vector<std::string_view>>> out;
    for (const auto& e : entries())
      out.emplace_back(e.name, e.callers ? *e.callers : e.own);
    return out;
  }();
  return callers;
}

Table& program_table() {
  static Table table = [] {
    Table t;
    for (const auto& e : entries()) {
      Command c;
      c.name = std::string(e.name);
      c.runs = e.runs;
      for (auto label : e.callers ? *e.callers : e.own)
        c.callers.emplace_back(label);
      t.add(std::move(c));
    }
    return t;
  }();
  static bool seeded = [] {
    Command c = *table.find("debug_ask");
    c.body = debug_ask;
    table.add(std::move(c));
    return true;
  }();
  (void)seeded;
  return table;
}

bool register_body(std::string_view name, std::function<Result(Call&)> body) {
  Table& table = program_table();
  const Command* existing = table.find(name);
  if (existing == nullptr) return false;
  Command c = *existing;
  c.body = std::move(body);
  table.add(std::move(c));
  return true;
}

}  // namespace zolt::commands
