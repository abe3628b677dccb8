#pragma once
// Program policy over the bridge: the program's command table built from the
// protocol catalogue, the typed registration of command bodies, and the close
// policy of the program's own windows.
//
// A body is a function of the application state and of the command's
// arguments, typed, in the catalogue's declared order:
//   Result drag_card(AppState&, double dx, double dy);
// A command that the catalogue supplies with `app` may take `shell::Shell&`
// after the state, one supplied with `window` the calling `shell::Window`.
// register_body checks the body against the catalogue entry when it is
// compiled (count and type of every argument), and the registered wrapper
// reads the arguments with the bridge's readers, so every argument error has
// the bridge's exact text.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "foundation/settings.h"
#include "shell/bridge.h"
#include "shell/shell.h"
#include "zolt/protocol.h"

namespace zolt::surface {
struct AppState;  // built by the setup step
}

namespace zolt::commands {

using shell::Args;
using shell::Call;
using shell::Command;
using shell::Json;
using shell::Reply;
using shell::Result;
using shell::Runs;
using shell::Table;

// The program's table: every catalogue command with its mode and callers,
// and no body yet. The program owns it, hands it to the shell and registers
// the bodies during setup.
Table program_table();

// The supplied `state` parameter of `call`: `state`, or the error text that
// names the field and the command when there is none.
std::expected<surface::AppState*, std::string> state_of(const Call& call, surface::AppState* state);

// The body of debug_ask, the one command the table itself holds.
Result debug_ask(surface::AppState& state, const std::string& text);
// Registers the bodies of this module (debug_ask).
void register_program_commands(Table& table, surface::AppState& state);

// The window-event handler: a close request of "jobs", "history" or
// "dashboard" is prevented and the window hidden. Answers true when it
// prevented the close.
bool hide_on_close(shell::Shell& app, const shell::WindowEvent& event);

namespace detail {

using protocol::CommandEntry;
using protocol::ParamKind;

// The C++ type of each argument kind and its reader.
template <ParamKind K>
struct Decoded;
template <class T, auto Read, auto ReadOptional>
struct Reader {
  using type = T;
  static auto read(const Args& a, std::string_view k) { return (a.*Read)(k); }
  static auto read_optional(const Args& a, std::string_view k) { return (a.*ReadOptional)(k); }
};
template <>
struct Decoded<ParamKind::boolean> : Reader<bool, &Args::boolean, &Args::opt_boolean> {};
template <>
struct Decoded<ParamKind::f64> : Reader<double, &Args::f64, &Args::opt_f64> {};
template <>
struct Decoded<ParamKind::u32> : Reader<std::uint32_t, &Args::u32, &Args::opt_u32> {};
template <>
struct Decoded<ParamKind::text> : Reader<std::string, &Args::text, &Args::opt_text> {};
template <>
struct Decoded<ParamKind::index> : Reader<std::uint64_t, &Args::index, &Args::opt_index> {};
template <>
struct Decoded<ParamKind::json> : Reader<Json, &Args::json, &Args::opt_json> {};
template <>
struct Decoded<ParamKind::object> : Reader<Json, &Args::object, &Args::opt_object> {};
template <>
struct Decoded<ParamKind::settings> {
  using type = settings::Settings;
  static std::expected<type, std::string> read(const Args& a, std::string_view k);
  static std::expected<std::optional<type>, std::string> read_optional(const Args& a,
                                                                       std::string_view k);
};

constexpr bool is_supplied(ParamKind kind) {
  return kind == ParamKind::app || kind == ParamKind::window || kind == ParamKind::state;
}
constexpr std::size_t supplied_count(const CommandEntry& entry) {
  std::size_t n = 0;
  while (n < entry.params.size() && is_supplied(entry.params[n].kind))
    ++n;
  return n;
}
constexpr bool supplies(const CommandEntry& entry, ParamKind kind) {
  for (const auto& p : entry.params)
    if (p.kind == kind) return true;
  return false;
}

// Argument I of the command (supplied parameters not counted).
template <const CommandEntry& Entry, std::size_t I>
constexpr const protocol::Param& argument = Entry.params[supplied_count(Entry) + I];

template <const CommandEntry& Entry, std::size_t I>
using ArgumentType =
    std::conditional_t<argument<Entry, I>.optional,
                       std::optional<typename Decoded<argument<Entry, I>.kind>::type>,
                       typename Decoded<argument<Entry, I>.kind>::type>;

template <typename T>
bool take(std::expected<T, std::string> value, std::optional<T>& out, std::string& error) {
  if (!value) {
    error = std::move(value.error());
    return false;
  }
  out.emplace(std::move(*value));
  return true;
}

template <const CommandEntry& Entry, std::size_t I>
bool read_argument(const Args& args, std::optional<ArgumentType<Entry, I>>& out,
                   std::string& error) {
  constexpr const protocol::Param& p = argument<Entry, I>;
  using D = Decoded<p.kind>;
  if constexpr (p.optional)
    return take(D::read_optional(args, p.key), out, error);
  else
    return take(D::read(args, p.key), out, error);
}

// The parameter list of a body: a function, function pointer or lambda.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename R, typename... P>
struct Signature<R(P...)> {
  using params = std::tuple<P...>;
};
template <typename R, typename... P>
struct Signature<R (*)(P...)> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) const> : Signature<R(P...)> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...)> : Signature<R(P...)> {};

template <typename Params, std::size_t I, typename T>
constexpr bool param_is() {
  if constexpr (I < std::tuple_size_v<Params>)
    return std::is_same_v<std::tuple_element_t<I, Params>, T>;
  else
    return false;
}

template <const CommandEntry& Entry, typename Params, std::size_t First, std::size_t... Is>
constexpr bool arguments_match(std::index_sequence<Is...>) {
  if constexpr (std::tuple_size_v<Params> != First + sizeof...(Is))
    return false;
  else
    return (std::is_same_v<std::remove_cvref_t<std::tuple_element_t<First + Is, Params>>,
                           ArgumentType<Entry, Is>> &&
            ...);
}

std::string missing_app_text(std::string_view command);
std::string missing_window_text(std::string_view command);

// Reads the arguments in declared order and calls the body with them; the
// first argument that fails answers its error and the body does not run.
template <const CommandEntry& Entry, bool TakesApp, bool TakesWindow, typename Body,
          std::size_t... Is>
Result read_and_call(const Body& body, surface::AppState& state, Call& call,
                     std::index_sequence<Is...>) {
  Args args(call);
  std::tuple<std::optional<ArgumentType<Entry, Is>>...> values;
  std::string error;
  if (!(read_argument<Entry, Is>(args, std::get<Is>(values), error) && ...))
    return std::unexpected(std::move(error));
  if constexpr (TakesApp)
    return body(state, *call.app, std::move(*std::get<Is>(values))...);
  else if constexpr (TakesWindow)
    return body(state, shell::Window(call.app, call.window), std::move(*std::get<Is>(values))...);
  else
    return body(state, std::move(*std::get<Is>(values))...);
}

// Checks the body against the catalogue entry, then reads the supplied
// parameters and the arguments of `call` in declared order.
template <const CommandEntry& Entry, typename Body>
Result run(const Body& body, surface::AppState* state, Call& call) {
  using Params = typename Signature<std::remove_cvref_t<Body>>::params;
  constexpr bool takes_app = param_is<Params, 1, shell::Shell&>();
  constexpr bool takes_window = param_is<Params, 1, shell::Window>();
  constexpr std::size_t first = 1 + (takes_app ? 1 : 0) + (takes_window ? 1 : 0);
  constexpr std::size_t count = Entry.params.size() - supplied_count(Entry);

  static_assert(param_is<Params, 0, surface::AppState&>(),
                "a command body takes surface::AppState& first");
  static_assert(!takes_app || supplies(Entry, ParamKind::app),
                "the catalogue does not supply this command with `app`");
  static_assert(!takes_window || supplies(Entry, ParamKind::window),
                "the catalogue does not supply this command with `window`");
  static_assert(std::tuple_size_v<Params> == first + count,
                "the body's arguments differ in number from the catalogue's");
  static_assert(arguments_match<Entry, Params, first>(std::make_index_sequence<count>()),
                "the body's argument types differ from the catalogue's");

  if constexpr (supplies(Entry, ParamKind::state)) {
    if (auto supplied = state_of(call, state); !supplied) return std::unexpected(supplied.error());
  }
  if constexpr (takes_app) {
    if (call.app == nullptr) return std::unexpected(missing_app_text(call.name));
  }
  if constexpr (takes_window) {
    if (call.app == nullptr || call.window.empty())
      return std::unexpected(missing_window_text(call.name));
  }
  return read_and_call<Entry, takes_app, takes_window>(body, *state, call,
                                                       std::make_index_sequence<count>());
}

}  // namespace detail

// Installs `body` as the body of the catalogue command `Entry` in `table`;
// false, and nothing installed, when the table does not hold that command.
template <const protocol::CommandEntry& Entry, typename Body>
bool register_body(Table& table, surface::AppState& state, Body body) {
  const Command* existing = table.find(Entry.name);
  if (existing == nullptr) return false;
  Command command = *existing;
  command.body = [state = &state, body = std::move(body)](Call& call) -> Result {
    return detail::run<Entry>(body, state, call);
  };
  table.add(std::move(command));
  return true;
}

}  // namespace zolt::commands
