// The program's command table, built from the protocol catalogue: every
// name, where it runs and which windows' views call it. Bodies are
// registered by the modules that build them.
#include "surface/commands.h"

namespace zolt::commands {

Table program_table() {
  Table table;
  for (const protocol::CommandEntry* entry : protocol::kCommands) {
    Command c;
    c.name = std::string(entry->name);
    c.runs = entry->runs == protocol::Runs::async ? Runs::async : Runs::main;
    for (auto label : entry->callers)
      c.callers.emplace_back(label);
    table.add(std::move(c));
  }
  return table;
}

Result debug_ask(surface::AppState&, const std::string&) {
  return nullptr;
}

void register_program_commands(Table& table, surface::AppState& state) {
  register_body<protocol::command::debug_ask>(table, state, debug_ask);
}

}  // namespace zolt::commands
