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

namespace zolt::shell {

// The operations this shell carries out; every other name a grant allows
// answers unavailable_text.
namespace op {
inline constexpr std::string_view app_version = "app:version";
inline constexpr std::string_view app_name = "app:name";
inline constexpr std::string_view app_identifier = "app:identifier";
inline constexpr std::string_view app_supports_multiple_windows = "app:supports_multiple_windows";
inline constexpr std::string_view window_inner_size = "window:inner_size";
inline constexpr std::string_view window_outer_size = "window:outer_size";
inline constexpr std::string_view window_inner_position = "window:inner_position";
inline constexpr std::string_view window_outer_position = "window:outer_position";
inline constexpr std::string_view window_scale_factor = "window:scale_factor";
inline constexpr std::string_view window_is_visible = "window:is_visible";
inline constexpr std::string_view window_current_monitor = "window:current_monitor";
inline constexpr std::string_view window_set_size = "window:set_size";
inline constexpr std::string_view window_set_position = "window:set_position";
inline constexpr std::string_view window_set_min_size = "window:set_min_size";
inline constexpr std::string_view window_center = "window:center";
inline constexpr std::string_view window_show = "window:show";
inline constexpr std::string_view window_hide = "window:hide";
inline constexpr std::string_view window_minimize = "window:minimize";
inline constexpr std::string_view window_toggle_maximize = "window:toggle_maximize";
inline constexpr std::string_view window_internal_toggle_maximize =
    "window:internal_toggle_maximize";
inline constexpr std::string_view window_set_focus = "window:set_focus";
inline constexpr std::string_view window_set_always_on_top = "window:set_always_on_top";
inline constexpr std::string_view window_set_shadow = "window:set_shadow";
inline constexpr std::string_view window_start_dragging = "window:start_dragging";
inline constexpr std::string_view opener_open_url = kOpenUrl;
inline constexpr std::string_view opener_reveal_item_in_dir = "opener:reveal_item_in_dir";
inline constexpr std::string_view drag_start_drag = "drag:start_drag";
}  // namespace op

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
