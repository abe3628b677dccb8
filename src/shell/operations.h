#pragma once
// The shell's own operations that pages call by name ("module:operation"):
// the list of names this shell carries out, the arguments each declares, and
// the one reader that decodes them with the bridge's argument readers, so a
// missing or mistyped argument answers the bridge's error text instead of
// reaching the operation. The operations themselves are in operations_gtk.cpp.
#include <algorithm>
#include <expected>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.h"
#include "shell/security.h"
#include "zolt/protocol.h"

namespace zolt::shell {

// The operations this shell carries out, named by the catalogue; every other
// name a grant allows answers unavailable_text.
namespace op = protocol::shell_op;

enum class ArgType { boolean, f64, text, json };

// One declared argument. An optional one is absent when missing or null.
struct OperationArg {
  std::string_view key;
  ArgType type;
  bool optional = false;
};

// The arguments of one call, decoded by their declaration: every required
// one is there with its declared type.
class OperationArgs {
 public:
  bool boolean(std::string_view key) const;
  double f64(std::string_view key) const;
  std::string text(std::string_view key) const;
  // The value of a json argument; nullptr when an optional one is absent.
  const Json* json(std::string_view key) const;

 private:
  friend std::expected<OperationArgs, std::string> read_operation_args(
      std::string_view, std::span<const OperationArg>, const Json&);
  const Json* find(std::string_view key) const;
  Json values_ = Json::object();
};

// Reads `args` of operation `name` in declared order with the bridge's
// readers; answers the decoded arguments or the first error text
// ("invalid args `key` for command `name`: ...").
std::expected<OperationArgs, std::string> read_operation_args(
    std::string_view name, std::span<const OperationArg> declared, const Json& args);

// "window:title is not available in this shell"
std::string unavailable_text(std::string_view name);

// One row of an operation table: the name, its arguments, and what carries
// it out on `Target` (the window that called, in the shell).
template <typename Target>
struct Operation {
  std::string_view name;
  std::vector<OperationArg> args;
  Result (*run)(Target&, const OperationArgs&);
};

// Finds `name` in `table`, reads its arguments and runs it; an unknown name
// or an argument error answers its text without running anything.
template <typename Target>
Result run_operation(std::span<const Operation<Target>> table, std::string_view name,
                     const Json& args, Target& target) {
  auto it = std::ranges::find(table, name, &Operation<Target>::name);
  if (it == table.end()) return std::unexpected(unavailable_text(name));
  auto read = read_operation_args(name, it->args, args);
  if (!read) return std::unexpected(std::move(read.error()));
  return it->run(target, *read);
}

}  // namespace zolt::shell
